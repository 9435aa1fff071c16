#pragma once
// Text processing of HLS playlists for the casting store: media-playlist analysis, the
// table of media URIs, rewriting to the receiver's own port, the variant filter, the
// choice of one audio and one subtitle language, and the expansion of condensed URLs.
// New strings are malloc'd for the caller; every sender-driven size is bounded by the
// limits of airplay_video.h. Called on the server thread only.

#include <cstddef>

struct airplay_video_t;
struct logger_t;

// Number of "#EXTINF:" tags; *duration their summed durations, *endlist whether
// "#EXT-X-ENDLIST" follows the last one.
int analyze_media_playlist(const char* playlist, float* duration, bool* endlist);
// Every URI from an occurrence of the prefix to the next "m3u8" (inclusive). 0 with a new
// table (caller frees each URI and the table); -1 when the prefix does not occur, memory
// is short or the table would pass its limits; 1 when an occurrence has no "m3u8" after it.
int create_media_uri_table(const char* uri_prefix, const char* master_playlist, int length, char*** table, int* count);
// The playlist with every occurrence of the prefix replaced by the local prefix, or null.
char* adjust_master_playlist(const char* master_playlist, int length, const char* uri_prefix, const char* local_prefix);
// Keeps the variants that `filter` allows ("AVC:1080,720;HEVC:2160": per codec, the highest
// height, the second for rates above 30). 1 after replacing *master_playlist, else 0.
int filter_master_playlist(char** master_playlist, const char* filter, logger_t* logger);
// The playlist with one audio and one subtitle language chosen: the given string itself
// when nothing changes, otherwise a new one (the given string is then freed).
char* select_master_playlist_language(const airplay_video_t* airplay_video, char* master_playlist);
// A copy with its "#YT-EXT-CONDENSED-URL" segments written out in full; null when the tag
// is incomplete, memory is short or the result would pass HLS_PLAYLIST_MAX.
char* adjust_yt_condensed_playlist(const char* media_playlist, int segments);

bool match_hls_language(const char* preferred, const char* available);
int deduce_h264_fps(const char* codec);
// The attribute's value (quotes removed) in buffer; true when found and non-empty.
bool get_attr_value(const char* attributes, const char* name, char* buffer, size_t size);
// Cuts text at each separator; a malloc'd array of pointers into text (caller frees the
// array), or null for an empty text or no memory.
char** unpack_list(char* text, char separator, int* count);
