/*
 * Receives the audio of one connection. A worker thread polls a control socket and a data socket,
 * stores data datagrams in the ring and hands whatever the ring releases to the host, stamped with
 * remote and local presentation times. Those times come from an anchor pair, an RTP timestamp and
 * its time in ns. Sync packets on the control channel set the anchor, and so does the video
 * arrival offset for AAC_ELD audio that has no anchor yet. RTSP handlers on other threads post
 * values into a pending record under the worker's run lock, and the thread delivers them at the
 * start of each poll cycle. raop_rtp_init comes first, then raop_rtp_start_audio opens the sockets
 * and starts the thread, and raop_rtp_stop or raop_rtp_destroy ends it.
 */
#include "airplay/raop_rtp.h"

#include "airplay/byteutils.h"
#include "airplay/logger.h"
#include "airplay/netutils.h"
#include "airplay/raop.h"
#include "airplay/raop_buffer.h"
#include "airplay/raop_ntp.h"
#include "airplay/session_thread.h"
#include "airplay/utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <netinet/in.h>
#include <poll.h>

namespace {

// Sentinel for "no flush posted": deliver_pending calls audio_flush only when the posted value
// differs from it.
constexpr int NO_FLUSH = -42;
// Poll timeout. Even with no traffic, posted values reach the host and a cleared running flag is
// noticed within about this many milliseconds.
constexpr int WAIT_MS = 5;
// Added to the video-derived anchor in take_data, so AAC_ELD audio is timed 0.2 s after the video
// arrival it is based on.
constexpr uint64_t AUDIO_AFTER_VIDEO_NS = 200000000ULL;

// What the RTSP handlers post for the audio thread to hand to the host.
struct pending_t {
    // Meaningful only while volume_changed is set; a later post overwrites an undelivered one.
    float volume = 0.0f;
    bool volume_changed = false;
    // Holds the next sequence number given to raop_rtp_flush, or NO_FLUSH.
    int flush = NO_FLUSH;
    // Each optional is engaged only while a post awaits delivery; a new post replaces the old
    // bytes.
    std::optional<std::string> metadata;
    std::optional<std::string> coverart;
    std::optional<std::string> dacp_id;
    std::optional<std::string> active_remote;
    // Progress values, passed on only while progress_changed is set.
    uint32_t start = 0, current = 0, end = 0;
    bool progress_changed = false;
};

}  // namespace

// State of one audio session. The worker thread owns the sockets, ring and anchor; other threads
// touch only pending, and only under worker.run_lock.
struct raop_rtp_t {
    logger_t* logger = nullptr;
    raop_host_callbacks_t callbacks{};
    raop_ntp_s* ntp = nullptr;
    // Whole nanoseconds per sample from integer division, e.g. 44100 Hz gives 1000000000 / 44100 =
    // 22675, and 48000 Hz gives 20833; a rate of 0 gives 0.
    double ns_per_sample = 0.0;
    // Local time when the thread started; used only in log lines.
    uint64_t start_time = 0;
    // Anchor RTP timestamp; sync_ntp is its time in ns, and deliver_audio times every packet
    // relative to this pair.
    uint32_t sync_rtp = 0;
    uint64_t sync_ntp = 0;
    // Set by the first control sync or the video-derived anchor; until then packets are stored but
    // not delivered.
    bool synced = false;
    bool sync_logged = false;  // a control-channel sync has been seen
    // Created in raop_rtp_init and kept across stop, so it is freed only by raop_rtp_destroy.
    raop_buffer_t* buffer = nullptr;
    // Parsed sender address; datagrams from other hosts are dropped, and it seeds control_peer.
    sockaddr_storage remote_address{};
    socklen_t remote_length = 0;

    pending_t pending;

    session_thread_t worker;
    // Sender's announced control port; 0 means no control channel, so no resends are requested and
    // the ring is dequeued in its no-control mode.
    unsigned short control_rport = 0;
    net_socket_t control_socket = NET_INVALID_SOCKET;
    kernel_timestamp_session_t* data_session = nullptr;
    unsigned short control_lport = 0, data_lport = 0;
    // Resend requests go to the sender of this session only: its address, and the port of
    // its first control datagram (until then the control port it announced).
    sockaddr_storage control_peer{};
    socklen_t control_peer_length = 0;
    bool control_peer_seen = false;
    // Sequence field of outgoing resend requests; it grows with each request, sent or not, and
    // wraps at 65535.
    uint16_t resend_counter = 0;
    // Codec code: 2 is ALAC, 8 is AAC_ELD, as format_name reads it.
    unsigned char ct = 0;
};

namespace {

void set_port(sockaddr_storage& address, unsigned short port)
{
    // Any family other than AF_INET is written as IPv6.
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
}

// Takes what other threads posted, under the run lock; false when the thread must end.
bool take_pending(raop_rtp_t* rtp, pending_t& p)
{
    // The same lock guards pending and the running flag, so a stop and a post cannot interleave
    // with the take.
    std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
    if (!rtp->worker.running) return false;
    // A moved-from optional stays engaged. The reset below is what keeps an old post, as empty
    // strings and set flags, from being delivered again on every cycle.
    p = std::move(rtp->pending);
    rtp->pending = pending_t{};
    return true;
}

// Runs outside the run lock, so host callbacks cannot block the RTSP handlers that post. Any
// callback left null is skipped.
void deliver_pending(raop_rtp_t* rtp, pending_t& p)
{
    const raop_host_callbacks_t& cb = rtp->callbacks;
    if (p.volume_changed && cb.volume_changed) cb.volume_changed(cb.host, p.volume);
    if (p.flush != NO_FLUSH && cb.audio_flush) cb.audio_flush(cb.host);
    if (p.metadata && cb.metadata_received)
        cb.metadata_received(cb.host, p.metadata->data(), static_cast<int>(p.metadata->size()));
    if (p.coverart && cb.coverart_received)
        cb.coverart_received(cb.host, p.coverart->data(), static_cast<int>(p.coverart->size()));
    // The remote-control ids reach the host only when both were posted.
    if (p.dacp_id && p.active_remote && cb.remote_control_id)
        cb.remote_control_id(cb.host, p.dacp_id->c_str(), p.active_remote->c_str());
    if (p.progress_changed && cb.progress_received) cb.progress_received(cb.host, &p.start, &p.current, &p.end);
}

// Callback for raop_buffer_handle_resends. It asks the control peer for count packets starting at
// seqnum, all fields big-endian after a fixed two-byte header; for example seqnum 1000 with count
// 3 gives bytes 03 E8 00 03 at offsets 4 to 7. A send failure is only logged, and 0 is returned
// either way.
int resend_request(void* opaque, unsigned short seqnum, unsigned short count)
{
    auto* rtp = static_cast<raop_rtp_t*>(opaque);
    logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp got resend request %d %d", seqnum, count);
    unsigned char request[8] = {0x80, 0xD5};
    request[2] = static_cast<unsigned char>(rtp->resend_counter >> 8);
    request[3] = static_cast<unsigned char>(rtp->resend_counter);
    request[4] = static_cast<unsigned char>(seqnum >> 8);
    request[5] = static_cast<unsigned char>(seqnum);
    request[6] = static_cast<unsigned char>(count >> 8);
    request[7] = static_cast<unsigned char>(count);
    ssize_t sent = ::sendto(rtp->control_socket, request, sizeof request, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&rtp->control_peer), rtp->control_peer_length);
    if (sent < 0) logger_log(rtp->logger, LOGGER_WARNING, "raop_rtp resend failed: %d", net_error_from_errno(errno));
    ++rtp->resend_counter;
    return 0;
}

void log_packet(raop_rtp_t* rtp, const char* format, const unsigned char* data, int length, unsigned seqnum)
{
    // The hex dump is built only when the level is above INFO; the format takes length, seqnum and
    // dump in that order.
    if (logger_get_level(rtp->logger) <= LOGGER_INFO) return;
    char* dump = utils_data_to_string(data, length, 16);
    logger_log(rtp->logger, LOGGER_DEBUG, format, length, seqnum, dump ? dump : "");
    std::free(dump);
}

// A control datagram of the sender: a resent audio packet, a sync, or something only logged.
void take_control(raop_rtp_t* rtp, const unsigned char* packet, int length)
{
    // Type is the second byte without its top bit. Datagrams of 0 or 1 byte get -1, fall to the
    // logging branch and print as 0xff.
    int type = length > 1 ? packet[1] & 0x7f : -1;
    logger_log(rtp->logger, LOGGER_DEBUG, "\nraop_rtp type_c 0x%02x, packetlen = %d", type & 0xff, length);
    if (type == 0x56 && length > 7) {
        // A resent packet is wrapped behind 4 bytes; more than 11 inner bytes are needed to be
        // stored, e.g. length 16 stores 12 bytes, length 15 is only logged.
        int inner = length - 4;
        if (inner > 11) {
            logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp resent audio packet: seqnum=%u",
                       byteutils_get_short_be(packet + 4, 2));
            raop_buffer_enqueue(rtp->buffer, packet + 4, static_cast<unsigned short>(inner), 1);
        } else {
            log_packet(rtp, "Received empty resent audio packet length %d, seqnum=%u:\n%s", packet, length,
                       byteutils_get_short_be(packet, 2));
        }
    } else if (type == 0x54 && length > 19) {
        if (!rtp->synced) logger_log(rtp->logger, LOGGER_DEBUG, "first audio rtp sync");
        rtp->synced = true;
        // sync_logged, not synced, tells whether a control sync came before, since take_data may
        // have set synced from the video anchor; the first change is then logged as 0.
        bool first = !rtp->sync_logged;
        // The anchor expressed as ns at RTP time 0. Its change between syncs shows the clock
        // drift: 44100 samples one second apart with 22675 ns per sample gives 1e9 - 44100 * 22675
        // = 32500 ns.
        double offset_before = static_cast<double>(rtp->sync_ntp) - rtp->sync_rtp * rtp->ns_per_sample;
        // RTP timestamp at byte 4, and the sender's 64-bit NTP time at byte 8.
        rtp->sync_rtp = byteutils_get_int_be(packet, 4);
        uint64_t client = byteutils_get_long_be(packet, 8);
        uint64_t adjusted = raop_ntp_adjust_remote_timestamp_offset(rtp->ntp, client, 0);
        rtp->sync_ntp = raop_ntp_timestamp_to_nano_seconds(rtp->ntp, adjusted);
        rtp->sync_logged = true;
        if (logger_get_level(rtp->logger) > LOGGER_INFO) {
            double offset = static_cast<double>(rtp->sync_ntp) - rtp->sync_rtp * rtp->ns_per_sample;
            logger_log(
                rtp->logger, LOGGER_DEBUG,
                "raop_rtp sync: ntp = %8.6f, ntp_start_time %8.6f\nts_client = %8.6f sync_rtp=%u offset change = "
                "%8.6f\n%s",
                static_cast<double>(rtp->sync_ntp) / 1e9, static_cast<double>(rtp->start_time) / 1e9,
                static_cast<double>(raop_ntp_timestamp_to_nano_seconds(rtp->ntp, client)) / 1e9, rtp->sync_rtp,
                first ? 0.0 : (offset - offset_before) / 1e9, first ? "first sync" : "");
        }
    } else if (logger_get_level(rtp->logger) > LOGGER_INFO) {
        char* dump = utils_data_to_string(packet, length, 16);
        logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp unknown udp control packet\n%s", dump ? dump : "");
        std::free(dump);
    }
}

// False after a receive error: the data socket then waits for the next cycle.
bool handle_control(raop_rtp_t* rtp, unsigned char* packet)
{
    sockaddr_storage source{};
    socklen_t source_length = sizeof source;
    ssize_t received = ::recvfrom(rtp->control_socket, packet, RAOP_PACKET_MAX, 0, reinterpret_cast<sockaddr*>(&source),
                                  &source_length);
    if (received < 0) {
        int error = net_error_from_errno(errno);
        logger_log(rtp->logger, LOGGER_ERR, "raop_rtp error in recvfrom  %d %s", error, net_error_string(error));
        return false;
    }
    // A source that netutils_same_host does not match with remote_address is dropped, but the data
    // socket is still read this cycle.
    if (!netutils_same_host(source, rtp->remote_address)) {
        logger_log(rtp->logger, LOGGER_WARNING, "raop_rtp ignored a control packet from another host");
        return true;
    }
    // Only the first accepted control datagram sets the resend destination; later source ports are
    // ignored.
    if (!rtp->control_peer_seen) {
        rtp->control_peer = source;
        rtp->control_peer_length = source_length;
        rtp->control_peer_seen = true;
    }
    take_control(rtp, packet, static_cast<int>(received));
    return true;
}

const char* format_name(unsigned char ct)
{
    // Used only in log lines.
    return ct == 2 ? "ALAC" : ct == 8 ? "AAC_ELD" : "TYPE=?";
}

void deliver_audio(raop_rtp_t* rtp)
{
    // Drains everything the ring releases now; a null payload ends the drain until the next
    // datagram.
    for (;;) {
        unsigned int length = 0;
        uint32_t rtp_time = 0;
        unsigned short seqnum = 0;
        void* payload = raop_buffer_dequeue(rtp->buffer, &length, &rtp_time, &seqnum, rtp->control_rport == 0);
        if (!payload) return;
        // These are the placeholders take_data builds for header-only packets; they come back here
        // and are dropped instead of delivered.
        if (length == 4 && std::memcmp(payload, RAOP_SILENCE_MARKER, 4) == 0) {
            std::free(payload);
            continue;
        }
        // Wrapping 32-bit distance from the anchor read as signed. With sync_rtp 4294967000 and
        // rtp_time 200 it gives +496 samples, i.e. 496 * 22675 = 11246800 ns after sync_ntp;
        // timestamps up to 2^31 samples behind the anchor come out negative.
        int64_t samples = static_cast<int32_t>(rtp_time - rtp->sync_rtp);
        int64_t remote = static_cast<int64_t>(rtp->sync_ntp) + static_cast<int64_t>(samples * rtp->ns_per_sample);
        audio_decode_struct audio{};
        audio.data = static_cast<unsigned char*>(payload);
        audio.ct = rtp->ct;
        audio.data_len = static_cast<int>(length);
        // A time before 0 is clamped to 0, which also suppresses the latency figure in the log.
        audio.ntp_time_remote = remote > 0 ? static_cast<uint64_t>(remote) : 0;
        audio.ntp_time_local = raop_ntp_convert_remote_time(rtp->ntp, audio.ntp_time_remote);
        audio.rtp_time = rtp_time;
        audio.seqnum = seqnum;
        if (logger_get_level(rtp->logger) >= 8) {
            uint64_t now = raop_ntp_get_local_time();
            double latency = audio.ntp_time_local
                                 ? (static_cast<double>(now) - static_cast<double>(audio.ntp_time_local)) / 1e9
                                 : 0.0;
            logger_log(rtp->logger, LOGGER_DEBUG,
                       "raop_rtp audio: now = %8.6f, ntp = %8.6f, latency = %9.6f, ts = %8.6f, rtp_time=%u seqnum = "
                       "%5u %s %d",
                       static_cast<double>(now) / 1e9, static_cast<double>(audio.ntp_time_local) / 1e9, latency,
                       static_cast<double>(audio.ntp_time_remote) / 1e9, rtp_time, seqnum, format_name(rtp->ct),
                       audio.data_len);
        }
        // Called without a null check, so the host must supply audio_output. The payload is freed
        // right after, so the host must not keep the pointer.
        rtp->callbacks.audio_output(rtp->callbacks.host, rtp->ntp, &audio);
        std::free(payload);
    }
}

// A data datagram of the sender (a negative length: a receive error): stored in the ring,
// and what the ring then releases delivered.
void take_data(raop_rtp_t* rtp, const unsigned char* packet, int length)
{
    int64_t video_offset = 0;
    // The video offset is read only while no anchor exists.
    if (!rtp->synced) video_offset = raop_ntp_get_video_arrival_offset(rtp->ntp);
    // Negative lengths (receive errors) and short packets are dropped; only short ones are logged.
    if (length < RAOP_PACKET_MIN) {
        if (length >= 0 && logger_get_level(rtp->logger) >= LOGGER_DEBUG) {
            char* dump = utils_data_to_string(packet, length, 16);
            logger_log(rtp->logger, LOGGER_DEBUG, "Received short type_d = 0x%2x  packet with length %d:\n%s",
                       length > 1 ? packet[1] & 0x7f : 0, length, dump ? dump : "");
            std::free(dump);
        }
        return;
    }
    // Example: local time 10.000 s and a video offset of 0.050 s give sync_ntp = 10.000 - 0.050 +
    // 0.200 = 10.150 s for this packet's RTP timestamp.
    if (!rtp->synced && rtp->ct == 8 && video_offset != 0) {
        // Audio follows the mirrored video, 200 ms later.
        rtp->sync_ntp = raop_ntp_get_local_time() - static_cast<uint64_t>(video_offset) + AUDIO_AFTER_VIDEO_NS;
        rtp->sync_rtp = byteutils_get_int_be(packet, 4);
        rtp->synced = true;
    }
    // A header-only packet still takes its sequence place in the ring, with the silence marker as
    // payload.
    if (length == RAOP_PACKET_MIN) {
        unsigned char silent[RAOP_PACKET_MIN + 4];
        std::memcpy(silent, packet, RAOP_PACKET_MIN);
        std::memcpy(silent + RAOP_PACKET_MIN, RAOP_SILENCE_MARKER, 4);
        raop_buffer_enqueue(rtp->buffer, silent, sizeof silent, 1);
    } else if (!(rtp->ct == 2 && length == 44)) {
        raop_buffer_enqueue(rtp->buffer, packet, static_cast<unsigned short>(length), 1);
    }
    if (rtp->synced) deliver_audio(rtp);
    // Resends are requested only when a control channel was announced.
    if (rtp->control_rport != 0) raop_buffer_handle_resends(rtp->buffer, resend_request, rtp);
}

void handle_data(raop_rtp_t* rtp, unsigned char* packet)
{
    uint64_t received_ns = 0;
    sockaddr_storage source{};
    socklen_t source_length = sizeof source;
    // The receive stamp received_ns is taken but not used here.
    int length =
        kernel_timestamp_session_recv(rtp->data_session, packet, RAOP_PACKET_MAX, reinterpret_cast<sockaddr*>(&source),
                                      &source_length, nullptr, &received_ns);
    // Packets of any other host would take ring places and sequence numbers of the sender's.
    if (length >= 0 && !netutils_same_host(source, rtp->remote_address)) {
        logger_log(rtp->logger, LOGGER_WARNING, "raop_rtp ignored a data packet from another host");
        return;
    }
    take_data(rtp, packet, length);
}

void audio_thread(raop_rtp_t* rtp)
{
    rtp->start_time = raop_ntp_get_local_time();
    logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp start_time = %8.6f (raop_rtp audio)",
               static_cast<double>(rtp->start_time) / 1e9);
    // One receive buffer is shared by both sockets. If it cannot be allocated, the loop never runs
    // and the thread exits at once.
    auto* packet = static_cast<unsigned char*>(std::malloc(RAOP_PACKET_MAX));
    while (packet) {
        pending_t pending;
        // Ends the thread once the running flag is cleared under the run lock.
        if (!take_pending(rtp, pending)) break;
        deliver_pending(rtp, pending);
        pollfd watched[2] = {{rtp->control_socket, POLLIN, 0}, {rtp->data_session->socket, POLLIN, 0}};
        int ready = ::poll(watched, 2, WAIT_MS);
        // An interrupted poll just starts a new cycle; any other poll error ends the thread.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            int error = net_error_from_errno(errno);
            logger_log(rtp->logger, LOGGER_ERR, "raop_rtp error in select %d %s", error, net_error_string(error));
            break;
        }
        // The control socket is read first, and a failed control receive also skips the data
        // socket for this cycle.
        bool control_ok = !(watched[0].revents & POLLIN) || handle_control(rtp, packet);
        if (control_ok && (watched[1].revents & POLLIN)) handle_data(rtp, packet);
    }
    std::free(packet);
    // Called after the buffer is freed and before the final log line.
    session_thread_exited(rtp->worker);
    logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp exiting thread");
}

void close_sockets(raop_rtp_t* rtp)
{
    // Both handles are reset after closing, so later calls see them as closed.
    if (rtp->control_socket != NET_INVALID_SOCKET) net_socket_close(rtp->control_socket);
    rtp->control_socket = NET_INVALID_SOCKET;
    kernel_timestamp_session_destroy(rtp->data_session);
    rtp->data_session = nullptr;
}

}  // namespace

raop_rtp_t* raop_rtp_init(logger_t* logger, const raop_host_callbacks_t* callbacks, raop_ntp_s* ntp, const char* remote,
                          int remote_addr_len, const unsigned char* aes_key, const unsigned char* aes_iv)
{
    // Only 4-byte (IPv4) and 16-byte (IPv6) address lengths are accepted.
    if (remote_addr_len != 4 && remote_addr_len != 16) return nullptr;
    auto* rtp = new (std::nothrow) raop_rtp_t();
    if (!rtp) return nullptr;
    rtp->logger = logger;
    // The callback table is copied, so the caller's struct need not outlive the session.
    rtp->callbacks = *callbacks;
    rtp->ntp = ntp;
    int family = remote_addr_len == 4 ? AF_INET : AF_INET6;
    int length = netutils_parse_address(family, remote, &rtp->remote_address, sizeof rtp->remote_address);
    // The ring is created only when the address parsed; either failure frees the session and
    // returns null.
    rtp->buffer = length < 0 ? nullptr : raop_buffer_init(logger, aes_key, aes_iv);
    if (!rtp->buffer) {
        delete rtp;
        return nullptr;
    }
    rtp->remote_length = static_cast<socklen_t>(length);
    logger_log(logger, LOGGER_DEBUG, "raop_rtp parse remote ip = %s", remote);
    return rtp;
}

void raop_rtp_start_audio(raop_rtp_t* rtp, const unsigned short* control_rport, unsigned short* control_lport,
                          unsigned short* data_lport, const unsigned char* ct, const unsigned int* sample_rate)
{
    logger_log(rtp->logger, LOGGER_INFO, "raop_rtp starting audio");
    // Returns false to session_thread_start when a socket or the timestamp session cannot be made,
    // after closing what it had opened.
    auto open_sockets = [&] {
        rtp->ct = *ct;
        rtp->control_rport = *control_rport;
        // Integer division before conversion, e.g. 1000000000 / 48000 = 20833 rather than
        // 20833.33; a rate of 0 gives 0, so every packet would get the anchor time.
        rtp->ns_per_sample = *sample_rate ? static_cast<double>(1000000000U / *sample_rate) : 0.0;
        // Until the first control datagram arrives, resends go to the sender's address at its
        // announced control port.
        rtp->control_peer = rtp->remote_address;
        rtp->control_peer_length = rtp->remote_length;
        set_port(rtp->control_peer, rtp->control_rport);
        rtp->control_peer_seen = false;

        bool ipv6 = rtp->remote_address.ss_family == AF_INET6;
        // The caller's ports are the requests. On success they are replaced by the ports actually
        // bound, and release sets them to 0.
        unsigned short cport = *control_lport, dport = *data_lport;
        net_socket_t control = netutils_init_socket(&cport, ipv6, 1);
        // The data socket is tried only after the control socket opened.
        net_socket_t data = control == NET_INVALID_SOCKET ? NET_INVALID_SOCKET : netutils_init_socket(&dport, ipv6, 1);
        if (data == NET_INVALID_SOCKET) {
            if (control != NET_INVALID_SOCKET) net_socket_close(control);
            logger_log(rtp->logger, LOGGER_ERR, "raop_rtp initializing sockets failed");
            return false;
        }
        // On success the session takes ownership of the data socket.
        rtp->data_session = kernel_timestamp_session_create(rtp, data);
        if (!rtp->data_session) {
            net_socket_close(control);
            net_socket_close(data);
            logger_log(rtp->logger, LOGGER_ERR, "raop_rtp: Failed to allocate high-precision session context (dsock)");
            logger_log(rtp->logger, LOGGER_ERR, "raop_rtp initializing sockets failed");
            return false;
        }
        rtp->control_socket = control;
        rtp->control_lport = cport;
        rtp->data_lport = dport;
        logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp local control port socket %d port UDP %d", control, cport);
        logger_log(rtp->logger, LOGGER_DEBUG, "raop_rtp local data port    socket %d port UDP %d", data, dport);
        *control_lport = cport;
        *data_lport = dport;
        return true;
    };
    auto release = [&] {
        close_sockets(rtp);
        *control_lport = 0;
        *data_lport = 0;
    };
    session_thread_start(
        rtp->worker, open_sockets, [rtp] { audio_thread(rtp); }, release);
}

bool raop_rtp_is_running(raop_rtp_t* rtp)
{
    return session_thread_running(rtp->worker);
}

void raop_rtp_set_volume(raop_rtp_t* rtp, float volume)
{
    // Clamped to the range -144 to 0, e.g. 3.0 becomes 0 and -200 becomes -144; an undelivered
    // earlier volume is replaced.
    if (volume > 0.0f)
        volume = 0.0f;
    else if (volume < -144.0f)
        volume = -144.0f;
    std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
    rtp->pending.volume = volume;
    rtp->pending.volume_changed = true;
}

namespace {

// Posts a copy of the bytes in place of an earlier one; nothing when memory runs out.
void post_bytes(raop_rtp_t* rtp, std::optional<std::string> pending_t::*slot, const char* data, int length)
{
    // Empty or null data posts nothing and leaves any earlier post in place.
    if (length <= 0 || !data) return;
    try {
        // The copy is made before taking the lock, so the allocation does not hold up the audio
        // thread.
        std::string copy(data, static_cast<size_t>(length));
        std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
        rtp->pending.*slot = std::move(copy);
    } catch (const std::bad_alloc&) {
        logger_log(rtp->logger, LOGGER_WARNING, "raop_rtp: no memory for a posted value of %d bytes", length);
    }
}

}  // namespace

void raop_rtp_set_metadata(raop_rtp_t* rtp, const char* data, int length)
{
    post_bytes(rtp, &pending_t::metadata, data, length);
}

void raop_rtp_set_coverart(raop_rtp_t* rtp, const char* data, int length)
{
    post_bytes(rtp, &pending_t::coverart, data, length);
}

void raop_rtp_remote_control_id(raop_rtp_t* rtp, const char* dacp_id, const char* active_remote)
{
    // Nothing is posted if either id is null.
    if (!dacp_id || !active_remote) return;
    // Both ids are posted together: the host gets them only as a pair.
    try {
        std::string dacp(dacp_id), remote(active_remote);
        std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
        rtp->pending.dacp_id = std::move(dacp);
        rtp->pending.active_remote = std::move(remote);
    } catch (const std::bad_alloc&) {
        logger_log(rtp->logger, LOGGER_WARNING, "raop_rtp: no memory for the remote-control ids");
    }
}

// Only the latest progress triple posted before the next cycle reaches the host.
void raop_rtp_set_progress(raop_rtp_t* rtp, unsigned int start, unsigned int current, unsigned int end)
{
    std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
    rtp->pending.start = start;
    rtp->pending.current = current;
    rtp->pending.end = end;
    rtp->pending.progress_changed = true;
}

// The flush reaches the host as audio_flush on the next cycle; a second flush before then replaces
// the first.
void raop_rtp_flush(raop_rtp_t* rtp, int next_seq)
{
    std::lock_guard<std::mutex> lock(rtp->worker.run_lock);
    rtp->pending.flush = next_seq;
}

void raop_rtp_stop(raop_rtp_t* rtp)
{
    if (!rtp) return;
    // When stopping, the sockets are closed and the ring flushed.
    session_thread_stop(
        rtp->worker, [] {},
        [rtp] {
            close_sockets(rtp);
            raop_buffer_flush(rtp->buffer, -1);
        });
}

void raop_rtp_destroy(raop_rtp_t* rtp)
{
    if (!rtp) return;
    // Stopping comes first, so the ring is flushed before it is destroyed.
    raop_rtp_stop(rtp);
    raop_buffer_destroy(rtp->buffer);
    delete rtp;
}

// Feeds a control datagram straight in, without a receive and without the same-host check or
// control-peer capture.
void raop_rtp_take_control_packet(raop_rtp_t* rtp, const unsigned char* packet, int length)
{
    take_control(rtp, packet, length);
}

// Feeds a data datagram straight in, without a receive and without the same-host check.
void raop_rtp_take_data_packet(raop_rtp_t* rtp, const unsigned char* packet, int length)
{
    take_data(rtp, packet, length);
}
