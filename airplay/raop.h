#pragma once
// The AirPlay receiver as the host sees it: the callback table, the receiver object and
// its entry points. Results: 0 or a count for success, negative for failure.

#include <cstdint>

struct raop_t;
struct raop_ntp_s;
struct audio_decode_struct;
struct fairplay_module_t;
struct httpd_timing_t;
struct dnssd_t;

enum video_codec_e {
    VIDEO_CODEC_UNKNOWN = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_H265 = 2,
};

enum reset_type_e {
    RESET_TYPE_NOHOLD = 0,
    RESET_TYPE_RTP_SHUTDOWN = 1,
    RESET_TYPE_HLS_SHUTDOWN = 2,
    RESET_TYPE_HLS_EOS = 3,
    RESET_TYPE_ON_VIDEO_PLAY = 5,
};

// What a playback-info request reports of a streaming-mode video; all zero: nothing plays.
struct playback_info_s {
    double duration;
    double position;
    double rate;
    bool ready_to_play;
    bool playback_buffer_empty;
    bool playback_buffer_full;
    bool playback_likely_to_keep_up;
    int num_loaded_time_ranges;
    int num_seekable_time_ranges;
    double loaded_time_range_start;
    double loaded_time_range_duration;
    double seekable_time_range_start;
    double seekable_time_range_duration;
};
static_assert(sizeof(playback_info_s) == 72, "the playback record is 72 bytes");

struct video_decode_struct {
    bool is_h265;
    int nal_count;
    unsigned char* data;
    int data_len;
    uint64_t ntp_time_local;
    uint64_t ntp_time_remote;
    uint64_t packet_start_ns;
    uint64_t packet_complete_ns;
    uint64_t handover_ns;
    uint32_t socket_backlog;
};

// 37 pointer-sized slots: the host pointer, then 36 callbacks in this order.
struct raop_host_callbacks_t {
    void* host;
    void (*audio_output)(void* host, raop_ntp_s* ntp, audio_decode_struct* data);
    void (*video_output)(void* host, raop_ntp_s* ntp, video_decode_struct* data);
    void (*mirror_paused)(void* host);
    void (*mirror_resumed)(void* host);
    void (*feedback_received)(void* host);
    void (*connection_reset)(void* host, int reason);
    void (*video_reset)(void* host, reset_type_e reason);
    int (*codec_report)(void* host, video_codec_e codec, unsigned short source_width, unsigned short source_height,
                        unsigned short x, unsigned short y, unsigned short width, unsigned short height);
    void (*connection_opened)(void* host);
    void (*connection_closed)(void* host);
    void (*audio_flush)(void* host);
    void (*streams_destroyed)(void* host);
    double (*volume_query)(void* host);
    void (*volume_changed)(void* host, float volume);
    void (*metadata_received)(void* host, const void* data, int length);
    void (*coverart_received)(void* host, const void* data, int length);
    void (*audio_stopped)(void* host);
    void (*remote_control_id)(void* host, const char* dacp_id, const char* active_remote);
    void (*progress_received)(void* host, uint32_t* start, uint32_t* current, uint32_t* end);
    void (*audio_format)(void* host, unsigned char* compression, unsigned short* samples_per_frame, bool* using_screen,
                         bool* is_media, uint64_t* audio_format);
    void (*mirror_running)(void* host, bool running);
    void (*admit_client)(void* host, char* device_id, char* model, char* name, bool* admit);
    void (*pin_display)(void* host, char* pin);
    void (*client_registered)(void* host, char* device_id, char* client_pk, char* name);
    bool (*client_known)(void* host, char* client_pk);
    const char* (*password_query)(void* host, int* length);
    void (*remote_control_export)(void* host, const char* active_remote, const char* dacp_id);
    void (*hls_play)(void* host, const char* location, float start_position);
    void (*hls_scrub)(void* host, float position);
    void (*hls_rate)(void* host, float rate);
    void (*hls_stop)(void* host);
    void (*hls_playback_info)(void* host, playback_info_s* info, void* reserved_a, void* reserved_b);
    double (*hls_resume_position)(void* host);
    void (*hls_playlist_filter)(void* host, char** filter);
    void (*bytes_received)(void* host, uint32_t count);
    void (*connection_state)(void* host, bool connected);
};
static_assert(sizeof(raop_host_callbacks_t) == 37 * sizeof(void*), "the host table has 37 slots");

using raop_log_callback_t = void (*)(void* host, int level, const char* message);

// What the "/info" answer tells about the advertisement: the service name, the hardware
// address, the feature flags, the pairing identifier and the two TXT records. The DNS-SD
// object provides it once attached; until then "/info" carries only the receiver's own keys.
struct raop_advertisement_t {
    void* context;
    const char* (*name)(void* context, int* length);
    const char* (*hw_addr)(void* context, int* length);
    uint64_t (*features)(void* context);
    const char* (*pairing_id)(void* context);
    const char* (*raop_txt)(void* context, int* length);
    const char* (*airplay_txt)(void* context, int* length);
};

// Time limits of the receiver's server and connections; tests shorten them.
struct raop_timeouts_t {
    uint64_t idle_ns;
    uint64_t pending_request_ns;
    uint64_t connection_lifetime_ns;
    int poll_timeout_ms;
};

raop_t* raop_init(const raop_host_callbacks_t* callbacks);
int raop_init2(raop_t* raop, int nohold, const char* device_id, const char* keyfile);
void raop_set_log_level(raop_t* raop, int level);
void raop_set_log_callback(raop_t* raop, raop_log_callback_t callback, void* host);
int raop_set_plist(raop_t* raop, const char* name, unsigned int value);
void raop_set_port(raop_t* raop, unsigned short port);
void raop_set_udp_ports(raop_t* raop, const unsigned short ports[3]);
void raop_set_tcp_ports(raop_t* raop, const unsigned short ports[2]);
unsigned short raop_get_port(raop_t* raop);
void* raop_get_callback_cls(raop_t* raop);
void raop_set_lang(raop_t* raop, const char* lang_a, const char* lang_b, void* data);
void raop_set_advertisement(raop_t* raop, const raop_advertisement_t* advertisement);
// Attaches the DNS-SD object: "/info" reports its records, and it advertises the receiver's key.
void raop_set_dnssd(raop_t* raop, dnssd_t* dnssd);
// Installs the FairPlay module used by new connections; call before raop_start_httpd.
void raop_set_fairplay_module(raop_t* raop, const fairplay_module_t* module);
void raop_set_timeouts(raop_t* raop, const raop_timeouts_t* timeouts);
int raop_start_httpd(raop_t* raop, unsigned short* port);
void raop_stop_httpd(raop_t* raop);
int raop_is_running(raop_t* raop);
void raop_remove_known_connections(raop_t* raop);
void raop_remove_hls_connections(raop_t* raop);
// Ends the streaming-mode session in slot index (0..9), or every one for a negative index;
// the current index becomes -1 when the current session goes. -1 for an index above 9.
int raop_destroy_airplay_video(raop_t* raop, int index);
// End of a streaming-mode stream: ends the current session (every one when there is none
// current), then reports video reset RESET_TYPE_HLS_EOS on the calling thread.
void raop_handle_eos(raop_t* raop);
void raop_destroy(raop_t* raop);

const char* get_codec_string(unsigned int index);
// The timing code's local clock in nanoseconds, the clock that stream times are given in.
uint64_t get_local_time();

// Process-wide start of the timing code; non-zero on success.
int ntp_global_init();
// The clock offset (ns) and delay (s) of a timing client's last estimate; zeros before one.
void raop_ntp_get_sync_params(raop_ntp_s* ntp, int64_t* offset_ns, double* delay_s);
