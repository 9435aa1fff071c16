#pragma once
// One HLS casting session of the receiver: the sender's identifiers and positions, the
// master playlist rewritten to the receiver's own port, and the media playlists fetched
// for it. The receiver keeps up to RAOP_MAX_AIRPLAY_VIDEO of them.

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
};

// A new empty session serving its playlists at the given HTTP port; null when memory is short.
airplay_video_t* airplay_video_init(raop_t* raop, unsigned short http_port, const char* lang_audio,
                                    const char* lang_subtitles, const char* lang_system);
// Frees the session with everything it owns; null is accepted.
void airplay_video_destroy(airplay_video_t* airplay_video);
