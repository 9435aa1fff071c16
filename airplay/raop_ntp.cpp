/*
 * Keeps the sender's clock offset for one connection by running an NTP-style exchange over UDP.
 * raop_ntp_init parses the sender's timing address, and raop_ntp_start opens a local socket and
 * starts a worker thread. The worker sends a request, waits up to 300 ms for the reply and records
 * it in a ring of samples. It pauses 250 ms after each of the first eight successful sends and 3 s
 * after that. Each reply is matched to its request by origin time, raop_ntp_filter picks the
 * lowest-delay sample, and the estimate is published under sync_lock for the conversion functions.
 * raop_ntp_stop wakes both the pause and a pending receive before the socket is closed.
 */
#include "airplay/raop_ntp.h"

#include "airplay/byteutils.h"
#include "airplay/logger.h"
#include "airplay/netutils.h"
#include "airplay/raop.h"
#include "airplay/session_thread.h"
#include "airplay/utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// NTP timestamps count seconds from 1900 in their high 32 bits; adding SECONDS_1900_TO_1970 moves
// Unix-epoch seconds onto that scale. UNSET_INTERVAL (16 s) marks intervals not yet measured and
// is also the cap on aged dispersion.
constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
constexpr uint64_t SECONDS_1900_TO_1970 = 2208988800ULL;
constexpr double UNSET_INTERVAL = 16.0;
constexpr int REPLY_BUFFER_SIZE = 128;
constexpr int RECEIVE_TIMEOUT_MS = 300;

std::atomic<int64_t> counter_frequency{0};

}  // namespace

struct raop_ntp_s {
    logger_t* logger = nullptr;
    raop_host_callbacks_t callbacks{};
    session_thread_t worker;
    std::mutex wait_lock;
    std::condition_variable wait_cond;

    // samples is a ring. sample_index names the slot whose t1 holds the pending request and where
    // the next reply is written; it moves on only after a matched reply.
    raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT]{};
    int sample_index = 0;
    // fixed_offset is set by the first remote timestamp seen and never changes afterwards. It is
    // read and written under sync_lock.
    bool fixed_offset_set = false;
    uint64_t fixed_offset = 0;

    // The published estimate: sync_offset in nanoseconds (local time plus offset gives sender
    // time), sync_delay in seconds and root_distance in nanoseconds. sync_valid stays false until
    // the first estimate, and until then the conversion functions return 0.
    std::mutex sync_lock;
    int64_t sync_offset = 0;
    bool is_synced = false;
    double sync_delay = 0.0;
    uint64_t root_distance = 0;

    kernel_timestamp_session_t* session = nullptr;
    sockaddr_storage remote_address{};
    socklen_t remote_length = 0;
    unsigned short remote_port = 0;
    unsigned short local_port = 0;
    int time_protocol = 3;
    bool sync_valid = false;
    // Written by the mirror thread and read by the audio thread.
    std::atomic<int64_t> video_arrival_offset{0};
};

namespace {

// Prints every slot and marks the one just written with '*'. The buffer gives each row about 80
// characters, and the loop stops once it is full.
void log_sample_table(raop_ntp_s* ntp, int written)
{
    if (logger_get_level(ntp->logger) <= LOGGER_INFO) return;
    char table[RAOP_NTP_SAMPLE_COUNT * 80] = {};
    size_t used = 0;
    for (int i = 0; i < RAOP_NTP_SAMPLE_COUNT && used < sizeof table; ++i) {
        const raop_ntp_sample_t& s = ntp->samples[i];
        int n = std::snprintf(table + used, sizeof table - used, "%d%c %20llu %9.6f %9.6f %12.9f \n", i,
                              i == written ? '*' : ' ', static_cast<unsigned long long>(s.t4), s.offset, s.delay,
                              s.dispersion);
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
    logger_log(ntp->logger, LOGGER_DEBUG, "      T4 (NTP Q32:32)      offset     delay   dispersion\n%s", table);
}

// The previous offset is read under the lock, then the ring is filtered with the lock released,
// then the new estimate is stored under the lock. A filter that finds no usable sample leaves the
// published values untouched. The offset is turned into nanoseconds: 0.0025 s becomes 2500000.
void publish(raop_ntp_s* ntp, uint64_t t4)
{
    bool have_previous = false;
    double previous = 0.0;
    {
        std::lock_guard<std::mutex> lock(ntp->sync_lock);
        have_previous = ntp->sync_valid;
        previous = static_cast<double>(ntp->sync_offset) / static_cast<double>(NS_PER_SECOND);
    }
    raop_ntp_estimate_t estimate{};
    if (!raop_ntp_filter(ntp->samples, t4, have_previous, previous, &estimate)) return;
    logger_log(ntp->logger, LOGGER_DEBUG, "best NTP data: offset %10.6f, delay %10.6f", estimate.offset,
               estimate.delay);
    {
        std::lock_guard<std::mutex> lock(ntp->sync_lock);
        ntp->sync_valid = true;
        ntp->is_synced = estimate.synced;
        ntp->sync_offset = static_cast<int64_t>(estimate.offset * static_cast<double>(NS_PER_SECOND));
        ntp->sync_delay = estimate.delay;
        ntp->root_distance = static_cast<uint64_t>(estimate.root_distance * static_cast<double>(NS_PER_SECOND));
    }
    logger_log(ntp->logger, LOGGER_DEBUG,
               "current client NTP offset (secs) = %9.6f, root_distance (secs) = %8.6f, is_synced = %s\n",
               estimate.offset, estimate.root_distance, estimate.synced ? "TRUE" : "FALSE");
}

// Logs the packet type (the low seven bits of byte 1), the length and the time in seconds, only at
// levels above LOGGER_INFO.
void log_packet(raop_ntp_s* ntp, const char* format, const unsigned char* data, int length, uint64_t time_ns)
{
    if (logger_get_level(ntp->logger) <= LOGGER_INFO) return;
    char* dump = utils_data_to_string(data, length, 16);
    logger_log(ntp->logger, LOGGER_DEBUG, format, data[1] & 0x7f, length,
               static_cast<double>(time_ns) / static_cast<double>(NS_PER_SECOND), dump ? dump : "");
    std::free(dump);
}

// The reply carries the echoed origin (our t1) at byte 8, the sender's receive time t2 at byte 16
// and its transmit time t3 at byte 24. t2 and t3 are moved onto the local scale by the fixed
// offset. The next request then echoes the reply's t3 at byte 8 and carries our t4 at byte 16.
void handle_reply(raop_ntp_s* ntp, const unsigned char* reply, unsigned char* request, uint64_t t4)
{
    uint64_t origin = byteutils_get_long_be(reply, 8);
    uint64_t t2_raw = byteutils_get_long_be(reply, 16);
    uint64_t t3_raw = byteutils_get_long_be(reply, 24);
    uint64_t t2 = raop_ntp_adjust_remote_timestamp_offset(ntp, t2_raw, 0);
    uint64_t t3 = raop_ntp_adjust_remote_timestamp_offset(ntp, t3_raw, 0);
    std::memcpy(request + 8, reply + 24, 8);
    byteutils_put_long_be(request, 16, t4);
    if (logger_get_level(ntp->logger) > LOGGER_INFO)
        logger_log(ntp->logger, LOGGER_DEBUG, "t1 = %llu\nt2 = %llu (%llu)\nt3 = %llu (%llu)\nt4 = %llu\n",
                   static_cast<unsigned long long>(origin), static_cast<unsigned long long>(t2),
                   static_cast<unsigned long long>(t2_raw), static_cast<unsigned long long>(t3),
                   static_cast<unsigned long long>(t3_raw), static_cast<unsigned long long>(t4));
    int written = ntp->sample_index;
    int result = raop_ntp_record_reply(ntp->samples, &ntp->sample_index, origin, t2, t3, t4);
    // 0 means the origin matched no pending request; a negative result means this t3 was already
    // recorded. Neither changes the estimate.
    if (result == 0) {
        logger_log(ntp->logger, LOGGER_INFO, "raop_ntp received NTP packet with invalid server ref: %llu",
                   static_cast<unsigned long long>(origin));
        return;
    }
    if (result < 0) {
        logger_log(ntp->logger, LOGGER_INFO, "raop_ntp received NTP packet with duplicate t3: %llu",
                   static_cast<unsigned long long>(t3));
        return;
    }
    log_sample_table(ntp, written);
    publish(ntp, t4);
}

void ntp_thread(raop_ntp_s* ntp)
{
    unsigned char request[RAOP_NTP_PACKET_SIZE] = {0x80, 0xd2, 0x00, 0x07};
    unsigned char reply[REPLY_BUFFER_SIZE];
    int sent_count = 0;
    net_socket_t socket = ntp->session->socket;
    // Each pass first drains whatever is already queued on the socket, so a late reply to an
    // earlier request is not taken as the answer to the new one.
    for (;;) {
        if (!session_thread_running(ntp->worker)) break;
        while (net_socket_bytes_available(socket) > 0) ::recv(socket, reply, sizeof reply, MSG_DONTWAIT);

        // The transmit time goes at byte 24 in NTP 32.32 form. It becomes the slot's t1 only after
        // the send fully succeeds.
        uint64_t send_time = raop_ntp_local_timestamp();
        byteutils_put_long_be(request, 24, send_time);
        bool pause_short = true;
        ssize_t sent = ::sendto(socket, request, sizeof request, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&ntp->remote_address), ntp->remote_length);
        if (sent != static_cast<ssize_t>(sizeof request)) {
            int error = net_error_from_errno(errno);
            logger_log(ntp->logger, LOGGER_ERR, "raop_ntp error sending request. Error %d:%s", error,
                       net_error_string(error));
        } else {
            ++sent_count;
            raop_ntp_note_request(ntp, send_time);
            uint64_t send_ns = raop_ntp_get_local_time();
            log_packet(ntp, "\nraop_ntp request  type_t=%d packetlen = %d, send_time = %8.6f\n%s", request,
                       sizeof request, send_ns);
            uint64_t t4_ns = 0;
            int length =
                kernel_timestamp_session_recv(ntp->session, reply, sizeof reply, nullptr, nullptr, nullptr, &t4_ns);
            // A stop ends the receive early; what it gives back is no reply.
            if (!session_thread_running(ntp->worker)) break;
            raop_ntp_take_reply(ntp, request, send_ns, reply, length, t4_ns);
            // sent_count counts successful sends. Sends 1 to 8 leave it below 9 and keep the short
            // pause; from the ninth on it is held at 8, so every later send reaches 9 and pauses 3
            // s. A failed send keeps the short pause.
            pause_short = sent_count < 9;
            if (!pause_short) sent_count = 8;
        }
        // The pause waits on wait_cond with a predicate, so raop_ntp_stop's notify ends it at once
        // instead of after up to 3 s.
        std::unique_lock<std::mutex> lock(ntp->wait_lock);
        auto deadline = std::chrono::steady_clock::now() +
                        (pause_short ? std::chrono::milliseconds(250) : std::chrono::milliseconds(3000));
        ntp->wait_cond.wait_until(lock, deadline, [ntp] { return !session_thread_running(ntp->worker); });
    }
    session_thread_exited(ntp->worker);
    logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp exiting thread");
}

}  // namespace

// A negative length is a receive timeout or error, and a short one is logged as truncated; neither
// is recorded. t4 is converted from Unix nanoseconds to NTP 32.32 form: 1500000000 ns gives high
// word 1 + 2208988800 and fraction 0x80000000.
void raop_ntp_take_reply(raop_ntp_s* ntp, unsigned char request[RAOP_NTP_PACKET_SIZE], uint64_t send_ns,
                         const unsigned char* reply, int length, uint64_t t4_ns)
{
    char sent_text[32];
    ntp_timestamp_to_time(send_ns, sent_text, sizeof sent_text);
    if (length < 0) {
        logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp received timeout (request sent %s)", sent_text);
    } else if (length < RAOP_NTP_PACKET_SIZE) {
        logger_log(ntp->logger, LOGGER_ERR,
                   "raop_ntp received truncated response (request sent %s, response_len %d < 32)", sent_text, length);
    } else {
        uint64_t t4 = (((t4_ns / NS_PER_SECOND) + SECONDS_1900_TO_1970) << 32) +
                      (((t4_ns % NS_PER_SECOND) << 32) / NS_PER_SECOND);
        log_packet(ntp, "\nraop_ntp response type_t=%d packetlen = %d, recv_time = %8.6f\n%s", reply, length, t4_ns);
        handle_reply(ntp, reply, request, t4);
    }
}

void raop_ntp_note_request(raop_ntp_s* ntp, uint64_t send_time)
{
    // The send time is stored in the current slot, which raop_ntp_record_reply searches first for
    // the reply's origin.
    ntp->samples[ntp->sample_index].t1 = send_time;
}

kernel_timestamp_session_t* kernel_timestamp_session_create(void* owner, net_socket_t socket)
{
    auto* session = new (std::nothrow) kernel_timestamp_session_t{socket, owner};
    return session;
}

int kernel_timestamp_session_recv(kernel_timestamp_session_t* session, void* buffer, int size, sockaddr* address,
                                  socklen_t* address_length, double* unused, uint64_t* time_ns)
{
    // Returns the byte count, or a negative value on bad arguments or a failed receive. The
    // arrival time is read from the realtime clock after recvfrom returns, and is 0 on failure.
    if (!session || !buffer || size <= 0) return -1;
    bool with_address = address && address_length;
    ssize_t received = ::recvfrom(session->socket, buffer, static_cast<size_t>(size), 0,
                                  with_address ? address : nullptr, with_address ? address_length : nullptr);
    if (received < 0) net_set_last_error(net_error_from_errno(errno));
    if (time_ns) *time_ns = received >= 0 ? raop_ntp_get_local_time() : 0;
    if (unused && time_ns) *unused = 0.0;
    return static_cast<int>(received);
}

void kernel_timestamp_session_destroy(kernel_timestamp_session_t* session)
{
    if (!session) return;
    if (session->socket != NET_INVALID_SOCKET) net_socket_close(session->socket);
    delete session;
}

raop_ntp_s* raop_ntp_init(logger_t* logger, const raop_host_callbacks_t* callbacks, const char* remote,
                          int remote_addr_len, unsigned short timing_rport, const int* time_protocol)
{
    // remote_addr_len picks the family, 4 for IPv4 and 16 for IPv6; any other value is refused
    // before anything is allocated. The parsed address gets the sender's timing port.
    if (remote_addr_len != 4 && remote_addr_len != 16) return nullptr;
    auto* ntp = new (std::nothrow) raop_ntp_s();
    if (!ntp) return nullptr;
    ntp->logger = logger;
    if (callbacks) ntp->callbacks = *callbacks;
    ntp->time_protocol = time_protocol ? *time_protocol : 3;
    raop_ntp_reset_samples(ntp->samples);
    int family = remote_addr_len == 4 ? AF_INET : AF_INET6;
    int length = netutils_parse_address(family, remote, &ntp->remote_address, sizeof ntp->remote_address);
    if (length < 0) {
        delete ntp;
        return nullptr;
    }
    ntp->remote_length = static_cast<socklen_t>(length);
    ntp->remote_port = timing_rport;
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&ntp->remote_address)->sin_port = htons(timing_rport);
    else
        reinterpret_cast<sockaddr_in6*>(&ntp->remote_address)->sin6_port = htons(timing_rport);
    logger_log(logger, LOGGER_DEBUG, "raop_ntp parse remote ip = %s", remote);
    return ntp;
}

void raop_ntp_start(raop_ntp_s* ntp, unsigned short* timing_lport)
{
    logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp starting time");
    // open_socket binds the local timing port, which is read from and written back to
    // timing_lport. It then sets the receive timeout that bounds each wait for a reply. release
    // closes the session and reports port 0.
    auto open_socket = [ntp, timing_lport] {
        unsigned short port = timing_lport ? *timing_lport : 0;
        bool ipv6 = ntp->remote_address.ss_family == AF_INET6;
        net_socket_t socket = netutils_init_socket(&port, ipv6, 1);
        kernel_timestamp_session_t* session = nullptr;
        if (socket != NET_INVALID_SOCKET) {
            session = kernel_timestamp_session_create(ntp, socket);
            if (!session) {
                logger_log(ntp->logger, LOGGER_ERR, "raop_ntp: Failed to allocate high-precision session context");
                net_socket_close(socket);
            }
        }
        if (session && net_socket_set_receive_timeout(socket, RECEIVE_TIMEOUT_MS) != 0) {
            kernel_timestamp_session_destroy(session);
            session = nullptr;
        }
        if (!session) {
            logger_log(ntp->logger, LOGGER_ERR, "raop_ntp initializing timing socket failed");
            return false;
        }
        ntp->session = session;
        ntp->local_port = port;
        logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp local timing port socket %d port UDP %d", socket, port);
        if (timing_lport) *timing_lport = port;
        return true;
    };
    auto release = [ntp, timing_lport] {
        kernel_timestamp_session_destroy(ntp->session);
        ntp->session = nullptr;
        if (timing_lport) *timing_lport = 0;
    };
    session_thread_start(
        ntp->worker, open_socket, [ntp] { ntp_thread(ntp); }, release);
}

void raop_ntp_stop(raop_ntp_s* ntp)
{
    if (!ntp) return;
    auto wake = [ntp] {
        logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp stopping time thread");
        std::lock_guard<std::mutex> lock(ntp->wait_lock);
        ntp->wait_cond.notify_all();
        // A receive waiting for the sender's reply ends now rather than at its time-out:
        // shutting down the reading side of a UDP socket wakes its reader, and every later
        // receive returns at once.
        if (ntp->session) ::shutdown(ntp->session->socket, SHUT_RD);
    };
    // The socket is closed only in this later step, after wake has ended both the pause and any
    // blocked receive.
    auto close_socket = [ntp] {
        kernel_timestamp_session_destroy(ntp->session);
        ntp->session = nullptr;
        logger_log(ntp->logger, LOGGER_DEBUG, "raop_ntp stopped time thread");
    };
    session_thread_stop(ntp->worker, wake, close_socket);
}

void raop_ntp_destroy(raop_ntp_s* ntp)
{
    if (!ntp) return;
    raop_ntp_stop(ntp);
    delete ntp;
}

unsigned short raop_ntp_get_port(raop_ntp_s* ntp)
{
    return ntp->local_port;
}

int raop_ntp_global_init()
{
    // Fails, returning 0, when the monotonic clock's resolution cannot be read.
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 0;
    counter_frequency.store(static_cast<int64_t>(NS_PER_SECOND));
    return 1;
}

int ntp_global_init()
{
    return raop_ntp_global_init();
}

// Both values are copied under sync_lock, so a caller never gets an offset and a delay from
// different estimates.
void raop_ntp_get_sync_params(raop_ntp_s* ntp, int64_t* offset_ns, double* delay_s)
{
    if (!ntp) return;
    std::lock_guard<std::mutex> lock(ntp->sync_lock);
    if (offset_ns) *offset_ns = ntp->sync_offset;
    if (delay_s) *delay_s = ntp->sync_delay;
}

uint64_t raop_ntp_get_local_time()
{
    return utils_realtime_ns();
}

uint64_t raop_ntp_local_timestamp()
{
    uint64_t ns = raop_ntp_get_local_time();
    // Same conversion as for t4: the seconds, plus the 1900 to 1970 shift, go in the high 32 bits,
    // and the nanosecond remainder is scaled to a 2^32 fraction.
    return (((ns / NS_PER_SECOND) + SECONDS_1900_TO_1970) << 32) + (((ns % NS_PER_SECOND) << 32) / NS_PER_SECOND);
}

uint64_t raop_ntp_get_remote_time(raop_ntp_s* ntp)
{
    uint64_t now = raop_ntp_get_local_time();
    std::lock_guard<std::mutex> lock(ntp->sync_lock);
    // The offset is cast to unsigned and added with wrap-around, so a negative offset subtracts
    // correctly.
    return ntp->sync_valid ? now + static_cast<uint64_t>(ntp->sync_offset) : 0;
}

uint64_t raop_ntp_convert_remote_time(raop_ntp_s* ntp, uint64_t remote_ns)
{
    std::lock_guard<std::mutex> lock(ntp->sync_lock);
    return ntp->sync_valid ? remote_ns - static_cast<uint64_t>(ntp->sync_offset) : 0;
}

uint64_t raop_ntp_convert_local_time(raop_ntp_s* ntp, uint64_t local_ns)
{
    std::lock_guard<std::mutex> lock(ntp->sync_lock);
    return ntp->sync_valid ? local_ns + static_cast<uint64_t>(ntp->sync_offset) : 0;
}

uint64_t raop_ntp_timestamp_to_ns(uint64_t ntp_timestamp, int time_protocol)
{
    // Example: 0x0000000280000000 is 2 s plus a half fraction, giving 2500000000 ns. Only
    // time_protocol 0 also removes the 1900 to 1970 shift from the seconds.
    uint64_t seconds = ntp_timestamp >> 32;
    uint64_t fraction = ntp_timestamp & 0xffffffffULL;
    if (time_protocol == 0) seconds -= SECONDS_1900_TO_1970;
    return seconds * NS_PER_SECOND + ((fraction * NS_PER_SECOND) >> 32);
}

uint64_t raop_ntp_timestamp_to_nano_seconds(raop_ntp_s* ntp, uint64_t ntp_timestamp)
{
    return raop_ntp_timestamp_to_ns(ntp_timestamp, ntp->time_protocol);
}

uint64_t raop_ntp_adjust_remote_timestamp_offset(raop_ntp_s* ntp, uint64_t timestamp, int shift)
{
    // The first timestamp seen sets fixed_offset to the local NTP time minus that timestamp. Every
    // later timestamp is shifted by the same constant, so the sender's clock appears to start at
    // the local time of that first call.
    if (shift & 0xff) timestamp -= RAOP_NTP_EPOCH_SHIFT;
    std::lock_guard<std::mutex> lock(ntp->sync_lock);
    if (!ntp->fixed_offset_set) {
        ntp->fixed_offset = raop_ntp_local_timestamp() - timestamp;
        ntp->fixed_offset_set = true;
        logger_log(ntp->logger, LOGGER_DEBUG, "set fixed client NTP offset: %21lld",
                   static_cast<long long>(ntp->fixed_offset));
    }
    return timestamp + ntp->fixed_offset;
}

void raop_ntp_set_video_arrival_offset(raop_ntp_s* ntp, const int64_t* offset)
{
    ntp->video_arrival_offset.store(*offset);
}

int64_t raop_ntp_get_video_arrival_offset(raop_ntp_s* ntp)
{
    return ntp->video_arrival_offset.load();
}

double ntp_diff_to_seconds(uint64_t a, uint64_t b)
{
    // The wrapped difference is read as signed 32.32 seconds: a - b = 0x80000000 gives 0.5, and b
    // later than a gives a negative result.
    return static_cast<double>(static_cast<int64_t>(a - b)) / 4294967296.0;
}

void raop_ntp_reset_samples(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT])
{
    // Every slot gets the same initial value, with UNSET_INTERVAL in the interval fields so that
    // raop_ntp_filter skips slots not yet measured.
    for (int i = 0; i < RAOP_NTP_SAMPLE_COUNT; ++i)
        samples[i] = raop_ntp_sample_t{0, UNSET_INTERVAL, UNSET_INTERVAL, 0.0, 0, 0};
}

int raop_ntp_record_reply(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT], int* sample_index, uint64_t origin,
                          uint64_t t2, uint64_t t3, uint64_t t4)
{
    int x = *sample_index;
    bool matched = false;
    // The search starts at the current slot and wraps around the ring. A matched t1 is cleared, so
    // a repeated reply cannot match it again.
    for (int i = 0; i < RAOP_NTP_SAMPLE_COUNT; ++i) {
        raop_ntp_sample_t& entry = samples[(x + i) % RAOP_NTP_SAMPLE_COUNT];
        if (entry.t1 != 0 && entry.t1 == origin) {
            entry.t1 = 0;
            matched = true;
            break;
        }
    }
    // A t3 already held by any slot is rejected as a duplicate before anything is stored.
    for (int i = 0; i < RAOP_NTP_SAMPLE_COUNT; ++i) {
        if (samples[i].t3 == t3) return -1;
    }
    samples[x].t3 = t3;
    if (!matched) return 0;
    raop_ntp_sample_t& sample = samples[x];
    // Example in seconds: t1 = 0, t2 = 1.010, t3 = 1.011 and t4 = 0.020 give a round trip of 0.020
    // and a delay of 0.019. The offset is ((t3 - t4) + (t2 - t1)) / 2 = 1.0005. The delay is never
    // below 1 ms, and dispersion is 2 ms plus 15 ppm of the round trip.
    double round_trip = ntp_diff_to_seconds(t4, origin);
    double sender_time = ntp_diff_to_seconds(t3, t2);
    sample.t4 = t4;
    sample.offset = (ntp_diff_to_seconds(t3, t4) + ntp_diff_to_seconds(t2, origin)) / 2.0;
    sample.dispersion = round_trip * 1.5e-5 + 0.002;
    sample.delay = std::max(0.001, round_trip - sender_time);
    *sample_index = (x + 1) % RAOP_NTP_SAMPLE_COUNT;
    return 1;
}

bool raop_ntp_filter(raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT], uint64_t t4, bool have_previous,
                     double previous_offset, raop_ntp_estimate_t* estimate)
{
    const raop_ntp_sample_t* candidates[RAOP_NTP_SAMPLE_COUNT];
    int count = 0;
    // Each usable slot's dispersion grows by 15 ppm of the time since its t4. A slot whose
    // dispersion reaches 16 s is capped there and left out.
    for (int i = 0; i < RAOP_NTP_SAMPLE_COUNT; ++i) {
        raop_ntp_sample_t& entry = samples[i];
        if (entry.delay == UNSET_INTERVAL || entry.t4 == 0) continue;
        entry.dispersion += 1.5e-5 * ntp_diff_to_seconds(t4, entry.t4);
        if (entry.dispersion >= UNSET_INTERVAL) {
            entry.dispersion = UNSET_INTERVAL;
            continue;
        }
        candidates[count++] = &entry;
    }
    if (count == 0) return false;
    // The stable sort keeps slot order among equal delays, so the earliest such slot wins.
    std::stable_sort(candidates, candidates + count,
                     [](const raop_ntp_sample_t* a, const raop_ntp_sample_t* b) { return a->delay < b->delay; });
    const raop_ntp_sample_t* best = candidates[0];
    estimate->delay = best->delay;
    // The sample counts as synced when half its delay plus half its dispersion is at most 1.5 s.
    // Once synced and with an earlier estimate, the offset moves only 5% toward the new sample:
    // previous 1.000 and best 1.020 give 1.001.
    estimate->root_distance = best->delay / 2.0 + best->dispersion / 2.0;
    estimate->synced = estimate->root_distance <= 1.5;
    estimate->offset = best->offset;
    if (estimate->synced && have_previous) estimate->offset = 0.05 * best->offset + 0.95 * previous_offset;
    return true;
}
