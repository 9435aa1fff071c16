#pragma once
// The receiver object and the per-connection record, shared by the receiver's modules.

#include "airplay/fairplay.h"
#include "airplay/httpd.h"
#include "airplay/pin_draw_limit.h"
#include "airplay/pin_throttle.h"
#include "airplay/raop.h"
#include "airplay/raop_rtp_mirror.h"

#include <cstdint>
#include <mutex>

struct airplay_video_t;
struct logger_t;
struct pairing_t;
struct pairing_session_t;
struct http_request_t;
struct http_response_t;
struct raop_ntp_s;
struct raop_rtp_t;
struct raop_rtp_mirror_t;

constexpr int RAOP_PUBLIC_KEY_TEXT_SIZE = 65;
constexpr int RAOP_MAX_AIRPLAY_VIDEO = 10;

struct raop_t {
    raop_host_callbacks_t callbacks{};
    logger_t* logger = nullptr;
    pairing_t* pairing = nullptr;
    httpd_t* httpd = nullptr;
    raop_advertisement_t advertisement{};
    bool has_advertisement = false;
    const fairplay_module_t* fairplay = nullptr;
    httpd_timing_t server_timing{};
    uint64_t connection_lifetime_ns = 60000000000ULL;
    // The clock of connection ages, of the waits between PIN guesses and of PIN draws; tests
    // replace it.
    uint64_t (*clock_ns)() = nullptr;
    raop_mirror_timeouts_t mirror_timeouts{15000000000ULL, 60000000000ULL, 5000000000ULL};

    unsigned short port = 0;
    unsigned short timing_lport = 0, control_lport = 0, data_lport = 0;
    unsigned short mirror_data_lport = 0;
    uint16_t width = 1920, height = 1080;
    uint8_t refresh_rate = 60, max_fps = 30;
    uint8_t overscanned = 0, client_fps_data = 0;
    uint32_t audio_delay_micros = 250000;
    uint16_t pin = 0;
    uint8_t use_pin = 0;
    pin_throttle_t pin_throttle{};
    pin_draw_limit_t pin_draws{};
    char pk_str[RAOP_PUBLIC_KEY_TEXT_SIZE] = {};
    // Streaming-mode sessions and the index of the current one (-1 for none). The server
    // thread uses them while the host may end them from its own thread, so both sides hold
    // airplay_video_lock while they read or change a slot, the index or a session.
    airplay_video_t* airplay_video[RAOP_MAX_AIRPLAY_VIDEO] = {};
    int current_video = -1;
    std::mutex airplay_video_lock;
    uint8_t hls_support = 0;
    uint8_t server_info_requested = 0;
    char* nonce = nullptr;
    char* random_pw = nullptr;
    uint8_t auth_fail_count = 0;
    const char* lang_a = nullptr;
    const char* lang_b = nullptr;
    void* lang_data = nullptr;
};

struct raop_conn_t {
    raop_t* raop = nullptr;
    raop_ntp_s* raop_ntp = nullptr;
    raop_rtp_t* raop_rtp = nullptr;
    raop_rtp_mirror_t* raop_rtp_mirror = nullptr;
    // The module that made the session, which alone may use and free it.
    const fairplay_module_t* fairplay_module = nullptr;
    fairplay_t* fairplay = nullptr;
    pairing_session_t* session = nullptr;
    unsigned char* local = nullptr;
    int locallen = 0;
    unsigned char* remote = nullptr;
    int remotelen = 0;
    unsigned int zone_id = 0;
    int connection_type = CONNECTION_TYPE_UNKNOWN;
    char* client_session_id = nullptr;
    uint8_t authenticated = 0;
    uint8_t have_active_remote = 0;
    uint8_t pin_shown = 0;
    uint8_t mirror_setup = 0;
    uint64_t created_ns = 0;
};

using raop_handler_t = void (*)(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length);

// Connection callbacks of the server.
void* conn_init(void* opaque, unsigned char* local, int locallen, unsigned char* remote, int remotelen,
                unsigned int zone_id);
void conn_request(void* ptr, http_request_t* request, http_response_t** response);
void conn_destroy(void* ptr);
bool conn_expired(void* ptr);
// Whether the connection completed pair-verify: only such a sender's connection holds the
// receiver against newcomers.
bool conn_held(void* ptr);
// After a connection completed pair-verify: the host learns that a sender is connected
// when it is the first to hold the receiver (and that none is when the last such goes).
// A connection that only made a request hides nothing from other senders. The unpaired
// RAOP connections beside the one that paired are removed: it holds the receiver now.
void raop_report_paired(raop_conn_t* conn);

// Handlers of the pairing requests.
void raop_handler_pairsetup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                            int* body_length);
void raop_handler_pairverify(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                             int* body_length);
void raop_handler_pairpinstart(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                               int* body_length);
void raop_handler_pairsetup_pin(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length);
// Ends the connection's PIN display: the flag, a drawn PIN and the host's prompt.
void raop_end_pin_display(raop_conn_t* conn);
// Stream set-up.
void raop_handler_setup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                        int* body_length);
