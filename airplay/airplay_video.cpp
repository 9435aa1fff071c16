/*
 * Holds the state of one HLS casting session: short identifier strings copied from the sender's
 * requests, playback positions, a request counter, the master playlist, and an array of media
 * entries with one entry per media playlist URI. Text enters either through setters that copy it
 * or through store functions that take ownership of malloc'd buffers, and airplay_video_destroy
 * frees all of it. create_media_data_store must run before store_media_playlist, which fills
 * entries by index. Lookups follow each entry's link, so a repeated URI is served by the first
 * copy fetched. playlist_bytes is raised or lowered whenever a playlist is stored, replaced or
 * dropped, so it tracks the text held.
 */
#include "airplay/airplay_video.h"

#include "airplay/hls_playlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The server always listens on IPv4 and only sometimes on IPv6, so the player is sent to
// the IPv4 loopback address rather than a name that may resolve to "::1".
constexpr char LOCAL_HOST[] = "127.0.0.1";

// Copies the first length bytes and adds a NUL. The old value is freed only after the new copy
// exists, so a failed allocation or a refused length leaves the field as it was. A length of 0
// stores an empty string, not null.
void replace_text(char** field, const char* text, int length)
{
    if (!text || length < 0 || length > HLS_PLAYLIST_MAX) return;
    auto* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!copy) {
        std::printf("Memory allocation failed (str)\n");
        return;
    }
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    std::free(*field);
    *field = copy;
}

// count must be the number of entries the array holds. Each entry's strings are freed before the
// array; duplicate and unfetched entries hold a null media_playlist, which free passes over.
void free_entries(media_item_t* entries, int count)
{
    if (!entries) return;
    for (int i = 0; i < count; ++i) {
        std::free(entries[i].uri);
        std::free(entries[i].media_playlist);
    }
    std::free(entries);
}

// Header values of a media playlist: the tags between "#EXTM3U" and the first "#EXTINF:".
void read_media_header(const char* playlist, media_item_t* entry)
{
    // Without "#EXTM3U" nothing is read, and the fields keep their zero values from calloc.
    const char* start = std::strstr(playlist, "#EXTM3U");
    if (!start) return;
    // With no "#EXTINF:" the end stays null, and every "#EXT-X-" tag up to the end of the text is
    // read.
    const char* end = std::strstr(start, "#EXTINF:");
    const char* at = start;
    while ((at = std::strstr(at, "#EXT-X-")) && (!end || at < end)) {
        // Skips the 7 characters of "#EXT-X-". This also moves the next search past this tag, so
        // the loop always advances.
        at += 7;
        if (std::strncmp(at, "PLAYLIST-TYPE:", 14) == 0) {
            const char* value = at + 14;
            // Only these two values are recognised, and any other type leaves playlist_type at 0.
            // For example, "#EXT-X-PLAYLIST-TYPE:VOD" gives 1.
            if (std::strncmp(value, "VOD", 3) == 0) entry->playlist_type = 1;
            if (std::strncmp(value, "EVENT", 5) == 0) entry->playlist_type = 2;
        } else if (std::strncmp(at, "VERSION:", 8) == 0) {
            // atoi stops at the first non-digit, so "#EXT-X-VERSION:3" followed by a newline gives
            // 3, and a missing number gives 0.
            entry->version = std::atoi(at + 8);
        } else if (std::strncmp(at, "MEDIA-SEQUENCE:", 15) == 0) {
            entry->media_sequence = std::atoi(at + 15);
        }
    }
}

}  // namespace

airplay_video_t* airplay_video_init(raop_t* raop, unsigned short http_port, const char* lang_audio,
                                    const char* lang_subtitles, const char* lang_system)
{
    // calloc leaves every pointer null and every counter and position at zero, which the getters
    // and destroy rely on.
    auto* airplay_video = static_cast<airplay_video_t*>(std::calloc(1, sizeof(airplay_video_t)));
    if (!airplay_video) return nullptr;
    // "http://" + address + ":" + at most five digits + NUL.
    constexpr size_t prefix_size = sizeof "http://" + sizeof LOCAL_HOST + 1 + 5;
    airplay_video->uri_local_prefix = static_cast<char*>(std::malloc(prefix_size));
    if (!airplay_video->uri_local_prefix) {
        std::free(airplay_video);
        return nullptr;
    }
    std::snprintf(airplay_video->uri_local_prefix, prefix_size, "http://%s:%u", LOCAL_HOST,
                  static_cast<unsigned>(http_port));
    airplay_video->raop = raop;
    // The language lists are stored as the given pointers, not copied, so they must outlive the
    // session.
    airplay_video->lang_audio = lang_audio;
    airplay_video->lang_subtitles = lang_subtitles;
    airplay_video->lang_system = lang_system;
    return airplay_video;
}

void airplay_video_destroy(airplay_video_t* airplay_video)
{
    // raop and the language lists are not owned here and are left alone.
    if (!airplay_video) return;
    std::free(airplay_video->apple_session_id);
    std::free(airplay_video->playback_uuid);
    std::free(airplay_video->uri_prefix);
    std::free(airplay_video->uri_local_prefix);
    std::free(airplay_video->playback_location);
    std::free(airplay_video->master_playlist);
    free_entries(airplay_video->media_data_store, airplay_video->num_media_uri);
    std::free(airplay_video);
}

void set_apple_session_id(airplay_video_t* airplay_video, const char* text, int length)
{
    replace_text(&airplay_video->apple_session_id, text, length);
}

void set_playback_uuid(airplay_video_t* airplay_video, const char* text, int length)
{
    replace_text(&airplay_video->playback_uuid, text, length);
}

void set_uri_prefix(airplay_video_t* airplay_video, const char* text, int length)
{
    replace_text(&airplay_video->uri_prefix, text, length);
}

void set_playback_location(airplay_video_t* airplay_video, const char* text, int length)
{
    replace_text(&airplay_video->playback_location, text, length);
}

const char* get_apple_session_id(const airplay_video_t* airplay_video)
{
    return airplay_video ? airplay_video->apple_session_id : nullptr;
}

const char* get_playback_uuid(const airplay_video_t* airplay_video)
{
    return airplay_video ? airplay_video->playback_uuid : nullptr;
}

const char* get_playback_location(const airplay_video_t* airplay_video)
{
    return airplay_video ? airplay_video->playback_location : nullptr;
}

const char* get_uri_prefix(const airplay_video_t* airplay_video)
{
    return airplay_video->uri_prefix;
}

const char* get_uri_local_prefix(const airplay_video_t* airplay_video)
{
    return airplay_video->uri_local_prefix;
}

const char* get_master_playlist(const airplay_video_t* airplay_video)
{
    return airplay_video->master_playlist;
}

int get_num_media_uri(const airplay_video_t* airplay_video)
{
    return airplay_video->num_media_uri;
}

int get_next_media_uri_id(const airplay_video_t* airplay_video)
{
    return airplay_video->next_media_uri_id;
}

void set_next_media_uri_id(airplay_video_t* airplay_video, int next)
{
    airplay_video->next_media_uri_id = next;
}

float get_start_position_seconds(const airplay_video_t* airplay_video)
{
    return airplay_video->start_position_seconds;
}

void set_start_position_seconds(airplay_video_t* airplay_video, float seconds)
{
    airplay_video->start_position_seconds = seconds;
}

float get_resume_position_seconds(const airplay_video_t* airplay_video)
{
    return airplay_video->resume_position_seconds;
}

void set_resume_position_seconds(airplay_video_t* airplay_video, float seconds)
{
    airplay_video->resume_position_seconds = seconds;
}

int get_next_FCUP_RequestID(airplay_video_t* airplay_video)
{
    // Pre-increments the zero left by calloc, so the first call returns 1 and the second returns
    // 2.
    return ++airplay_video->fcup_request_id;
}

float get_duration(const airplay_video_t* airplay_video)
{
    // Only the first entry counts, and its duration stays 0.0 until store_media_playlist fills it.
    if (!airplay_video || !airplay_video->media_data_store || airplay_video->num_media_uri <= 0) return 0.0f;
    return airplay_video->media_data_store[0].duration;
}

size_t get_playlist_bytes(const airplay_video_t* airplay_video)
{
    return airplay_video ? airplay_video->playlist_bytes : 0;
}

void store_master_playlist(airplay_video_t* airplay_video, char* master_playlist)
{
    // The old length is subtracted before its text is freed and the new length is added, so
    // playlist_bytes keeps pace with each replacement. Passing null clears the master playlist.
    if (airplay_video->master_playlist) airplay_video->playlist_bytes -= std::strlen(airplay_video->master_playlist);
    std::free(airplay_video->master_playlist);
    airplay_video->master_playlist = master_playlist;
    if (master_playlist) airplay_video->playlist_bytes += std::strlen(master_playlist);
}

int create_media_data_store(airplay_video_t* airplay_video, char** uris, int count)
{
    // Any earlier store is dropped first, which also takes its playlist bytes off the total.
    destroy_media_data_store(airplay_video);
    // Frees the caller's URIs on the failure paths, so ownership passes on every return.
    auto drop_uris = [&] {
        for (int i = 0; uris && i < count; ++i) std::free(uris[i]);
        std::free(uris);
    };
    if (count < 0 || count > HLS_MEDIA_URI_MAX) {
        drop_uris();
        return -1;
    }
    // A count of zero still gets one zeroed slot, so an empty store is non-null with num_media_uri
    // at 0.
    auto* entries =
        static_cast<media_item_t*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(media_item_t)));
    if (!entries) {
        std::printf("Memory allocation failure (media_data_store)\n");
        drop_uris();
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        entries[i].uri = uris[i];
        // Each entry starts linked to itself; store_media_playlist may point it at an earlier
        // duplicate.
        entries[i].link = i;
    }
    // Only the array is freed here, because the URI strings now belong to the entries.
    std::free(uris);
    airplay_video->media_data_store = entries;
    airplay_video->num_media_uri = count;
    return 0;
}

void destroy_media_data_store(airplay_video_t* airplay_video)
{
    // Duplicate and unfetched entries hold null playlists and were never counted, so only stored
    // texts are subtracted.
    for (int i = 0; airplay_video->media_data_store && i < airplay_video->num_media_uri; ++i) {
        const char* playlist = airplay_video->media_data_store[i].media_playlist;
        if (playlist) airplay_video->playlist_bytes -= std::strlen(playlist);
    }
    free_entries(airplay_video->media_data_store, airplay_video->num_media_uri);
    airplay_video->media_data_store = nullptr;
    airplay_video->num_media_uri = 0;
}

int store_media_playlist(airplay_video_t* airplay_video, char* media_playlist, int chunks, float duration, bool endlist,
                         int index)
{
    // The text is freed on every refusal, since ownership passes on all paths.
    if (index < 0 || index >= airplay_video->num_media_uri) {
        std::free(media_playlist);
        return -1;
    }
    media_item_t* entries = airplay_video->media_data_store;
    media_item_t& entry = entries[index];
    // A second store for the same index is refused, so the first text stays and is not counted
    // twice.
    if (entry.media_playlist) {
        std::free(media_playlist);
        return -2;
    }
    // Example: with URIs A, B, A, storing index 2 finds A at 0, sets link to 0 and returns 1, so
    // index 2 is served by entry 0's playlist. Only earlier entries are searched, so the first
    // occurrence keeps its own text.
    for (int i = 0; i < index; ++i) {
        if (std::strcmp(entries[i].uri, entry.uri) == 0) {
            entry.link = i;
            std::free(media_playlist);
            return 1;
        }
    }
    entry.media_playlist = media_playlist;
    airplay_video->playlist_bytes += std::strlen(media_playlist);
    entry.chunks = chunks;
    entry.duration = duration;
    entry.endlist = endlist;
    // The header is parsed once the entry owns the text, which fills in type, version and media
    // sequence.
    read_media_header(media_playlist, &entry);
    return 0;
}

const char* get_media_playlist(const airplay_video_t* airplay_video, int* chunks, float* duration, const char* uri_part)
{
    if (!airplay_video->media_data_store || !uri_part) return nullptr;
    for (int i = 0; i < airplay_video->num_media_uri; ++i) {
        const media_item_t& entry = airplay_video->media_data_store[i];
        // Matching is by substring, so the first entry whose URI contains uri_part wins, even when
        // a later entry matches exactly.
        if (!entry.uri || !std::strstr(entry.uri, uri_part)) continue;
        // The link sends duplicates to the entry holding the text. The result is null while that
        // entry is unfetched, and chunks and duration then read as 0.
        const media_item_t& source = airplay_video->media_data_store[entry.link];
        if (chunks) *chunks = source.chunks;
        if (duration) *duration = source.duration;
        return source.media_playlist;
    }
    return nullptr;
}

const char* get_media_uri_by_num(const airplay_video_t* airplay_video, int n)
{
    // An index out of range gives null, and so does any index when no store exists.
    if (n < 0 || n >= airplay_video->num_media_uri) return nullptr;
    return airplay_video->media_data_store[n].uri;
}
