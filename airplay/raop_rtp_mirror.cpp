/*
 * Receives the screen-mirroring video stream over TCP on a thread of its own: it listens on a
 * port, accepts only the session's sender, reads each packet as a fixed-size header and a payload,
 * and hands decrypted video frames with their times to the host. raop_rtp_mirror_init fixes the
 * sender's address and the decryption buffer, raop_rtp_mirror_init_aes derives the key while no
 * thread runs, and raop_rtp_mirror_start opens the listening socket and starts the thread, which
 * stop or destroy end. The thread keeps its per-connection progress in a heap mirror_state_t,
 * while raop_rtp_mirror_t holds what outlives one run: callbacks, clock link, key buffer and time
 * limits. Codec packets record parameter sets that are prepended to the next video frame with the
 * same timestamp, and pause, resume, codec refusal and fatal errors reach the host through its
 * callbacks.
 */
#include "airplay/raop_rtp_mirror.h"

#include "airplay/byteutils.h"
#include "airplay/logger.h"
#include "airplay/mirror_buffer.h"
#include "airplay/mirror_packet.h"
#include "airplay/netutils.h"
#include "airplay/raop.h"
#include "airplay/raop_ntp.h"
#include "airplay/session_thread.h"
#include "airplay/utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
constexpr int WAIT_MS = 5;
constexpr int RECEIVE_TIMEOUT_MS = 50;

}  // namespace

// Lives from init to destroy and is shared by the caller's threads and the stream thread; each
// start fills the listening socket and port, and stop closes the listening socket.
struct raop_rtp_mirror_t {
    logger_t* logger = nullptr;
    // A copy of the caller's table, so the caller's struct need not outlive this object.
    raop_host_callbacks_t callbacks{};
    raop_ntp_s* ntp = nullptr;
    mirror_buffer_t* buffer = nullptr;
    // The sender's address as parsed at init; accept_client compares every incoming peer with it.
    sockaddr_storage remote_address{};
    int remote_length = 0;
    session_thread_t worker;
    net_socket_t listen_socket = NET_INVALID_SOCKET;
    unsigned short port = 0;
    bool show_client_fps_data = false;
    // Three limits of 15, 60 and 5 seconds in nanoseconds until raop_rtp_mirror_set_timeouts
    // replaces them; timed_out reads them on each pass of the loop.
    raop_mirror_timeouts_t timeouts{15 * NS_PER_SECOND, 60 * NS_PER_SECOND, 5 * NS_PER_SECOND};
};

namespace {

// What one run of the thread knows about the stream.
struct mirror_state_t {
    // The accepted client; while it is invalid the thread polls the listening socket instead.
    net_socket_t socket = NET_INVALID_SOCKET;
    // 0 until the first codec packet, then 1 for H.264 or 2 for H.265; a later codec packet of the
    // other kind is refused.
    int codec_state = 0;
    bool h265 = false;
    // The host refused the codec: nothing of this stream reaches it any more.
    bool codec_refused = false;
    bool paused = false;
    // Parameter sets of the last codec packet, kept until the next video packet prepends or drops
    // them; parameter_sets_size 0 means none are pending.
    unsigned char parameter_sets[MIRROR_PARAMETER_SETS_MAX];
    int parameter_sets_size = 0;
    // Header timestamp of the codec packet the sets came from, matched against the next video
    // header.
    uint64_t parameter_sets_timestamp = 0;
    // Chooses the first-packet idle limit and, on the first dispatch, the video arrival offset.
    bool first_packet = true;
    uint64_t last_activity = 0;
    // Only reported at exit through connection_reset; setting it does not end the loop by itself.
    bool connection_reset = false;
    // Set to a message when the thread must end; at exit it is logged and makes the host reset
    // video.
    const char* fatal = nullptr;

    // header_read and payload_read count the bytes already received, so one packet can arrive over
    // many receives; payload is owned here and freed after dispatch or at exit.
    unsigned char header[MIRROR_HEADER_SIZE];
    int header_read = 0;
    unsigned char* payload = nullptr;
    uint32_t payload_size = 0;
    uint32_t payload_read = 0;
    // Monotonic time the packet's header reading began; timed_out uses it to limit how long a
    // partly read packet may take.
    uint64_t packet_start = 0;
};

// Writes header bytes 4 to 7 as four two-digit hex values with trailing spaces: 12 characters and
// a terminator fit the 16-byte buffer.
void header_hex(const unsigned char* header, char out[16])
{
    std::snprintf(out, 16, "%2.2x %2.2x %2.2x %2.2x ", header[4], header[5], header[6], header[7]);
}

// Logs a streaming performance packet; the payload itself is printed by mirror_streaming_info_log,
// which also gets the fps flag.
void handle_streaming_info(raop_rtp_mirror_t* mirror, mirror_state_t& s, const mirror_header_t& h)
{
    char hex[16];
    header_hex(s.header, hex);
    logger_log(mirror->logger, LOGGER_DEBUG,
               "\nReceived video streaming performance info packet from client: payload_size %d header %s ts_raw = "
               "%llu",
               static_cast<int>(h.payload_size), hex, static_cast<unsigned long long>(h.timestamp));
    mirror_streaming_info_log(mirror->logger, mirror->show_client_fps_data, s.payload, h.payload_size);
}

// The dump string from utils_data_to_string is owned here and freed even when it is null.
void log_dump(logger_t* logger, const char* format, const unsigned char* data, int length)
{
    char* dump = utils_data_to_string(data, length, 16);
    if (dump) logger_log(logger, LOGGER_INFO, format, dump);
    std::free(dump);
}

// The pieces of an H.264 codec packet whose parameter sets were taken (they fit the payload).
void log_h264_codec_packet(logger_t* logger, const unsigned char* payload, int size, const unsigned char* sets,
                           int sets_size)
{
    // Layout read here: a big-endian SPS length at offset 6, the SPS from offset 8, a big-endian
    // PPS length at sps + 9 and the PPS from sps + 11. With sps = 20 the PPS length sits in bytes
    // 29 and 30 and the PPS starts at 31.
    int sps = byteutils_get_short_be(payload, 6);
    int pps = byteutils_get_short_be(payload, sps + 9);
    log_dump(logger, "raop_rtp_mirror h264 SPS+PPS header:\n%s", sets, sets_size);
    logger_log(logger, LOGGER_INFO, "raop_rtp_mirror SPS NAL size = %d", sps);
    log_dump(logger, "raop_rtp_mirror h264 Sequence Parameter Set:\n%s", payload + 8, sps);
    logger_log(logger, LOGGER_INFO, "raop_rtp_mirror PPS NAL size = %d", pps);
    log_dump(logger, "raop_rtp_mirror h264 Picture Parameter Set:\n%s", payload + sps + 11, pps);
    // Bytes after both sets; size 50, sps 20 and pps 4 leave 15 bytes to dump.
    int remainder = size - sps - pps - 11;
    if (remainder > 0) {
        logger_log(logger, LOGGER_INFO, "remainder size = %d", remainder);
        log_dump(logger, "remainder of SPS+PPS packet:\n%s", payload + sps + pps + 11, remainder);
    }
}

// Handles a codec packet: pause and resume signals, the first codec report to the host,
// codec-change checks, and extraction of parameter sets for the next video frame.
void handle_codec(raop_rtp_mirror_t* mirror, mirror_state_t& s, const mirror_header_t& h)
{
    logger_t* logger = mirror->logger;
    char hex[16];
    header_hex(s.header, hex);
    // The 64-bit timestamp is printed as seconds, high 32 bits whole and low 32 bits as a fraction
    // of 2^32, so 0x0000000280000000 prints 2.500000.
    logger_log(
        logger, LOGGER_DEBUG,
        "\nReceived unencrypted codec packet from client: payload_size %d header %s ts_client = %8.6f",
        static_cast<int>(h.payload_size), hex,
        static_cast<double>(h.timestamp >> 32) + static_cast<double>(h.timestamp & 0xffffffffULL) / 4294967296.0);
    // Bit 0x08 is masked off before comparing, so 0x5e also counts as 0x56 and 0x1e as 0x16.
    uint8_t option = h.option & static_cast<uint8_t>(~0x08);
    if (option == 0x56) {
        logger_log(logger, LOGGER_DEBUG, "This packet indicates video stream is stopping");
        // The paused flag gives the host one pause per stop, and a resume only after a pause.
        if (!s.paused) {
            mirror->callbacks.mirror_paused(mirror->callbacks.host);
            s.paused = true;
        }
    } else if (option == 0x16 && s.paused) {
        mirror->callbacks.mirror_resumed(mirror->callbacks.host);
        s.paused = false;
    }
    logger_log(
        logger, LOGGER_DEBUG,
        "raop_rtp_mirror width_source = %f height_source = %f x_offset = %f y_offset = %f width = %f height = %f",
        h.source_width, h.source_height, h.x_offset, h.y_offset, h.width, h.height);
    if (h.width_data != h.width || h.height_data != h.height)
        logger_log(logger, LOGGER_DEBUG,
                   "raop_rtp_mirror: Unexpected : data  %f, %f != width_source = %f, height_source = %f", h.width_data,
                   h.height_data, h.width, h.height);
    // An empty codec payload ends the thread through s.fatal.
    if (h.payload_size == 0) {
        s.fatal = "raop_rtp_mirror: received codec packet without payload";
        return;
    }
    int size = static_cast<int>(h.payload_size);
    // Sets from an earlier codec packet are discarded first, so every early return below leaves
    // none to prepend.
    s.parameter_sets_size = 0;
    bool h265 = mirror_codec_is_h265(s.payload, size);
    int codec = h265 ? 2 : 1;
    // Only the first codec packet is reported to the host; codec_state records the kind even when
    // the host refuses it, so later packets are compared against it.
    if (s.codec_state == 0) {
        s.h265 = h265;
        int result = mirror->callbacks.codec_report(mirror->callbacks.host, h265 ? VIDEO_CODEC_H265 : VIDEO_CODEC_H264,
                                                    mirror_dimension(h.source_width), mirror_dimension(h.source_height),
                                                    mirror_dimension(h.x_offset), mirror_dimension(h.y_offset),
                                                    mirror_dimension(h.width), mirror_dimension(h.height));
        s.codec_state = codec;
        // A negative result marks the stream refused: frames are still decrypted to keep the key
        // stream in step but never handed over, and the connection reset is reported at exit.
        if (result < 0) {
            logger_log(logger, LOGGER_ERR,
                       h265 ? "failed to set video codec as H265 " : "failed to set video codec as H264 ");
            s.connection_reset = true;
            s.codec_refused = true;
        }
    } else if (s.codec_state != codec) {
        logger_log(logger, LOGGER_ERR,
                   h265 ? "invalid video codec change to H265: codec was set previously"
                        : "invalid codec change to H264: codec was set previously");
        s.connection_reset = true;
        return;
    }
    // A refused stream or a payload under 8 bytes gets no parameter sets; bytes 6 and 7 hold the
    // H.264 SPS length.
    if (s.codec_refused || size < 8) return;
    s.parameter_sets_size = h265 ? mirror_codec_parameter_sets_h265(s.payload, size, s.parameter_sets)
                                 : mirror_codec_parameter_sets_h264(s.payload, size, s.parameter_sets);
    // Diagnostic only: when no sets were taken, the SPS length shows whether it overran the
    // payload; size 30 with sps 25 logs remainder -5.
    if (!h265 && s.parameter_sets_size == 0 && size >= 8) {
        int sps = (s.payload[6] << 8) | s.payload[7];
        int remainder = size - sps - 10;
        if (remainder < 0) logger_log(logger, LOGGER_ERR, " pps_sps error: packet remainder size = %d < 0", remainder);
    }
    // log_h264_codec_packet reads lengths straight from the payload, so it runs only after sets
    // were actually taken.
    if (s.parameter_sets_size > 0 && logger_get_level(logger) > LOGGER_INFO) {
        logger_log(logger, LOGGER_INFO, "raop_rtp_mirror: SPS+PPS header size = %d", s.parameter_sets_size);
        if (!h265) log_h264_codec_packet(logger, s.payload, size, s.parameter_sets, s.parameter_sets_size);
    }
    // Recorded so handle_video can drop the sets if the next video packet carries another
    // timestamp.
    s.parameter_sets_timestamp = h.timestamp;
}

// Decrypts one video payload into a new buffer after any pending parameter sets, converts its NAL
// units in place, and hands the frame to the host with its remote and local times.
void handle_video(raop_rtp_mirror_t* mirror, mirror_state_t& s, const mirror_header_t& h, uint64_t ntp_time_remote,
                  uint64_t complete_ns)
{
    logger_t* logger = mirror->logger;
    // Local time is derived from the remote presentation time through the NTP clock link; when it
    // is 0 the logged latency is 0.
    uint64_t ntp_time_local = raop_ntp_convert_remote_time(mirror->ntp, ntp_time_remote);
    if (logger_get_level(logger) > LOGGER_DEBUG) {
        uint64_t now = raop_ntp_get_local_time();
        double latency = ntp_time_local ? (static_cast<double>(now) - static_cast<double>(ntp_time_local)) / 1e9 : 0.0;
        logger_log(logger, LOGGER_DEBUG,
                   "raop_rtp video: now = %8.6f, ntp = %8.6f, latency = %9.6f, ts = %8.6f, %s %s, size: %d",
                   static_cast<double>(now) / 1e9, static_cast<double>(ntp_time_local) / 1e9, latency,
                   static_cast<double>(ntp_time_remote) / 1e9, s.h265 ? "h265" : "h264", "",
                   static_cast<int>(h.payload_size));
    }
    // Sets belong only to the frame that shares their timestamp; a mismatch drops them so they are
    // never prepended to another frame.
    if (s.parameter_sets_size > 0 && s.parameter_sets_timestamp != h.timestamp) {
        logger_log(logger, LOGGER_DEBUG,
                   "raop_rtp_mirror: prepended sps_pps timestamp does not match timestamp of video payload\n%llu\n%llu "
                   ", discarding",
                   static_cast<unsigned long long>(h.timestamp),
                   static_cast<unsigned long long>(s.parameter_sets_timestamp));
        s.parameter_sets_size = 0;
    }
    // An empty payload has no bytes to decrypt, so the key stream does not move.
    if (h.payload_size == 0) return;
    int prefix = s.parameter_sets_size;
    // Output layout: the prefix of parameter sets, then the decrypted payload; 40 bytes of sets
    // and a 1000-byte payload give a 1040-byte frame.
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(prefix) + h.payload_size));
    if (!out) {
        s.fatal = "raop_rtp_mirror: Memory allocation failed (payload_out)";
        return;
    }
    std::memcpy(out, s.parameter_sets, static_cast<size_t>(prefix));
    int size = static_cast<int>(h.payload_size);
    // The key stream runs on over every video payload, delivered or not.
    if (mirror_buffer_decrypt(mirror->buffer, s.payload, out + prefix, size) != 0) {
        std::free(out);
        s.fatal = "raop_rtp_mirror: video decryption failed";
        return;
    }
    // Rewrites the decrypted NAL units in place and returns their count, or a negative value for
    // invalid data; the length stays size.
    int count = mirror_nal_to_annexb(logger, out + prefix, size, s.h265);
    // Invalid data and refused streams are dropped after decryption, and the pending sets go with
    // them.
    if (count < 0 || s.codec_refused) {
        if (count < 0) logger_log(logger, LOGGER_DEBUG, "nalu marked as invalid");
        std::free(out);
        s.parameter_sets_size = 0;
        return;
    }
    video_decode_struct frame{};
    frame.is_h265 = s.h265;
    // The prepended sets add 2 NAL units for H.264 and 3 for H.265, so 4 units with sets give 6
    // for H.264.
    frame.nal_count = count + (prefix > 0 ? (s.h265 ? 3 : 2) : 0);
    frame.data = out;
    frame.data_len = prefix + size;
    frame.ntp_time_local = ntp_time_local;
    frame.ntp_time_remote = ntp_time_remote;
    frame.packet_start_ns = s.packet_start;
    frame.packet_complete_ns = complete_ns;
    // Bytes still waiting on the socket at hand-over; a negative answer is reported as 0.
    int backlog = net_socket_bytes_available(s.socket);
    frame.socket_backlog = backlog > 0 ? static_cast<uint32_t>(backlog) : 0;
    frame.handover_ns = utils_monotonic_ns();
    // The buffer is freed right after this call, so the host must take what it needs during the
    // call.
    mirror->callbacks.video_output(mirror->callbacks.host, mirror->ntp, &frame);
    std::free(out);
    // Sets are prepended to at most one frame.
    s.parameter_sets_size = 0;
}

// Parses the finished header, converts its timestamp to nanoseconds on the sender's clock, and
// routes the packet by type.
void dispatch(raop_rtp_mirror_t* mirror, mirror_state_t& s, uint64_t complete_ns)
{
    mirror_header_t h{};
    mirror_header_parse(s.header, &h);
    uint64_t adjusted = raop_ntp_adjust_remote_timestamp_offset(mirror->ntp, h.timestamp, 1);
    uint64_t ntp_time_remote = raop_ntp_timestamp_to_nano_seconds(mirror->ntp, adjusted);
    // On the first packet of a run the offset between local now and the sender's time is stored as
    // signed, so a sender ahead of this host gives a negative offset.
    if (s.first_packet) {
        int64_t offset = static_cast<int64_t>(raop_ntp_get_local_time() - ntp_time_remote);
        raop_ntp_set_video_arrival_offset(mirror->ntp, &offset);
    }
    char hex[16];
    // Unknown types are only logged, and their payload is freed with the rest.
    switch (h.type) {
        case MIRROR_PACKET_VIDEO:
            handle_video(mirror, s, h, ntp_time_remote, complete_ns);
            break;
        case MIRROR_PACKET_CODEC:
            handle_codec(mirror, s, h);
            break;
        case MIRROR_PACKET_HEARTBEAT:
            header_hex(s.header, hex);
            logger_log(
                mirror->logger, LOGGER_DEBUG,
                "\nReceived old-protocol once-per-second packet from client: payload_size %d header %s ts_raw = %llu",
                static_cast<int>(h.payload_size), hex, static_cast<unsigned long long>(h.timestamp));
            break;
        case MIRROR_PACKET_STREAMING_INFO:
            handle_streaming_info(mirror, s, h);
            break;
        default:
            header_hex(s.header, hex);
            logger_log(mirror->logger, LOGGER_WARNING,
                       "\nReceived unexpected TCP packet from client, size %d, %s ts_raw = %llu",
                       static_cast<int>(h.payload_size), hex, static_cast<unsigned long long>(h.timestamp));
    }
}

// One receive into the header or payload. Returns the bytes read, 0 on a time-out, -1 when
// the thread must end.
int receive_some(raop_rtp_mirror_t* mirror, mirror_state_t& s, unsigned char* into, size_t wanted, bool header)
{
    // Each byte count goes to the optional bytes_received callback and refreshes last_activity,
    // from which the idle limit is measured.
    ssize_t got = ::recv(s.socket, into, wanted, 0);
    if (got > 0) {
        if (mirror->callbacks.bytes_received)
            mirror->callbacks.bytes_received(mirror->callbacks.host, static_cast<uint32_t>(got));
        s.last_activity = utils_monotonic_ns();
        return static_cast<int>(got);
    }
    // A return of 0 means the sender closed the stream, which always ends the thread; the header
    // case logs how far the header got.
    if (got == 0) {
        if (header)
            logger_log(mirror->logger, LOGGER_DEBUG,
                       "raop_rtp_mirror tcp socket was closed by client (recv returned 0); got %d bytes of 128 byte "
                       "header",
                       s.header_read);
        else
            logger_log(mirror->logger, LOGGER_ERR, "raop_rtp_mirror tcp socket was closed by client (recv returned 0)");
        return -1;
    }
    int error = net_error_from_errno(errno);
    // Time-outs of the receive limit and interrupted calls are not errors: the loop goes back to
    // check stop and time limits.
    if (error == NET_WOULD_BLOCK || error == NET_TIMED_OUT || error == NET_INTERRUPTED) return 0;
    logger_log(mirror->logger, LOGGER_ERR,
               header ? "raop_rtp_mirror error  in header recv: %d %s" : "raop_rtp_mirror error in recv: %d %s", error,
               net_error_string(error));
    // Only a reset connection is reported to the host at exit; other errors just end the thread.
    if (error == NET_CONNECTION_RESET) s.connection_reset = true;
    return -1;
}

// Accepts one connection from the listening socket; returns false only when the thread must end,
// while a refused peer leaves s.socket invalid so the loop keeps polling the listening socket.
bool accept_client(raop_rtp_mirror_t* mirror, mirror_state_t& s)
{
    logger_t* logger = mirror->logger;
    logger_log(logger, LOGGER_DEBUG, "raop_rtp_mirror accepting client");
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    net_socket_t client =
        ::accept4(mirror->listen_socket, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (client < 0) {
        int error = net_error_from_errno(errno);
        logger_log(logger, LOGGER_ERR, "raop_rtp_mirror error in accept %d %s", error, net_error_string(error));
        return false;
    }
    // The stream belongs to the session's own sender: anyone else is turned away, and the
    // wait for the sender goes on.
    if (!netutils_same_host(peer, mirror->remote_address)) {
        logger_log(logger, LOGGER_WARNING, "raop_rtp_mirror refused a stream connection from another host");
        net_socket_close(client);
        return true;
    }
    // s.socket is set before the options, so the thread's exit closes the client even when setting
    // the time-out fails.
    s.socket = client;
    // The 50 ms receive limit keeps a blocking recv from delaying the stop and time-limit checks
    // for longer than that.
    if (net_socket_set_receive_timeout(client, RECEIVE_TIMEOUT_MS) != 0) {
        int error = net_last_error();
        logger_log(logger, LOGGER_ERR, "raop_rtp_mirror could not set stream socket timeout %d %s", error,
                   net_error_string(error));
        return false;
    }
    // Keep-alive is best effort: failing to set it only warns.
    if (net_socket_set_keepalive(client, 60, 10, 6) != 0) {
        int error = net_last_error();
        logger_log(logger, LOGGER_WARNING, "raop_rtp_mirror could not set stream socket keepalive %d %s", error,
                   net_error_string(error));
    }
    return true;
}

// True when nothing arrived within the idle limit (the first-packet limit until a packet is done),
// or a started packet has outlasted the partial limit. header_read stays at the header size while
// the payload is read, so a half-read payload counts as partial; with a 5 s partial limit, a
// packet begun 6 s ago ends the thread even if bytes still trickle in.
bool timed_out(raop_rtp_mirror_t* mirror, const mirror_state_t& s)
{
    uint64_t now = utils_monotonic_ns();
    uint64_t idle_limit = s.first_packet ? mirror->timeouts.first_packet_ns : mirror->timeouts.idle_ns;
    bool partial = s.header_read > 0;
    return now - s.last_activity > idle_limit || (partial && now - s.packet_start > mirror->timeouts.partial_packet_ns);
}

// Reads on; returns false when the thread must end.
bool read_packet(raop_rtp_mirror_t* mirror, mirror_state_t& s)
{
    // The header is read first, in as many receives as it takes; the payload buffer is made once
    // it is complete.
    if (s.header_read < MIRROR_HEADER_SIZE) {
        // Renewed on every attempt until a first header byte arrives, so the partial limit counts
        // from about that byte.
        if (s.header_read == 0) s.packet_start = utils_monotonic_ns();
        int got = receive_some(mirror, s, s.header + s.header_read,
                               static_cast<size_t>(MIRROR_HEADER_SIZE - s.header_read), true);
        if (got < 0) return false;
        s.header_read += got;
        if (s.header_read < MIRROR_HEADER_SIZE) return true;
        // The payload size comes from the first 4 header bytes; a size above MIRROR_PAYLOAD_MAX
        // ends the thread without a fatal message.
        s.payload_size = byteutils_get_int(s.header, 0);
        if (s.payload_size > MIRROR_PAYLOAD_MAX) return false;
        // At least one byte is asked for, so a zero-size payload still gets a buffer and is not
        // taken for an allocation failure.
        s.payload = static_cast<unsigned char*>(std::malloc(s.payload_size ? s.payload_size : 1));
        if (!s.payload) {
            logger_log(mirror->logger, LOGGER_ERR, "raop_rtp_mirror: Memory allocation failed (payload_out)");
            return false;
        }
        s.payload_read = 0;
    }
    // A zero-size payload skips reading and goes straight to dispatch.
    if (s.payload_read < s.payload_size) {
        int got = receive_some(mirror, s, s.payload + s.payload_read, s.payload_size - s.payload_read, false);
        if (got < 0) return false;
        // A receive time-out mid-payload also ends the first-packet period, so the regular idle
        // limit applies from then on.
        if (got == 0) {
            s.first_packet = false;
            return true;
        }
        s.payload_read += static_cast<uint32_t>(got);
        if (s.payload_read < s.payload_size) return true;
    }
    // dispatch gets the time the last byte arrived, handed to the host as the packet's completion
    // time.
    dispatch(mirror, s, utils_monotonic_ns());
    std::free(s.payload);
    s.payload = nullptr;
    s.header_read = 0;
    s.first_packet = false;
    // A handler that set fatal ends the thread once the payload is released.
    return s.fatal == nullptr;
}

// Thread body: loops until stop, a time limit, a poll or accept error, or read_packet ends it,
// then closes the client, frees any partial payload and tells the host the stream stopped.
void mirror_thread(raop_rtp_mirror_t* mirror)
{
    logger_t* logger = mirror->logger;
    // The parameter-set store makes the state too large for a thread stack of any size.
    auto* state = new (std::nothrow) mirror_state_t();
    if (state) {
        mirror_state_t& s = *state;
        // The idle limit counts from the thread start until the first byte arrives.
        s.last_activity = utils_monotonic_ns();
        for (;;) {
            if (!session_thread_running(mirror->worker)) {
                logger_log(logger, LOGGER_INFO, "raop_rtp_mirror->running is no longer true");
                break;
            }
            if (timed_out(mirror, s)) {
                logger_log(logger, LOGGER_WARNING, "Mirror connection or packet timed out");
                break;
            }
            // One descriptor is watched: the listening socket until a client is accepted, then
            // only the client; 5 ms waits keep the stop check frequent.
            pollfd watched{s.socket != NET_INVALID_SOCKET ? s.socket : mirror->listen_socket, POLLIN, 0};
            int ready = ::poll(&watched, 1, WAIT_MS);
            // An interrupted poll retries without ending the thread.
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                int error = net_error_from_errno(errno);
                logger_log(logger, LOGGER_ERR, "raop_rtp_mirror error in select %d %s", error, net_error_string(error));
                break;
            }
            if (ready == 0) continue;
            if (s.socket == NET_INVALID_SOCKET) {
                if (!accept_client(mirror, s)) break;
                continue;
            }
            if (!read_packet(mirror, s)) break;
        }
    }
    bool reset = state && state->connection_reset;
    // A state that could not be allocated is treated as fatal, so the host still receives the
    // video reset.
    const char* fatal = state ? state->fatal : "raop_rtp_mirror: Memory allocation failed (thread state)";
    if (fatal) logger_log(logger, LOGGER_ERR, "%s", fatal);
    if (state) {
        if (state->socket != NET_INVALID_SOCKET) net_socket_close(state->socket);
        std::free(state->payload);
        delete state;
    }
    // After this the host learns, in order: the stream stopped, a connection reset if one was
    // flagged, then a video reset if the run ended fatally.
    session_thread_exited(mirror->worker);
    if (mirror->callbacks.mirror_running) mirror->callbacks.mirror_running(mirror->callbacks.host, false);
    logger_log(logger, LOGGER_DEBUG, "raop_rtp_mirror exiting TCP thread");
    if (reset && mirror->callbacks.connection_reset) mirror->callbacks.connection_reset(mirror->callbacks.host, 1);
    if (fatal) mirror->callbacks.video_reset(mirror->callbacks.host, RESET_TYPE_RTP_SHUTDOWN);
}

}  // namespace

// remote_addr_len picks the family, 4 for IPv4 and 16 for IPv6; any other length, an unparsable
// address or a failed key buffer returns nullptr with nothing left allocated.
raop_rtp_mirror_t* raop_rtp_mirror_init(logger_t* logger, const raop_host_callbacks_t* callbacks, raop_ntp_s* ntp,
                                        const char* remote, int remote_addr_len, const unsigned char* aes_key)
{
    if (remote_addr_len != 4 && remote_addr_len != 16) return nullptr;
    auto* mirror = new (std::nothrow) raop_rtp_mirror_t();
    if (!mirror) return nullptr;
    mirror->logger = logger;
    mirror->callbacks = *callbacks;
    mirror->ntp = ntp;
    int family = remote_addr_len == 4 ? AF_INET : AF_INET6;
    mirror->remote_length =
        netutils_parse_address(family, remote, &mirror->remote_address, sizeof mirror->remote_address);
    // A negative parse result skips the buffer, so the check below also covers a bad address.
    mirror->buffer = mirror->remote_length < 0 ? nullptr : mirror_buffer_init(logger, aes_key);
    if (!mirror->buffer) {
        delete mirror;
        return nullptr;
    }
    logger_log(logger, LOGGER_DEBUG, "raop_rtp_mirror parse remote ip = %s", remote);
    return mirror;
}

void raop_rtp_mirror_init_aes(raop_rtp_mirror_t* mirror, const uint64_t* stream_connection_id)
{
    // The thread decrypts with the key state for as long as it exists: a repeated mirror
    // SETUP on a running stream would free that state under it. The stream keeps its key;
    // a new one is derived once a stop has joined the thread.
    std::lock_guard<std::mutex> stop(mirror->worker.stop_lock);
    {
        std::lock_guard<std::mutex> lock(mirror->worker.run_lock);
        if (!mirror->worker.joined) {
            logger_log(mirror->logger, LOGGER_WARNING, "raop_rtp_mirror: the running stream keeps its video key");
            return;
        }
    }
    // Reached only with no thread running; a failure is logged and the call returns normally.
    if (mirror_buffer_init_aes(mirror->buffer, stream_connection_id) != 0)
        logger_log(mirror->logger, LOGGER_ERR, "raop_rtp_mirror: could not derive the video key");
}

// A null object or null timeouts change nothing; the running loop reads new limits on its next
// pass.
void raop_rtp_mirror_set_timeouts(raop_rtp_mirror_t* mirror, const raop_mirror_timeouts_t* timeouts)
{
    if (mirror && timeouts) mirror->timeouts = *timeouts;
}

// Starts the thread through session_thread_start with three steps: open the listening socket, run
// mirror_thread, and a release step that closes the socket and zeroes the caller's port.
// mirror_data_lport is in and out: the port asked for goes in and the port bound comes back.
void raop_rtp_mirror_start(raop_rtp_mirror_t* mirror, unsigned short* mirror_data_lport, bool show_client_fps_data)
{
    logger_log(mirror->logger, LOGGER_INFO, "raop_rtp_mirror starting mirroring");
    // The flag is stored only when idle: a running thread reads it.
    auto listen_on_port = [mirror, mirror_data_lport, show_client_fps_data] {
        mirror->show_client_fps_data = show_client_fps_data;
        unsigned short port = *mirror_data_lport;
        bool ipv6 = mirror->remote_address.ss_family == AF_INET6;
        // Binds in the sender's family, IPv6 or IPv4, and writes the bound port into port.
        net_socket_t socket = netutils_init_socket(&port, ipv6, 0);
        // A backlog of 1: only the session's sender is expected.
        if (socket != NET_INVALID_SOCKET && ::listen(socket, 1) != 0) {
            net_socket_close(socket);
            socket = NET_INVALID_SOCKET;
        }
        if (socket == NET_INVALID_SOCKET) {
            logger_log(mirror->logger, LOGGER_ERR, "raop_rtp_mirror initializing socket failed");
            return false;
        }
        logger_log(mirror->logger, LOGGER_DEBUG, "raop_rtp_mirror local data port socket %d port TCP %d", socket, port);
        mirror->listen_socket = socket;
        mirror->port = port;
        *mirror_data_lport = port;
        // The host hears the stream is running only once the socket is listening.
        if (mirror->callbacks.mirror_running) mirror->callbacks.mirror_running(mirror->callbacks.host, true);
        return true;
    };
    auto release = [mirror, mirror_data_lport] {
        net_socket_close(mirror->listen_socket);
        mirror->listen_socket = NET_INVALID_SOCKET;
        *mirror_data_lport = 0;
    };
    session_thread_start(
        mirror->worker, listen_on_port, [mirror] { mirror_thread(mirror); }, release);
}

bool raop_rtp_mirror_is_running(raop_rtp_mirror_t* mirror)
{
    return session_thread_running(mirror->worker);
}

void raop_rtp_mirror_stop(raop_rtp_mirror_t* mirror)
{
    if (!mirror) return;
    // The thread notices within one 5 ms wait or one 50 ms receive time-out.
    session_thread_stop(
        mirror->worker, [] {},
        [mirror] {
            if (mirror->listen_socket != NET_INVALID_SOCKET) net_socket_close(mirror->listen_socket);
            mirror->listen_socket = NET_INVALID_SOCKET;
        });
}

void raop_rtp_mirror_destroy(raop_rtp_mirror_t* mirror)
{
    if (!mirror) return;
    // The thread is stopped before the key buffer it decrypts with is destroyed.
    raop_rtp_mirror_stop(mirror);
    mirror_buffer_destroy(mirror->buffer);
    delete mirror;
}
