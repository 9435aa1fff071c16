#pragma once
// The timing client of one connection: it asks the sender's timing port for its clock,
// filters the last eight exchanges and publishes the offset between the sender's clock and
// the local real-time clock, which the mirror and audio streams use for presentation times.

#include "platform/net/net_socket.h"

#include <cstdint>
#include <sys/socket.h>

struct logger_t;
struct raop_host_callbacks_t;
struct raop_ntp_s;

constexpr int RAOP_NTP_SAMPLE_COUNT = 8;
constexpr int RAOP_NTP_PACKET_SIZE = 32;
constexpr uint64_t RAOP_NTP_EPOCH_SHIFT = 0x7C55818000000000ULL;  // 1900 to 1970 in 32.32 units

// One request/reply exchange. Times are 32.32 NTP values, intervals seconds.
struct raop_ntp_sample_t {
    uint64_t t4;
    double dispersion;
    double delay;
    double offset;
    uint64_t t1;
    uint64_t t3;
};

// The result of filtering the samples.
struct raop_ntp_estimate_t {
    double offset;
    double delay;
    double root_distance;
    bool synced;
};

// A UDP socket whose receives are stamped with the local time; owns the socket.
struct kernel_timestamp_session_t {
    net_socket_t socket;
    void* owner;
};

kernel_timestamp_session_t* kernel_timestamp_session_create(void* owner, net_socket_t socket);
int kernel_timestamp_session_recv(kernel_timestamp_session_t* session, void* buffer, int size, sockaddr* address,
                                  socklen_t* address_length, double* unused, uint64_t* time_ns);
void kernel_timestamp_session_destroy(kernel_timestamp_session_t* session);

raop_ntp_s* raop_ntp_init(logger_t* logger, const raop_host_callbacks_t* callbacks, const char* remote,
                          int remote_addr_len, unsigned short timing_rport, const int* time_protocol);
void raop_ntp_start(raop_ntp_s* ntp, unsigned short* timing_lport);
void raop_ntp_stop(raop_ntp_s* ntp);
void raop_ntp_destroy(raop_ntp_s* ntp);
unsigned short raop_ntp_get_port(raop_ntp_s* ntp);

int raop_ntp_global_init();
int ntp_global_init();
void raop_ntp_get_sync_params(raop_ntp_s* ntp, int64_t* offset_ns, double* delay_s);

uint64_t raop_ntp_get_local_time();
uint64_t raop_ntp_get_remote_time(raop_ntp_s* ntp);
uint64_t raop_ntp_convert_remote_time(raop_ntp_s* ntp, uint64_t remote_ns);
uint64_t raop_ntp_convert_local_time(raop_ntp_s* ntp, uint64_t local_ns);
uint64_t raop_ntp_timestamp_to_nano_seconds(raop_ntp_s* ntp, uint64_t ntp_timestamp);
uint64_t raop_ntp_adjust_remote_timestamp_offset(raop_ntp_s* ntp, uint64_t timestamp, int shift);
void raop_ntp_set_video_arrival_offset(raop_ntp_s* ntp, const int64_t* offset);
int64_t raop_ntp_get_video_arrival_offset(raop_ntp_s* ntp);

double ntp_diff_to_seconds(uint64_t a, uint64_t b);
// The local real time in 32.32 NTP form.
uint64_t raop_ntp_local_timestamp();
// The converted time of a timestamp for a given protocol code (0 takes off the 1900 epoch).
uint64_t raop_ntp_timestamp_to_ns(uint64_t ntp_timestamp, int time_protocol);

// The sample bookkeeping of one reply, for the timing thread and its tests. Returns 1 when
// the reply became sample *sample_index (which then advances), 0 when its origin matched no
// request, -1 when its t3 repeats an earlier one.
int raop_ntp_record_reply(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT], int* sample_index, uint64_t origin,
                          uint64_t t2, uint64_t t3, uint64_t t4);
// Ages the samples to t4 and picks the best one; false when no sample qualifies.
bool raop_ntp_filter(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT], uint64_t t4, bool have_previous,
                     double previous_offset, raop_ntp_estimate_t* estimate);
void raop_ntp_reset_samples(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT]);
// The timing thread's steps around one exchange, open to the tests that feed it datagrams:
// the request about to be answered went out at `send_time` (32.32, local); then what came
// back, `length` bytes (negative: nothing) received at `t4_ns`, the request sent at
// `send_ns`. A whole reply becomes a sample and may move the published offset, and the
// request's echo fields are set for the next one.
void raop_ntp_note_request(raop_ntp_s* ntp, uint64_t send_time);
void raop_ntp_take_reply(raop_ntp_s* ntp, unsigned char request[RAOP_NTP_PACKET_SIZE], uint64_t send_ns,
                         const unsigned char* reply, int length, uint64_t t4_ns);
