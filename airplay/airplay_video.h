#pragma once
// One HLS casting session of the receiver: the sender's identifiers and positions, the
// master playlist rewritten to the receiver's own port, and the media playlists fetched
// for it. The receiver keeps up to RAOP_MAX_AIRPLAY_VIDEO of them.

#include <cstddef>

struct raop_t;

// One media playlist of the master playlist.
struct media_item_t {
    char* uri;             // the sender's media playlist URI, owned
    char* media_playlist;  // owned, null until fetched
    int link;              // entry whose playlist serves this URI: itself or an earlier equal URI
    int chunks;
    float duration;  // seconds
    bool endlist;
    int playlist_type;  // 0 none, 1 "VOD", 2 "EVENT"
    int version;
    int media_sequence;
};

struct airplay_video_t {
    raop_t* raop;
    char* apple_session_id;
    char* playback_uuid;
    char* uri_prefix;
    char* uri_local_prefix;  // "http://127.0.0.1:<port>"
    char* playback_location;
    // Lists of language tags separated by ":", owned by the receiver.
    const char* lang_audio;
    const char* lang_subtitles;
    const char* lang_system;
    int next_media_uri_id;
    int fcup_request_id;
    float start_position_seconds;
    float resume_position_seconds;
    char* master_playlist;
    media_item_t* media_data_store;
    int num_media_uri;
    // Bytes of the master and media playlists held.
    size_t playlist_bytes;
};

// A new empty session serving its playlists at the given HTTP port; null when memory is short.
airplay_video_t* airplay_video_init(raop_t* raop, unsigned short http_port, const char* lang_audio,
                                    const char* lang_subtitles, const char* lang_system);
// Frees the session with everything it owns; null is accepted.
void airplay_video_destroy(airplay_video_t* airplay_video);

// Limits on what a sender can make the store hold: every playlist kept or produced, the
// media playlists of one master playlist, and one URI; and all the playlists the receiver
// holds at once over every session (16 of the largest; a long video's playlists take a few
// megabytes in all).
constexpr int HLS_PLAYLIST_MAX = 4 * 1024 * 1024;
constexpr size_t HLS_STORE_TOTAL_MAX = 64 * 1024 * 1024;
constexpr int HLS_MEDIA_URI_MAX = 128;
constexpr int HLS_URI_MAX = 2048;

// The setters copy the first `length` bytes of the text and replace the earlier value;
// they do nothing for a negative length or one over HLS_PLAYLIST_MAX.
void set_apple_session_id(airplay_video_t* airplay_video, const char* text, int length);
void set_playback_uuid(airplay_video_t* airplay_video, const char* text, int length);
void set_uri_prefix(airplay_video_t* airplay_video, const char* text, int length);
void set_playback_location(airplay_video_t* airplay_video, const char* text, int length);
// Null for a null store or an unset value.
const char* get_apple_session_id(const airplay_video_t* airplay_video);
const char* get_playback_uuid(const airplay_video_t* airplay_video);
const char* get_playback_location(const airplay_video_t* airplay_video);
const char* get_uri_prefix(const airplay_video_t* airplay_video);
const char* get_uri_local_prefix(const airplay_video_t* airplay_video);
const char* get_master_playlist(const airplay_video_t* airplay_video);
int get_num_media_uri(const airplay_video_t* airplay_video);
int get_next_media_uri_id(const airplay_video_t* airplay_video);
void set_next_media_uri_id(airplay_video_t* airplay_video, int next);
float get_start_position_seconds(const airplay_video_t* airplay_video);
void set_start_position_seconds(airplay_video_t* airplay_video, float seconds);
float get_resume_position_seconds(const airplay_video_t* airplay_video);
void set_resume_position_seconds(airplay_video_t* airplay_video, float seconds);
// The next FCUP request id: 1 first.
int get_next_FCUP_RequestID(airplay_video_t* airplay_video);
// Duration of the first media playlist; 0.0 without one.
float get_duration(const airplay_video_t* airplay_video);
// Bytes of the playlists the session holds; 0 for null.
size_t get_playlist_bytes(const airplay_video_t* airplay_video);
// Takes ownership of the malloc'd text and frees the earlier master playlist.
void store_master_playlist(airplay_video_t* airplay_video, char* master_playlist);

// The media data store. create takes ownership of the count malloc'd URIs (and of the
// array) even when it fails; -1 when memory is short or count is outside 0..HLS_MEDIA_URI_MAX.
int create_media_data_store(airplay_video_t* airplay_video, char** uris, int count);
void destroy_media_data_store(airplay_video_t* airplay_video);
// Takes ownership of the text. -1 index out of range, -2 already stored, 1 a duplicate of
// an earlier equal URI (text freed, that entry serves it), 0 stored.
int store_media_playlist(airplay_video_t* airplay_video, char* media_playlist, int chunks, float duration, bool endlist,
                         int index);
// The playlist serving the first entry whose URI contains `uri_part`, or null.
const char* get_media_playlist(const airplay_video_t* airplay_video, int* chunks, float* duration,
                               const char* uri_part);
const char* get_media_uri_by_num(const airplay_video_t* airplay_video, int n);
