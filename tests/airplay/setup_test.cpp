// Stream set-up end to end: a sender pairs, sets up timing, mirror and audio through the
// receiver on loopback and has its access units and audio delivered to the host.

// The failing random source below is installed through OpenSSL's legacy method table.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "airplay/dnssd.h"
#include "airplay/raop.h"
#include "airplay/raop_ntp.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/loopback_udp.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/stream_host.h"
#include "tests/airplay/stream_setup.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/video_slots.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <plist/plist.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A timing peer that answers every request until it is destroyed.
class TimingResponder {
public:
    TimingResponder()
    {
        fd_ = loopback_udp_open(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~TimingResponder()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    unsigned short port() const { return port_; }
    // Waits (bounded) until the receiver has sent a request; false when none came.
    bool wait_request(int wait_ms = 5000) const
    {
        for (int waited = 0; requests_ == 0 && waited < wait_ms; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return requests_ > 0;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            unsigned char request[64];
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            ssize_t got = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got != 32) continue;
            ++requests_;
            std::string reply = timing_reply(request, 0);
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
        }
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class StreamSetup : public ::testing::Test {
protected:
    void start(ReceiverOptions options = {})
    {
        callbacks = stream_callbacks(&host);
        options.callbacks = &callbacks;
        raop = start_test_receiver(nullptr, options, &port);
        ASSERT_NE(raop, nullptr);
        ASSERT_TRUE(client.connect(port));
    }
    void TearDown() override
    {
        client.close();
        raop_destroy(raop);
    }
    void pair()
    {
        ASSERT_EQ(client.pair_setup()->status, 200);
        ASSERT_EQ(client.pair_verify_step1()->status, 200);
        ASSERT_EQ(client.pair_verify_step2()->status, 200);
    }
    void fairplay()
    {
        std::vector<unsigned char> setup = {0x46, 0x50, 0x4c, 0x59, 3, 1, 1, 0, 0, 0, 0, 4, 2, 0, 0, 0};
        ASSERT_EQ(client.fp_setup(setup)->status, 200);
        ASSERT_EQ(client.fp_setup(std::vector<unsigned char>(164, 7))->status, 200);
    }
    std::optional<TestResponse> setup(const SetupRequest& r, const TestHeaders& headers = {})
    {
        return setup_request_send(client, r, headers);
    }
    // Pairs, runs FairPlay and sends the first SETUP with the timing peer's port.
    std::optional<TestResponse> first_setup(const TimingResponder& timing, const TestHeaders& headers = {})
    {
        pair();
        fairplay();
        SetupRequest first;
        first.timing_port = timing.port();
        return setup(first, headers);
    }
    // Sets up a mirror stream and returns its data port.
    unsigned short setup_mirror() { return setup_mirror_stream(client); }
    // TEARDOWN of the mirror stream; the status of the answer, or 0 without one.
    int teardown_mirror() { return setup_teardown_mirror(client); }
    // Whether one H.264 access unit sent with this stream key arrives intact.
    bool mirror_delivers_with(const Bytes& stream_key, unsigned short data_port)
    {
        MirrorSender sender(reinterpret_cast<const unsigned char*>(stream_key.data()), kTestMirrorConnectionId);
        if (!sender.connect(data_port)) return false;
        Bytes unit(41, '\x05');
        sender.send_codec(mirror_avcc_payload(Bytes(9, '\x27'), Bytes(4, '\x28')), kTestMirrorFirstStamp);
        sender.send_video(mirror_length_prefixed({unit}), kTestMirrorFirstStamp);
        // A second unit tells whether the first one was dropped as invalid. The wait ends at
        // the first frame, so a slow machine gets the full bound without costing a fast one.
        sender.send_video(mirror_length_prefixed({unit}), kTestMirrorFirstStamp + 1);
        host.wait([](StreamHost& h) { return !h.frames.empty(); });
        std::lock_guard guard(host.lock);
        return !host.frames.empty() && host.frames[0].data.find(unit) != std::string::npos;
    }

    StreamHost host;
    // Outlives the receiver, so that its log sink may point here.
    LogLines log;
    raop_host_callbacks_t callbacks{};
    raop_t* raop = nullptr;
    unsigned short port = 0;
    TestClient client;
};

TEST_F(StreamSetup, SenderMirrorsAndPlaysAudioThroughTheReceiver)
{
    start();
    TimingResponder timing;
    auto reply = first_setup(timing);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(*reply->header("Content-Type"), "application/x-apple-binary-plist");
    uint64_t timing_port = setup_reply_uint(reply->body, {"timingPort"});
    EXPECT_NE(timing_port, 0u);
    EXPECT_LT(timing_port, 65536u);
    EXPECT_EQ(setup_reply_uint(reply->body, {"eventPort"}), 0u);
    EXPECT_TRUE(host.wait_event("admit:AA:BB:CC:DD:EE:FF"));

    // Both streams in one request: the reply keeps their order.
    unsigned short sender_control = 0;
    int audio_control = loopback_udp_open(&sender_control);
    SetupRequest streams;
    streams.keys = false;
    streams.streams = {{110, kTestMirrorConnectionId}, {96, sender_control}};
    reply = setup(streams);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(setup_reply_uint(reply->body, {"streams", "0", "type"}), 110u);
    EXPECT_EQ(setup_reply_uint(reply->body, {"streams", "1", "type"}), 96u);
    auto mirror_port = static_cast<unsigned short>(setup_reply_uint(reply->body, {"streams", "0", "dataPort"}));
    auto audio_data = static_cast<unsigned short>(setup_reply_uint(reply->body, {"streams", "1", "dataPort"}));
    auto audio_ctrl = static_cast<unsigned short>(setup_reply_uint(reply->body, {"streams", "1", "controlPort"}));
    EXPECT_TRUE(host.wait_event("mirror_running"));

    Bytes key = setup_stream_key(client.shared_secret());
    MirrorSender sender(reinterpret_cast<const unsigned char*>(key.data()), kTestMirrorConnectionId);
    ASSERT_TRUE(sender.connect(mirror_port));
    Bytes sps(13, '\x27'), pps(5, '\x28');
    std::vector<Bytes> units = {Bytes(37, '\x25'), Bytes(1001, '\x01')};
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), kTestMirrorFirstStamp));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(units), kTestMirrorFirstStamp));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({Bytes(3, '\x01')}), kTestMirrorFirstStamp + 100));
    ASSERT_TRUE(host.wait([](StreamHost& h) { return h.frames.size() >= 2; }));
    {
        std::lock_guard guard(host.lock);
        EXPECT_EQ(host.frames[0].data, mirror_annexb({sps, pps}) + mirror_annexb(units));
        EXPECT_EQ(host.frames[0].nal_count, 4);
        EXPECT_EQ(host.frames[1].data, mirror_annexb({Bytes(3, '\x01')}));
        EXPECT_EQ(host.frames[1].nal_count, 1);
    }

    // Audio: encrypted with the same key and the eiv; a gap brings a resend request.
    auto audio_packet = [&](uint16_t seq) {
        // 48 bytes: an ALAC packet of 44 bytes would be ignored.
        Bytes plain(48, static_cast<char>(seq));
        Bytes cipher = plain;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes iv = setup_eiv();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data()));
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()), 48);
        EVP_CIPHER_CTX_free(ctx);
        Bytes header(12, '\0');
        header[1] = 0x60;
        header[2] = static_cast<char>(seq >> 8);
        header[3] = static_cast<char>(seq);
        loopback_udp_send(audio_control, audio_data, header + cipher);
    };
    Bytes sync(20, '\0');
    sync[1] = static_cast<char>(0xd4);
    loopback_udp_send(audio_control, audio_ctrl, sync);
    uint16_t seq = 1;
    for (; seq < 250 && !host.wait([](StreamHost& h) { return !h.audio.empty(); }, 20); ++seq) audio_packet(seq);
    ASSERT_TRUE(host.wait([](StreamHost& h) { return !h.audio.empty(); }));
    {
        std::lock_guard guard(host.lock);
        EXPECT_EQ(host.audio[0].data, Bytes(48, static_cast<char>(host.audio[0].seqnum)));
    }
    audio_packet(static_cast<uint16_t>(seq + 1));
    pollfd p{audio_control, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char request[16];
    ASSERT_EQ(recv(audio_control, request, sizeof request, 0), 8);
    EXPECT_EQ(static_cast<unsigned char>(request[1]), 0xD5);
    close(audio_control);
    // The receiver asked the timing peer for its clock (its first request goes out at once).
    EXPECT_TRUE(timing.wait_request());

    // TEARDOWN of the mirror stream ends it; the connection then closes itself on a full one.
    ASSERT_EQ(teardown_mirror(), 200);
    EXPECT_TRUE(host.wait_event("video_reset:1"));
    EXPECT_TRUE(host.wait_event("mirror_ended"));
}

TEST_F(StreamSetup, SenderMirrorsH265WithPausesThroughTheReceiver)
{
    start();
    TimingResponder timing;
    ASSERT_EQ(first_setup(timing)->status, 200);
    unsigned short data_port = setup_mirror();
    ASSERT_NE(data_port, 0);
    Bytes key = setup_stream_key(client.shared_secret());
    MirrorSender sender(reinterpret_cast<const unsigned char*>(key.data()), kTestMirrorConnectionId);
    ASSERT_TRUE(sender.connect(data_port));
    Bytes vps(23, '\x40'), sps(45, '\x42'), pps(7, '\x44');
    Bytes hvc1 = mirror_hvc1_payload(vps, sps, pps);
    // Units of odd lengths, so that the key stream runs on across payload ends.
    std::vector<Bytes> first = {Bytes(17, '\x26'), Bytes(2999, '\x02')}, second = {Bytes(1, '\x02')},
                       third = {Bytes(77, '\x02'), Bytes(5, '\x02'), Bytes(12, '\x02')};
    constexpr uint64_t HALF_SECOND = 1ULL << 31;
    ASSERT_TRUE(sender.send_codec(hvc1, kTestMirrorFirstStamp));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(first), kTestMirrorFirstStamp));
    // The sender stops and resumes its screen; the stream goes on afterwards.
    ASSERT_TRUE(sender.send_codec(hvc1, kTestMirrorFirstStamp + HALF_SECOND, 0x56));
    ASSERT_TRUE(host.wait_event("paused"));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(second), kTestMirrorFirstStamp + 2 * HALF_SECOND));
    ASSERT_TRUE(sender.send_codec(hvc1, kTestMirrorFirstStamp + 3 * HALF_SECOND, 0x16));
    ASSERT_TRUE(host.wait_event("resumed"));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(third), kTestMirrorFirstStamp + 3 * HALF_SECOND));
    ASSERT_TRUE(host.wait([](StreamHost& h) { return h.frames.size() >= 3; }));
    EXPECT_EQ(host.count("codec:2:1920x1080:1920x1080"), 1);
    {
        std::lock_guard guard(host.lock);
        const CapturedFrame &a = host.frames[0], &b = host.frames[1], &c = host.frames[2];
        EXPECT_TRUE(a.h265 && b.h265 && c.h265);
        EXPECT_EQ(a.data, mirror_annexb({vps, sps, pps}) + mirror_annexb(first));
        EXPECT_EQ(a.nal_count, 5);
        // Sets of another timestamp do not go in front of a unit.
        EXPECT_EQ(b.data, mirror_annexb(second));
        EXPECT_EQ(b.nal_count, 1);
        EXPECT_EQ(c.data, mirror_annexb({vps, sps, pps}) + mirror_annexb(third));
        EXPECT_EQ(c.nal_count, 6);
        EXPECT_EQ(b.ntp_time_remote - a.ntp_time_remote, 1000000000u);
        EXPECT_EQ(c.ntp_time_remote - b.ntp_time_remote, 500000000u);
    }
    ASSERT_EQ(teardown_mirror(), 200);
    EXPECT_TRUE(host.wait_event("mirror_ended"));
    EXPECT_TRUE(sender.wait_closed());
}

TEST_F(StreamSetup, RefusedSetups)
{
    struct Case {
        const char* name;
        bool pin_mode;
        bool pair_first;
        bool admit;
        size_t eiv_size;
        int status;
        bool nul_in_device_id = false;
    } cases[] = {
        {"15-byte eiv", false, true, true, 15, 400},
        {"host refuses the client", false, true, false, 16, 401},
        {"PIN mode without pair-verify", true, false, true, 16, 401},
        {"PIN mode after pair-verify", true, true, true, 16, 200},
        // Text that is no C string counts as absent; the receiver goes on.
        {"deviceID with a NUL inside", false, true, true, 16, 200, true},
    };
    for (const auto& c : cases) {
        host.admit = c.admit;
        ReceiverOptions options;
        options.pin_mode = c.pin_mode;
        start(options);
        if (c.pair_first) pair();
        fairplay();
        SetupRequest request;
        request.eiv = setup_eiv(c.eiv_size);
        request.nul_in_device_id = c.nul_in_device_id;
        auto reply = setup(request);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->body.empty(), c.status != 200) << c.name;
        TearDown();
        raop = nullptr;
        client.close();
    }
}

// Without a FairPlay module the stream key cannot be recovered. That status is only
// logged: the first SETUP still succeeds with the receiver's timing port and event port 0,
// and the timing session starts asking the sender for its clock.
TEST_F(StreamSetup, WithoutFairPlayTheFirstSetupGoesOnAndTimingStarts)
{
    ReceiverOptions options;
    options.fairplay = false;
    start(options);
    pair();
    TimingResponder timing;
    SetupRequest first;
    first.timing_port = timing.port();
    const auto reply = setup(first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const uint64_t timing_port = setup_reply_uint(reply->body, {"timingPort"});
    EXPECT_NE(timing_port, 0u);
    EXPECT_LT(timing_port, 65536u);
    EXPECT_EQ(setup_reply_uint(reply->body, {"eventPort"}), 0u);
    EXPECT_TRUE(timing.wait_request()) << "the receiver asks the sender's timing port for its clock";
}

TEST_F(StreamSetup, UserAgentDecidesWhetherTheKeyIsHashed)
{
    struct Case {
        const char* agent;
        bool unhashed;
    } cases[] = {
        {"AirMyPC/2.0", true},
        {"AirMyPC/2.0;xxx", true},
        {"AirMyPC/2.5;win", true},
        // Parts of that agent's text that do not name the client.
        {"", false},
        {"A", false},
        {"/2.0;xxx", false},
        {"AirPlay/670.6.2", false},
    };
    for (const auto& c : cases) {
        host.frames.clear();
        start();
        TimingResponder timing;
        ASSERT_EQ(first_setup(timing, {{"User-Agent", c.agent}})->status, 200) << c.agent;
        unsigned short data_port = setup_mirror();
        ASSERT_NE(data_port, 0) << c.agent;
        Bytes key = c.unhashed ? setup_fairplay_key() : setup_stream_key(client.shared_secret());
        EXPECT_TRUE(mirror_delivers_with(key, data_port)) << c.agent;
        TearDown();
        raop = nullptr;
        client.close();
    }
}

TEST_F(StreamSetup, RepeatedFirstSetupReplacesTheSessions)
{
    start();
    TimingResponder timing;
    ASSERT_EQ(first_setup(timing)->status, 200);
    SetupRequest streams;
    streams.keys = false;
    streams.streams = {{110, kTestMirrorConnectionId}, {96, 0}};
    auto reply = setup(streams);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    ASSERT_NE(setup_reply_uint(reply->body, {"streams", "0", "dataPort"}), 0u);
    ASSERT_TRUE(timing.wait_request());

    raop_set_log_level(raop, 7);
    raop_set_log_callback(raop, LogLines::add, &log);
    SetupRequest again;
    again.timing_port = timing.port();
    ASSERT_EQ(client
                  .request("SETUP", "rtsp://127.0.0.1/1", {{"Content-Type", "application/x-apple-binary-plist"}},
                           setup_request_body(again))
                  ->status,
              200);
    raop_set_log_level(raop, 3);
    // The old sessions were stopped and released, audio first, then mirror, then timing,
    // before the new ones were made: each thread ended before the next one was asked to.
    EXPECT_TRUE(host.wait_event("mirror_ended"));
    {
        std::lock_guard guard(log.lock);
        auto at = [&](const std::string& line) {
            return std::find(log.lines.begin(), log.lines.end(), line) - log.lines.begin();
        };
        auto audio = at("raop_rtp exiting thread"), mirror = at("raop_rtp_mirror exiting TCP thread"),
             timing_end = at("raop_ntp exiting thread"), timing_new = at("raop_ntp starting time");
        auto end = static_cast<decltype(audio)>(log.lines.size());
        ASSERT_LT(audio, end);
        ASSERT_LT(mirror, end);
        ASSERT_LT(timing_end, end);
        ASSERT_LT(timing_new, end);
        EXPECT_LT(audio, mirror);
        EXPECT_LT(mirror, timing_end);
        EXPECT_LT(timing_end, timing_new);
    }
    unsigned short new_port = setup_mirror();
    ASSERT_NE(new_port, 0);
    EXPECT_TRUE(mirror_delivers_with(setup_stream_key(client.shared_secret()), new_port));
}

TEST_F(StreamSetup, MirrorSetupEndsEveryStreamingSession)
{
    start();
    put_airplay_video(raop, "xxxxxxxxxx");
    set_current_video(raop, 2);
    TimingResponder timing;
    ASSERT_EQ(first_setup(timing)->status, 200);
    // Only setting up the mirror stream ends them.
    EXPECT_EQ(airplay_video_slots(raop), "xxxxxxxxxx");
    ASSERT_NE(setup_mirror(), 0);
    EXPECT_EQ(airplay_video_slots(raop), "..........");
    EXPECT_EQ(current_video(raop), -1);
}

// While it lives, every request for random bytes fails.
class FailingRandomSource {
public:
    FailingRandomSource() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&failing_); }
    ~FailingRandomSource() { RAND_set_rand_method(previous_); }
    FailingRandomSource(const FailingRandomSource&) = delete;
    FailingRandomSource& operator=(const FailingRandomSource&) = delete;

private:
    static int fail(unsigned char*, int) { return 0; }
    static int no_status() { return 0; }
    const RAND_METHOD* previous_;
    RAND_METHOD failing_{nullptr, fail, nullptr, nullptr, fail, no_status};
};

TEST_F(StreamSetup, RandomPinPasswordNeedsARandomSource)
{
    host.password_length = -1;
    start();
    fairplay();
    std::optional<TestResponse> reply;
    {
        // A PIN that does not come from the random source would be one anybody can guess.
        FailingRandomSource failing;
        reply = setup(SetupRequest{});
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->header("WWW-Authenticate"), nullptr);
    std::lock_guard guard(host.lock);
    for (const auto& e : host.events) EXPECT_NE(e.rfind("pin:", 0), 0u) << e;
}

std::string md5_hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The nonce of a challenge, or empty when the reply is none.
std::string challenge_nonce(const std::optional<TestResponse>& reply)
{
    const std::string prefix = "Digest realm=\"raop\", nonce=\"";
    const std::string* challenge = reply ? reply->header("WWW-Authenticate") : nullptr;
    if (!reply || reply->status != 401 || !challenge || challenge->rfind(prefix, 0) != 0 ||
        challenge->size() != prefix.size() + 33 || challenge->back() != '"')
        return {};
    std::string nonce = challenge->substr(prefix.size(), 32);
    return nonce.find_first_not_of("0123456789abcdef") == std::string::npos ? nonce : std::string();
}

// An HTTP Digest answer for a SETUP of rtsp://127.0.0.1/1.
TestHeaders digest_answer(const std::string& password, const std::string& nonce)
{
    const std::string uri = "rtsp://127.0.0.1/1";
    std::string response = md5_hex(md5_hex("iPhone:raop:" + password) + ":" + nonce + ":" + md5_hex("SETUP:" + uri));
    return {{"Authorization", "Digest username=\"iPhone\", realm=\"raop\", nonce=\"" + nonce + "\", uri=\"" + uri +
                                  "\", response=\"" + response + "\""}};
}

TEST_F(StreamSetup, RandomPinIsAskedForAndAnsweredByDigest)
{
    host.password_length = -1;
    start();
    fairplay();
    std::string nonce = challenge_nonce(setup(SetupRequest{}));
    ASSERT_FALSE(nonce.empty());
    std::string pin;
    {
        std::lock_guard guard(host.lock);
        for (const auto& e : host.events) {
            if (e.rfind("pin:", 0) == 0) pin = e.substr(4);
        }
    }
    ASSERT_EQ(pin.size(), 4u);
    ASSERT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    // A wrong password is challenged again with a new nonce; the PIN stays.
    std::string next = challenge_nonce(setup(SetupRequest{}, digest_answer("wrong", nonce)));
    ASSERT_FALSE(next.empty());
    EXPECT_NE(next, nonce);
    // The right PIN with a nonce other than the last one given out is refused too.
    std::string last = challenge_nonce(setup(SetupRequest{}, digest_answer(pin, nonce)));
    ASSERT_FALSE(last.empty());
    auto reply = setup(SetupRequest{}, digest_answer(pin, last));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The connection is authenticated now: the next first SETUP needs no password.
    reply = setup(SetupRequest{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(host.count("pin:" + pin), 1);
}

TEST_F(StreamSetup, RandomPinIsDrawnAgainAfterThreeDisplays)
{
    host.password_length = -1;
    start();
    fairplay();
    raop_set_log_level(raop, 6);
    raop_set_log_callback(raop, LogLines::add, &log);
    const std::string redraw = "Too many authentication failures: generate new random password";
    for (int display = 1; display <= 4; ++display) {
        EXPECT_FALSE(challenge_nonce(setup(SetupRequest{})).empty()) << display;
        EXPECT_EQ(log.has(redraw), display == 4) << display;
    }
    raop_set_log_level(raop, 3);
}

TEST_F(StreamSetup, HostPasswordIsAskedForAndAnsweredByDigest)
{
    host.password_length = 6;
    host.password = "secret";
    start();
    fairplay();
    std::string nonce = challenge_nonce(setup(SetupRequest{}));
    ASSERT_FALSE(nonce.empty());
    std::string again = challenge_nonce(setup(SetupRequest{}, digest_answer("secreT", nonce)));
    ASSERT_FALSE(again.empty());
    auto reply = setup(SetupRequest{}, digest_answer("secret", again));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    std::lock_guard guard(host.lock);
    for (const auto& e : host.events) EXPECT_NE(e.rfind("pin:", 0), 0u) << e;
}

TEST_F(StreamSetup, RandomPinPasswordBoundsTheDeviceId)
{
    host.password_length = -1;
    start();
    fairplay();
    SetupRequest request;
    request.device_id = std::string(300, 'D');
    auto reply = setup(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    const std::string* challenge = reply->header("WWW-Authenticate");
    ASSERT_NE(challenge, nullptr);
    const std::string prefix = "Digest realm=\"raop\", nonce=\"";
    ASSERT_EQ(challenge->rfind(prefix, 0), 0u);
    EXPECT_EQ(challenge->size(), prefix.size() + 33);
    std::lock_guard guard(host.lock);
    bool shown = false;
    for (const auto& e : host.events) {
        if (e.rfind("pin:", 0) == 0 && e.size() == 8) shown = true;
    }
    EXPECT_TRUE(shown);
}

}  // namespace

namespace {

std::string reply_string(const std::string& body, const char* key)
{
    plist_t root = nullptr;
    plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &root);
    plist_t node = root ? plist_dict_get_item(root, key) : nullptr;
    char* value = nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    plist_free(root);
    return out;
}

TEST_F(StreamSetup, InfoReportsTheAttachedDnssdRecords)
{
    start();
    const char hw[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    dnssd_t* dnssd = dnssd_init("Studio.local", 12, hw, 6, 0, nullptr);
    ASSERT_NE(dnssd, nullptr);
    dnssd_set_airplay_features(dnssd, 42, 1);
    raop_set_dnssd(raop, dnssd);
    ASSERT_EQ(dnssd_build_txt_records(dnssd), 0);
    auto info = client.request("GET", "/info");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->status, 200);
    EXPECT_EQ(reply_string(info->body, "name"), "Studio");
    EXPECT_EQ(reply_string(info->body, "pi"), "2e388006-13ba-4041-9a67-102030405060");
    EXPECT_EQ(setup_reply_uint(info->body, {"features"}), 0x4005A7FFEE6ULL);
    // The receiver's key text went into the records.
    int length = 0;
    const char* data = dnssd_get_airplay_txt(dnssd, &length);
    std::string txt(data, static_cast<size_t>(length));
    size_t pk = txt.find("pk=");
    ASSERT_NE(pk, std::string::npos);
    EXPECT_EQ(txt.substr(pk + 3, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
    raop_set_dnssd(raop, nullptr);
    dnssd_destroy(dnssd);
}

}  // namespace
