// The audio stream: the ordered ring with its decryption and gaps, and the stream thread
// with synchronisation, resend requests and the values posted for the host.

#include "airplay/logger.h"
#include "airplay/raop_buffer.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp.h"
#include "tests/airplay/loopback_udp.h"
#include "tests/airplay/stream_host.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::string;

const unsigned char KEY[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const unsigned char IV[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                              0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

Bytes plain_payload(size_t size, int seed)
{
    Bytes out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 13 + static_cast<size_t>(seed));
    return out;
}

// Whole blocks encrypted with CBC from the IV; the partial tail stays clear.
Bytes encrypt_payload(const Bytes& plain)
{
    Bytes out = plain;
    size_t whole = plain.size() / 16 * 16;
    if (whole > 0) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, KEY, IV);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int length = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(whole));
        EVP_CIPHER_CTX_free(ctx);
    }
    return out;
}

Bytes rtp_packet(uint16_t seq, uint32_t timestamp, const Bytes& payload)
{
    Bytes header(12, '\0');
    header[0] = static_cast<char>(0x80);
    header[1] = 0x60;
    header[2] = static_cast<char>(seq >> 8);
    header[3] = static_cast<char>(seq);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
    return header + payload;
}

struct Ring {
    raop_buffer_t* buffer = raop_buffer_init(nullptr, KEY, IV);
    ~Ring() { raop_buffer_destroy(buffer); }
    int put(uint16_t seq, const Bytes& plain = plain_payload(20, 1))
    {
        Bytes packet = rtp_packet(seq, seq * 352u, encrypt_payload(plain));
        return raop_buffer_enqueue(buffer, reinterpret_cast<const unsigned char*>(packet.data()),
                                   static_cast<unsigned short>(packet.size()), 1);
    }
    // Sequence numbers taken out until the ring gives nothing (-1 for a skipped gap).
    std::vector<int> take(bool no_resend)
    {
        std::vector<int> out;
        for (int guard = 0; guard < 600; ++guard) {
            unsigned int length = 0;
            uint32_t timestamp = 0;
            unsigned short seq = 0;
            void* payload = raop_buffer_dequeue(buffer, &length, &timestamp, &seq, no_resend ? 1 : 0);
            if (!payload) break;
            out.push_back(seq);
            std::free(payload);
        }
        return out;
    }
};

struct Resend {
    int calls = 0;
    unsigned short first = 0, count = 0;
    static int record(void* context, unsigned short first, unsigned short count)
    {
        auto* self = static_cast<Resend*>(context);
        ++self->calls;
        self->first = first;
        self->count = count;
        return 0;
    }
};

TEST(AudioRing, GapWaitsForTheResentPacket)
{
    Ring ring;
    ASSERT_EQ(ring.put(10), 1);
    EXPECT_EQ(ring.take(false), std::vector<int>({10}));
    ASSERT_EQ(ring.put(12), 1);
    EXPECT_TRUE(ring.take(false).empty());
    Resend resend;
    raop_buffer_handle_resends(ring.buffer, Resend::record, &resend);
    EXPECT_EQ(resend.calls, 1);
    EXPECT_EQ(resend.first, 11);
    EXPECT_EQ(resend.count, 1);
    ASSERT_EQ(ring.put(11), 1);
    EXPECT_EQ(ring.take(false), std::vector<int>({11, 12}));
}

// Giving up a gap steps over it and ends that call; the next call goes on behind it.
TEST(AudioRing, GivenUpGapEndsItsCall)
{
    Ring ring;
    for (uint16_t seq : {10, 12, 13}) ASSERT_EQ(ring.put(seq), 1);
    EXPECT_EQ(ring.take(true), std::vector<int>({10}));
    EXPECT_EQ(ring.take(true), std::vector<int>({12, 13}));
    EXPECT_TRUE(ring.take(true).empty());
}

TEST(AudioRing, OrderingCases)
{
    struct Case {
        const char* name;
        std::vector<int> sequence;
        bool no_resend;
        std::vector<int> expected;
    } cases[] = {
        {"without resends a gap is skipped", {10, 12, 13}, true, {10}},
        {"a packet 300 ahead restarts the ring", {10, 11, 310}, false, {310}},
        {"a packet before the first is dropped", {20, 19, 21}, false, {20, 21}},
        {"a packet 255 before the first is dropped", {300, 45, 301}, false, {300, 301}},
        {"a packet 256 before the first restarts the ring", {300, 44, 45}, false, {44, 45}},
        {"a stream far behind a stray packet restarts the ring", {10, 20000, 11, 12}, false, {11, 12}},
        {"a duplicate is stored once", {5, 5, 6}, false, {5, 6}},
        {"sequence numbers wrap", {65534, 65535, 0, 1}, false, {65534, 65535, 0, 1}},
    };
    for (const auto& c : cases) {
        Ring ring;
        for (int seq : c.sequence) ring.put(static_cast<uint16_t>(seq));
        EXPECT_EQ(ring.take(c.no_resend), c.expected) << c.name;
    }
}

TEST(AudioRing, PacketSizesAndDecryption)
{
    Ring ring;
    Bytes too_short(11, '\0');
    EXPECT_EQ(raop_buffer_enqueue(ring.buffer, reinterpret_cast<const unsigned char*>(too_short.data()), 11, 1), -1);
    Bytes header_only = rtp_packet(1, 0, "");
    EXPECT_EQ(raop_buffer_enqueue(ring.buffer, reinterpret_cast<const unsigned char*>(header_only.data()), 12, 1), 0);
    // 40 bytes: 16 decrypted, 12 copied in the clear.
    Bytes plain = plain_payload(28, 4);
    ASSERT_EQ(ring.put(7, plain), 1);
    unsigned int length = 0;
    uint32_t timestamp = 0;
    unsigned short seq = 0;
    void* payload = raop_buffer_dequeue(ring.buffer, &length, &timestamp, &seq, 1);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(Bytes(static_cast<char*>(payload), length), plain);
    EXPECT_EQ(timestamp, 7u * 352u);
    std::free(payload);
}

// The sender's two sockets for a stream test: control (sync, resend requests) and data.
struct AudioSender {
    unsigned short control_port = 0, data_port = 0;
    int control = loopback_udp_open(&control_port);
    int data = loopback_udp_open(&data_port);

    ~AudioSender()
    {
        close(control);
        close(data);
    }
    void sync(unsigned short receiver_control, uint32_t rtp_time)
    {
        Bytes packet(20, '\0');
        packet[0] = static_cast<char>(0x90);
        packet[1] = static_cast<char>(0xd4);
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(rtp_time >> (24 - 8 * i));
        uint64_t now = raop_ntp_local_timestamp();
        for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<char>(now >> (56 - 8 * i));
        loopback_udp_send(control, receiver_control, packet);
    }
    // The next resend request on the control socket, or empty.
    Bytes resend_request(int wait_ms = 5000)
    {
        pollfd p{control, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) return {};
        char buffer[64];
        ssize_t n = recv(control, buffer, sizeof buffer, 0);
        return n > 0 ? Bytes(buffer, static_cast<size_t>(n)) : Bytes();
    }
};

class AudioStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = logger_init();
        int protocol = 0;
        ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
        callbacks = stream_callbacks(&host);
        rtp = raop_rtp_init(logger, &callbacks, ntp, "127.0.0.1", 4, KEY, IV);
        ASSERT_NE(rtp, nullptr);
    }
    void TearDown() override
    {
        raop_rtp_destroy(rtp);
        raop_ntp_destroy(ntp);
        logger_destroy(logger);
    }
    void start(unsigned short sender_control, unsigned char ct = 2)
    {
        unsigned int rate = 44100;
        raop_rtp_start_audio(rtp, &sender_control, &control_port, &data_port, &ct, &rate);
        ASSERT_NE(control_port, 0);
        ASSERT_NE(data_port, 0);
    }
    void send(uint16_t seq, const Bytes& plain = plain_payload(24, 2))
    {
        loopback_udp_send(sender.data, data_port, rtp_packet(seq, seq * 352u, encrypt_payload(plain)));
    }
    std::vector<int> delivered()
    {
        std::lock_guard guard(host.lock);
        std::vector<int> out;
        for (const auto& a : host.audio) out.push_back(a.seqnum);
        return out;
    }
    bool wait_audio(size_t n)
    {
        return host.wait([n](StreamHost& h) { return h.audio.size() >= n; });
    }

    StreamHost host;
    raop_host_callbacks_t callbacks{};
    logger_t* logger = nullptr;
    raop_ntp_s* ntp = nullptr;
    raop_rtp_t* rtp = nullptr;
    unsigned short control_port = 0, data_port = 0;
    AudioSender sender;
};

TEST_F(AudioStream, GapIsAskedForAndFilledInOrder)
{
    start(sender.control_port);
    sender.sync(control_port, 10 * 352);
    send(10);
    ASSERT_TRUE(wait_audio(1));
    send(12);
    Bytes request = sender.resend_request();
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(request, Bytes("\x80\xD5\x00\x00\x00\x0b\x00\x01", 8));
    send(11);
    ASSERT_TRUE(wait_audio(3));
    EXPECT_EQ(delivered(), std::vector<int>({10, 11, 12}));
    std::lock_guard guard(host.lock);
    EXPECT_EQ(host.audio[0].data, plain_payload(24, 2));
    // Sender time of packet 11 is one packet (352 samples of 22675 ns) after packet 10.
    EXPECT_EQ(host.audio[1].ntp_time_remote - host.audio[0].ntp_time_remote, 352u * 22675u);
}

TEST_F(AudioStream, EachDeliveredPacketIsLoggedAtLevelEight)
{
    LogLines log;
    logger_set_level(logger, 8);
    logger_set_callback(logger, LogLines::add, &log);
    start(0);
    sender.sync(control_port, 0);
    send(1);
    ASSERT_TRUE(wait_audio(1));
    raop_rtp_stop(rtp);
    logger_set_callback(logger, nullptr, nullptr);
    std::string line = log.starting_with("raop_rtp audio: now = ");
    ASSERT_FALSE(line.empty());
    std::string sync = log.starting_with("raop_rtp sync: ntp = ");
    EXPECT_NE(sync.find("sync_rtp=0 offset change = 0.000000\nfirst sync"), std::string::npos) << sync;
    EXPECT_NE(line.find(", rtp_time=352 seqnum =     1 ALAC 24"), std::string::npos) << line;
}

TEST_F(AudioStream, WithoutASenderControlPortGapsAreSkipped)
{
    start(0);
    sender.sync(control_port, 0);
    send(1);
    send(3);
    send(4);
    ASSERT_TRUE(wait_audio(3));
    EXPECT_EQ(delivered(), std::vector<int>({1, 3, 4}));
    EXPECT_TRUE(sender.resend_request(0).empty());
}

TEST_F(AudioStream, ResendRequestsGoOnlyToTheSessionsPeer)
{
    start(sender.control_port);
    // Another loopback address speaks first on the control port; it must not become the
    // destination of resend requests.
    unsigned short intruder_port = 0;
    int intruder = loopback_udp_open(&intruder_port, "127.0.0.2");
    ASSERT_GE(intruder, 0);
    Bytes sync(20, '\0');
    sync[1] = static_cast<char>(0xd4);
    loopback_udp_send(intruder, control_port, sync);
    sender.sync(control_port, 0);
    // Delivery starts once the sync has been read; each data packet retries it.
    uint16_t seq = 1;
    for (; seq < 250 && !host.wait([](StreamHost& h) { return !h.audio.empty(); }, 20); ++seq) send(seq);
    ASSERT_TRUE(wait_audio(1));
    send(static_cast<uint16_t>(seq + 1));
    EXPECT_EQ(sender.resend_request().size(), 8u);
    pollfd p{intruder, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    close(intruder);
}

// Data packets of another host, even ahead of the sender's, take no place in the ring.
TEST_F(AudioStream, DataPacketsOfAnotherHostAreIgnored)
{
    start(0);
    unsigned short intruder_port = 0;
    int intruder = loopback_udp_open(&intruder_port, "127.0.0.2");
    ASSERT_GE(intruder, 0);
    for (uint16_t seq : {500, 501, 502})
        loopback_udp_send(intruder, data_port, rtp_packet(seq, seq * 352u, encrypt_payload(plain_payload(24, 2))));
    sender.sync(control_port, 0);
    for (uint16_t seq : {1, 2, 3}) send(seq);
    ASSERT_TRUE(wait_audio(3));
    EXPECT_EQ(delivered(), std::vector<int>({1, 2, 3}));
    close(intruder);
}

// The datagrams the audio thread reads, taken on the test's thread from a session that was
// never started (no sender control port: gaps are not waited for): nothing plays before a
// real sync, a resent packet fills its place, and what the ring releases reaches the host in
// order.
TEST_F(AudioStream, DatagramsTakenWithoutTheThread)
{
    auto control = [&](const Bytes& packet) {
        raop_rtp_take_control_packet(rtp, reinterpret_cast<const unsigned char*>(packet.data()),
                                     static_cast<int>(packet.size()));
    };
    auto data = [&](uint16_t seq) {
        Bytes packet = rtp_packet(seq, seq * 352u, encrypt_payload(plain_payload(24, 2)));
        raop_rtp_take_data_packet(rtp, reinterpret_cast<const unsigned char*>(packet.data()),
                                  static_cast<int>(packet.size()));
    };
    Bytes sync(20, '\0');
    sync[0] = static_cast<char>(0x90);
    sync[1] = static_cast<char>(0xd4);
    data(1);
    control(sync.substr(0, 19));
    data(2);
    EXPECT_TRUE(delivered().empty()) << "a 19-byte sync is none";
    control(sync);
    data(3);
    EXPECT_EQ(delivered(), std::vector<int>({1, 2, 3}));
    control(Bytes("\x80\xd6\0\0", 4) + rtp_packet(5, 5 * 352u, encrypt_payload(plain_payload(24, 2))));
    EXPECT_EQ(delivered(), std::vector<int>({1, 2, 3})) << "the ring is emptied when data arrives";
    data(4);
    EXPECT_EQ(delivered(), std::vector<int>({1, 2, 3, 4, 5}));
}

TEST_F(AudioStream, ShortAndOddPacketsAreSkipped)
{
    // The audio thread takes one control and one data datagram per wake-up, so the sync
    // below may be read after data sent later. The test waits until it is read: then packet
    // 2 is delivered the moment it arrives, and everything delivered is known exactly.
    LogLines log;
    logger_set_level(logger, LOGGER_DEBUG);
    logger_set_callback(logger, LogLines::add, &log);
    struct Detach {
        logger_t* logger;
        ~Detach() { logger_set_callback(logger, nullptr, nullptr); }
    } detach{logger};
    start(sender.control_port);
    // Control packets too short for their type, and of unknown types, change nothing.
    Bytes short_sync(19, '\0');
    short_sync[1] = static_cast<char>(0xd4);
    Bytes empty_resend(11, '\0');
    empty_resend[1] = static_cast<char>(0xd6);
    for (const Bytes& odd :
         {Bytes(), Bytes(1, '\x80'), short_sync, Bytes("\x80\xd6\0\0\0", 5), empty_resend, Bytes("\x80\x60\x01", 3)})
        loopback_udp_send(sender.control, control_port, odd);
    // Data packets shorter than a header, and an ALAC packet of 44 bytes, are not stored.
    for (size_t size : {0, 1, 11}) loopback_udp_send(sender.data, data_port, rtp_packet(1, 352, "").substr(0, size));
    loopback_udp_send(sender.data, data_port, rtp_packet(1, 352, encrypt_payload(plain_payload(32, 7))));
    // Nothing is delivered before a sync; the short one above was none.
    sender.sync(control_port, 352);
    ASSERT_TRUE(log.wait_containing("sync_rtp=352 "));
    {
        std::lock_guard guard(log.lock);
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& line) { return line.rfind("raop_rtp sync: ntp = ", 0) == 0; }),
                  1)
            << "the 19-byte sync counted";
    }
    // Packet 1 was never stored, so packet 2 starts the stream.
    send(2);
    ASSERT_TRUE(wait_audio(1));
    EXPECT_EQ(delivered(), std::vector<int>({2}));
    // A gap behind the delivered packets is asked for and filled by a resent packet.
    send(4);
    Bytes request = sender.resend_request();
    ASSERT_EQ(request.size(), 8u);
    uint16_t missing =
        static_cast<uint16_t>((static_cast<unsigned char>(request[4]) << 8) | static_cast<unsigned char>(request[5]));
    EXPECT_EQ(missing, 3);
    Bytes resent = Bytes("\x80\xd6\0\0", 4) + rtp_packet(3, 3 * 352u, encrypt_payload(plain_payload(24, 2)));
    loopback_udp_send(sender.control, control_port, resent);
    // Packets are taken out of the ring when data arrives. The resent packet was queued
    // first, and control datagrams are read before data ones: the next packet brings all three.
    send(5);
    ASSERT_TRUE(wait_audio(4));
    EXPECT_EQ(delivered(), std::vector<int>({2, 3, 4, 5}));
    EXPECT_TRUE(raop_rtp_is_running(rtp));
}

// One stray datagram far ahead of the sender's numbers moves the ring's start there; the
// sender's next packets must still play rather than count as too old.
TEST_F(AudioStream, SenderStreamPlaysOnAfterAStrayPacketFarAhead)
{
    start(0);
    sender.sync(control_port, 0);
    send(1);
    ASSERT_TRUE(wait_audio(1));
    send(20000);
    ASSERT_TRUE(wait_audio(2));
    send(2);
    send(3);
    ASSERT_TRUE(wait_audio(4));
    EXPECT_EQ(delivered(), std::vector<int>({1, 20000, 2, 3}));
}

TEST_F(AudioStream, SilenceIsNeverDelivered)
{
    start(0);
    sender.sync(control_port, 0);
    loopback_udp_send(sender.data, data_port, rtp_packet(1, 352, ""));
    send(2);
    ASSERT_TRUE(wait_audio(1));
    EXPECT_EQ(delivered(), std::vector<int>({2}));
}

TEST_F(AudioStream, PostedValuesReachTheHostOnce)
{
    start(0);
    struct Case {
        float volume;
        const char* event;
    } cases[] = {{3.5f, "volume:0"}, {-200.0f, "volume:-144"}, {-20.0f, "volume:-20"}};
    for (const auto& c : cases) {
        raop_rtp_set_volume(rtp, c.volume);
        EXPECT_TRUE(host.wait_event(c.event)) << c.volume;
    }
    raop_rtp_flush(rtp, 100);
    EXPECT_TRUE(host.wait_event("flush"));
    EXPECT_EQ(host.count("flush"), 1);
    raop_rtp_set_metadata(rtp, "meta", 4);
    raop_rtp_set_metadata(rtp, "", 0);
    raop_rtp_stop(rtp);
    EXPECT_FALSE(raop_rtp_is_running(rtp));
    raop_rtp_stop(rtp);
}

TEST_F(AudioStream, AacFollowsTheVideoArrivalOffsetWithoutSync)
{
    start(0, 8);
    int64_t offset = 5000000000LL;
    raop_ntp_set_video_arrival_offset(ntp, &offset);
    uint64_t before = raop_ntp_get_local_time();
    send(1);
    ASSERT_TRUE(wait_audio(1));
    uint64_t after = raop_ntp_get_local_time();
    std::lock_guard guard(host.lock);
    uint64_t remote = host.audio[0].ntp_time_remote;
    EXPECT_GE(remote, before - 5000000000ULL + 200000000ULL);
    EXPECT_LE(remote, after - 5000000000ULL + 200000000ULL);
}

}  // namespace
