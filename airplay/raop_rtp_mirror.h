#pragma once
// The screen-mirror stream: a TCP listener for one sender, a thread that reads its
// messages, decrypts the video and hands Annex-B access units to the host.

#include <cstdint>

struct logger_t;
struct raop_host_callbacks_t;
struct raop_ntp_s;
struct raop_rtp_mirror_t;

// Time limits of the mirror thread; tests shorten them.
struct raop_mirror_timeouts_t {
    uint64_t first_packet_ns;
    uint64_t idle_ns;
    uint64_t partial_packet_ns;
};

raop_rtp_mirror_t* raop_rtp_mirror_init(logger_t* logger, const raop_host_callbacks_t* callbacks, raop_ntp_s* ntp,
                                        const char* remote, int remote_addr_len, const unsigned char* aes_key);
void raop_rtp_mirror_init_aes(raop_rtp_mirror_t* mirror, const uint64_t* stream_connection_id);
void raop_rtp_mirror_set_timeouts(raop_rtp_mirror_t* mirror, const raop_mirror_timeouts_t* timeouts);
void raop_rtp_mirror_start(raop_rtp_mirror_t* mirror, unsigned short* mirror_data_lport, bool show_client_fps_data);
bool raop_rtp_mirror_is_running(raop_rtp_mirror_t* mirror);
void raop_rtp_mirror_stop(raop_rtp_mirror_t* mirror);
void raop_rtp_mirror_destroy(raop_rtp_mirror_t* mirror);

struct raop_t;
// The limits given to the mirror streams of later SETUPs.
void raop_set_mirror_timeouts(raop_t* raop, const raop_mirror_timeouts_t* timeouts);
