#pragma once
// The audio stream: control and data UDP sockets, a thread that orders and decrypts the RTP
// packets, asks the sender for missing ones and hands each packet with its presentation
// time to the host, and the values the RTSP handlers post for the host (volume, metadata,
// cover art, progress, remote-control ids, flush).

#include <cstdint>

struct logger_t;
struct raop_host_callbacks_t;
struct raop_ntp_s;
struct raop_rtp_t;

struct audio_decode_struct {
    unsigned char* data;
    unsigned char ct;
    int data_len;
    uint64_t reserved;
    uint64_t ntp_time_local;
    uint64_t ntp_time_remote;
    uint32_t rtp_time;
    unsigned short seqnum;
};

raop_rtp_t* raop_rtp_init(logger_t* logger, const raop_host_callbacks_t* callbacks, raop_ntp_s* ntp, const char* remote,
                          int remote_addr_len, const unsigned char* aes_key, const unsigned char* aes_iv);
void raop_rtp_start_audio(raop_rtp_t* rtp, const unsigned short* control_rport, unsigned short* control_lport,
                          unsigned short* data_lport, const unsigned char* ct, const unsigned int* sample_rate);
bool raop_rtp_is_running(raop_rtp_t* rtp);
void raop_rtp_set_volume(raop_rtp_t* rtp, float volume);
void raop_rtp_set_metadata(raop_rtp_t* rtp, const char* data, int length);
void raop_rtp_set_coverart(raop_rtp_t* rtp, const char* data, int length);
void raop_rtp_remote_control_id(raop_rtp_t* rtp, const char* dacp_id, const char* active_remote);
void raop_rtp_set_progress(raop_rtp_t* rtp, unsigned int start, unsigned int current, unsigned int end);
void raop_rtp_flush(raop_rtp_t* rtp, int next_seq);
void raop_rtp_stop(raop_rtp_t* rtp);
// One control or data datagram of the session's sender, taken as the audio thread takes it
// once read. Only for a session whose audio was never started, where no thread takes them.
void raop_rtp_take_control_packet(raop_rtp_t* rtp, const unsigned char* packet, int length);
void raop_rtp_take_data_packet(raop_rtp_t* rtp, const unsigned char* packet, int length);
void raop_rtp_destroy(raop_rtp_t* rtp);
