// The mirror stream: continuous decryption, codec packets, the Annex-B rewrite and the
// stream thread against a sender on loopback.

#include "airplay/logger.h"
#include "airplay/mirror_buffer.h"
#include "airplay/mirror_packet.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp_mirror.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/stream_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// STREAM_KEY and CONNECTION_ID are shared by the receiver under test and every MirrorSender, so
// both sides derive the same key stream. Only a sender built with a different id, as in the
// repeated set-up test, fails to match.
const unsigned char STREAM_KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint64_t CONNECTION_ID = 1234567890123ULL;
constexpr uint64_t T1 = 0x83AA7E9000000000ULL;
// Adding 2^31 to the low 32 bits advances the fraction by half of 2^32. That is why the H.264 test
// expects the two frames' remote times to differ by exactly 500,000,000 ns.
constexpr uint64_t T2 = T1 + (1ULL << 31);  // half a second later

// Each byte is masked to 0x7f, so no byte has its high bit set. For example, i = 0 with seed 3
// gives (0 + 21 + 1) & 0x7f = 22. Different seeds shift the pattern, so units built from different
// seeds compare unequal.
Bytes bytes_of(size_t size, int seed)
{
    Bytes out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7 + 1) & 0x7f);
    return out;
}

// A NAL unit whose first byte has the forbidden bit clear.
Bytes nal(size_t size, int seed)
{
    Bytes out = bytes_of(size, seed);
    // The first byte lands in 0x01..0x1f: seed 7 gives 0x08, and seed 31 gives 31 % 31 = 0, so
    // 0x01. It is never zero and never has 0x80 set. The forbidden-bit case later overrides it
    // with 0x81.
    out[0] = static_cast<char>(0x01 + (seed & 0x1f) % 0x1f);
    return out;
}

TEST(MirrorBuffer, KeyStreamRunsOnAcrossPayloads)
{
    unsigned char key[16], iv[16];
    mirror_sender_derive(STREAM_KEY, CONNECTION_ID, key, iv);
    // The 32 bytes are encrypted once as a whole. Each case then decrypts the same ciphertext in
    // different splits, so a match proves the buffer carries its key-stream position across calls,
    // not just across whole blocks.
    Bytes plain = bytes_of(32, 3);
    MirrorSender sender(STREAM_KEY, CONNECTION_ID);
    Bytes cipher = sender.encrypt(plain);

    struct Case {
        std::vector<size_t> pieces;
    } cases[] = {{{20, 12}}, {{32}}, {{1, 15, 16}}, {{7, 7, 7, 11}}, {{16, 0, 16}}};
    for (const auto& c : cases) {
        // Each case starts from a fresh buffer, so the key stream begins at its start every time
        // and earlier cases leave no state behind.
        mirror_buffer_t* buffer = mirror_buffer_init(nullptr, STREAM_KEY);
        // The AES state must be set up from the connection id before decrypting; a return of 0 is
        // success here.
        ASSERT_EQ(mirror_buffer_init_aes(buffer, &CONNECTION_ID), 0);
        Bytes out;
        size_t at = 0;
        for (size_t piece : c.pieces) {
            Bytes in = cipher.substr(at, piece);
            Bytes part(piece, '\0');
            ASSERT_EQ(mirror_buffer_decrypt(buffer, reinterpret_cast<unsigned char*>(in.data()),
                                            reinterpret_cast<unsigned char*>(part.data()), static_cast<int>(piece)),
                      0);
            out += part;
            at += piece;
        }
        // The comparison is on the joined plaintext, so any piece decrypted at the wrong
        // key-stream offset shows up as a mismatch.
        EXPECT_EQ(out, plain) << c.pieces.size() << " pieces";
        mirror_buffer_destroy(buffer);
    }
}

TEST(MirrorBuffer, DecryptWithoutKeyFails)
{
    mirror_buffer_t* buffer = mirror_buffer_init(nullptr, STREAM_KEY);
    unsigned char in[4] = {}, out[4];
    // Decryption is called without mirror_buffer_init_aes ever running, and -1 is the expected
    // refusal.
    EXPECT_EQ(mirror_buffer_decrypt(buffer, in, out, 4), -1);
    mirror_buffer_destroy(buffer);
}

TEST(MirrorCodec, ParameterSets)
{
    Bytes sps = nal(23, 7), pps = nal(5, 8), vps = nal(24, 1);
    Bytes avcc = mirror_avcc_payload(sps, pps);
    Bytes hvc1 = mirror_hvc1_payload(vps, sps, pps);
    // The cut keeps everything up to the end of the VPS plus 3 more bytes, which the case name
    // places inside the second set's header.
    Bytes hvc1_cut_second = hvc1.substr(0, 117 + 5 + vps.size() + 3);
    // Dropping the PPS and the 3 bytes before it leaves the payload ending inside the third set's
    // header.
    Bytes hvc1_cut_third = hvc1.substr(0, hvc1.size() - pps.size() - 3);
    // Removing only the last byte makes the third set's declared length one byte longer than what
    // remains.
    Bytes hvc1_long_third = hvc1.substr(0, hvc1.size() - 1);
    Bytes hvc1_wrong_order = hvc1;
    // Overwriting byte 117 changes the set type found where the first set is expected, so the sets
    // no longer arrive in the order the parser requires.
    hvc1_wrong_order[117] = static_cast<char>(0xA1);
    Bytes avcc_pps_too_long = avcc;
    // The PPS length byte sits 2 bytes past the SPS data, which starts after the 8-byte prefix.
    // Raising it by one makes the PPS reach one byte past the end.
    avcc_pps_too_long[8 + sps.size() + 2] = static_cast<char>(pps.size() + 1);
    Bytes avcc_no_sps = mirror_avcc_payload("", pps);
    // With two 4-byte start codes, a 1020-byte SPS and a 5-byte PPS would give 4 + 1020 + 4 + 5 =
    // 1033 bytes of output, which the case expects to be refused.
    Bytes big_sps = nal(1020, 2);

    struct Case {
        const char* name;
        Bytes payload;
        bool h265;
        Bytes expected;
    } cases[] = {
        {"H.264 sets", avcc, false, mirror_annexb({sps, pps})},
        {"H.264 PPS length past the end", avcc_pps_too_long, false, ""},
        {"H.264 without SPS", avcc_no_sps, false, ""},
        {"H.264 sets over 1024 bytes", mirror_avcc_payload(big_sps, pps), false, ""},
        {"H.264 shorter than 8 bytes", avcc.substr(0, 7), false, ""},
        {"H.265 sets", hvc1, true, mirror_annexb({vps, sps, pps})},
        {"hvc1 of 121 bytes", hvc1.substr(0, 121), true, ""},
        {"hvc1 cut inside the second set header", hvc1_cut_second, true, ""},
        {"hvc1 cut inside the third set header", hvc1_cut_third, true, ""},
        {"hvc1 third set longer than the payload", hvc1_long_third, true, ""},
        {"hvc1 sets out of order", hvc1_wrong_order, true, ""},
    };
    // An expected value of "" means the parser must return 0. The output is built as Bytes(out,
    // n), so a negative n would not be an empty result.
    for (const auto& c : cases) {
        // An exact-size copy, so that any read past the end is caught.
        std::vector<unsigned char> payload(c.payload.begin(), c.payload.end());
        // Codec detection is checked on every payload, truncated or corrupted ones included, so it
        // must decide from the bytes present without reading further.
        EXPECT_EQ(mirror_codec_is_h265(payload.data(), static_cast<int>(payload.size())), c.h265) << c.name;
        unsigned char out[MIRROR_PARAMETER_SETS_MAX];
        int n = c.h265 ? mirror_codec_parameter_sets_h265(payload.data(), static_cast<int>(payload.size()), out)
                       : mirror_codec_parameter_sets_h264(payload.data(), static_cast<int>(payload.size()), out);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.expected) << c.name;
    }
}

TEST(MirrorCodec, NalUnitsBecomeAnnexB)
{
    // The 300-byte unit gives a length field wider than one byte, so the big-endian prefix is
    // exercised beyond its low byte.
    Bytes a = nal(5, 1), b = nal(300, 2);
    Bytes forbidden = a;
    // Setting 0x80 in the second unit's first byte must fail the whole payload, even though the
    // first unit is valid.
    forbidden[0] = static_cast<char>(0x81);
    struct Case {
        const char* name;
        Bytes payload;
        int count;
        Bytes expected;
    } cases[] = {
        {"two units", mirror_length_prefixed({a, b}), 2, mirror_annexb({a, b})},
        {"two bytes over", mirror_length_prefixed({a, b}) + Bytes("\0\0", 2), -1, ""},
        {"length past the end", mirror_length_prefixed({a}).substr(0, 8), -1, ""},
        {"zero length", Bytes(8, '\0'), -1, ""},
        {"forbidden bit", mirror_length_prefixed({a, forbidden}), -1, ""},
        {"three bytes", Bytes("\0\0\1", 3), -1, ""},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> data(c.payload.begin(), c.payload.end());
        // The rewrite is done in place on the vector, which stays the same size, so the length
        // prefixes are replaced by start codes of equal width. The return value is the unit count,
        // or -1 on any error.
        int count = mirror_nal_to_annexb(nullptr, data.data(), static_cast<int>(data.size()), false);
        EXPECT_EQ(count, c.count) << c.name;
        if (count > 0) {
            // The buffer is compared only on success, since a failed call may leave it partly
            // rewritten.
            EXPECT_EQ(Bytes(data.begin(), data.end()), c.expected) << c.name;
        }
    }
}

TEST(MirrorCodec, FuzzedPayloadsNeverReadPastTheirEnd)
{
    // The fixed seed makes every run mutate the same 20,000 inputs, so a failure reproduces.
    std::mt19937 random(20261212);
    Bytes seeds[] = {mirror_avcc_payload(nal(20, 1), nal(4, 2)), mirror_hvc1_payload(nal(20, 1), nal(30, 2), nal(4, 3)),
                     mirror_length_prefixed({nal(9, 1), nal(40, 2), nal(3, 3)})};
    unsigned char out[MIRROR_PARAMETER_SETS_MAX];
    for (int round = 0; round < 20000; ++round) {
        // The rounds rotate through an avcC payload, an hvc1 payload and a length-prefixed video
        // payload. Every parser below still gets every input, whatever kind it started as.
        Bytes input = seeds[round % 3];
        // Each round applies 1 to 4 random edits: overwriting a byte, truncating to any length
        // from 0 to the full size, or appending a byte.
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 3) {
                case 0:
                    input[random() % input.size()] = static_cast<char>(random());
                    break;
                case 1:
                    input.resize(random() % (input.size() + 1));
                    break;
                default:
                    input.push_back(static_cast<char>(random()));
            }
            // A truncation to zero is refilled with one zero byte, so the random indexing in the
            // next edit never divides by zero.
            if (input.empty()) input.push_back(0);
        }
        // As in the earlier tests, the exact-size vector lets the sanitizers catch any read past
        // the end. Apart from the bounds on n, the round only checks that nothing crashes.
        std::vector<unsigned char> data(input.begin(), input.end());
        int size = static_cast<int>(data.size());
        mirror_codec_is_h265(data.data(), size);
        int n = mirror_codec_parameter_sets_h264(data.data(), size, out);
        ASSERT_LE(n, MIRROR_PARAMETER_SETS_MAX);
        n = mirror_codec_parameter_sets_h265(data.data(), size, out);
        ASSERT_LE(n, MIRROR_PARAMETER_SETS_MAX);
        mirror_nal_to_annexb(nullptr, data.data(), size, round % 2 == 0);
        // The header parser takes no length, so it is called only when a full header's worth of
        // bytes exists.
        if (size >= MIRROR_HEADER_SIZE) {
            mirror_header_t header{};
            mirror_header_parse(data.data(), &header);
        }
    }
}

class MirrorStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = logger_init();
        int protocol = 0;
        ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
        ASSERT_NE(ntp, nullptr);
        // The callbacks record every event and frame into host, which the tests poll with wait,
        // wait_event and count.
        callbacks = stream_callbacks(&host);
    }
    void TearDown() override
    {
        // TearDown destroys the fixture's mirror even in tests that already stopped it.
        raop_rtp_mirror_destroy(mirror);
        raop_ntp_destroy(ntp);
        logger_destroy(logger);
    }
    // With connect false, the stream is listening but no session sender is attached yet, so a test
    // can connect first from another address.
    void start(const raop_mirror_timeouts_t* timeouts = nullptr, bool connect = true)
    {
        mirror = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, STREAM_KEY);
        ASSERT_NE(mirror, nullptr);
        raop_rtp_mirror_init_aes(mirror, &CONNECTION_ID);
        if (timeouts) raop_rtp_mirror_set_timeouts(mirror, timeouts);
        // Port 0 is an in/out argument: start fills in the port it actually listens on, and a 0
        // left afterwards means the start failed.
        port = 0;
        raop_rtp_mirror_start(mirror, &port, false);
        ASSERT_NE(port, 0);
        if (connect) {
            ASSERT_TRUE(sender.connect(port));
        }
    }
    bool wait_frames(size_t n)
    {
        // The wait returns false if the count is not reached within StreamHost's own limit, and
        // the callers assert on that.
        return host.wait([n](StreamHost& h) { return h.frames.size() >= n; });
    }
    CapturedFrame frame(size_t i)
    {
        // Frames are appended by the stream thread, so the copy is taken under the host's lock.
        std::lock_guard guard(host.lock);
        return host.frames.at(i);
    }
    // Ends the stream from the sender side; the stop joins the thread, so every callback
    // of its end has run.
    void end_stream()
    {
        // A header announcing 0x2000001 bytes is one byte over the largest payload the
        // PayloadSizeLimit test shows being accepted, so the receiver ends the stream on the
        // header alone.
        sender.send_raw(mirror_header(0x2000001, 0, 0, T1));
        ASSERT_TRUE(host.wait_event("mirror_ended"));
        raop_rtp_mirror_stop(mirror);
    }

    StreamHost host;
    raop_host_callbacks_t callbacks{};
    logger_t* logger = nullptr;
    raop_ntp_s* ntp = nullptr;
    raop_rtp_mirror_t* mirror = nullptr;
    unsigned short port = 0;
    MirrorSender sender{STREAM_KEY, CONNECTION_ID};
};

// Another host on the network reaches the mirror port first: it is turned away, and the
// session's own sender still gets the stream.
TEST_F(MirrorStream, OnlyTheSessionsPeerMayConnect)
{
    start(nullptr, false);
    MirrorSender intruder{STREAM_KEY, CONNECTION_ID};
    ASSERT_TRUE(intruder.connect(port, "127.0.0.2"));
    EXPECT_TRUE(intruder.wait_closed());
    ASSERT_TRUE(sender.connect(port));
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(nal(27, 7), nal(5, 8)), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(21, 5)}), T1));
    ASSERT_TRUE(wait_frames(1));
    // The intruder's rejection must not be reported to the host as a reset of the session's
    // connection.
    EXPECT_EQ(host.count("connection_reset:1"), 0);
}

TEST_F(MirrorStream, H264AccessUnitsCarryTheirParameterSetsOnce)
{
    start();
    Bytes sps = nal(27, 7), pps = nal(5, 8);
    std::vector<Bytes> first = {nal(21, 5), nal(333, 1)};
    // The second access unit mixes a 1-byte unit with a 4097-byte one, so the prefix rewrite
    // crosses byte-size boundaries in a single packet.
    std::vector<Bytes> second = {nal(17, 1), nal(1, 1), nal(4097, 1)};
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(first), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(second), T2));
    ASSERT_TRUE(wait_frames(2));
    // The codec event reports type 1 for H.264 and the sender's two dimension pairs taken from the
    // header.
    EXPECT_TRUE(host.wait_event("codec:1:1920x1080:1920x1080"));
    CapturedFrame a = frame(0), b = frame(1);
    EXPECT_FALSE(a.h265);
    EXPECT_EQ(a.data, mirror_annexb({sps, pps}) + mirror_annexb(first));
    // Two parameter sets plus two units give a count of 4. The second frame carries no sets, since
    // they go in front of only the first unit after the codec packet.
    EXPECT_EQ(a.nal_count, 4);
    EXPECT_EQ(b.data, mirror_annexb(second));
    EXPECT_EQ(b.nal_count, 3);
    // No timing estimate yet: no local time; sender times keep their distance.
    EXPECT_EQ(a.ntp_time_local, 0u);
    EXPECT_EQ(b.ntp_time_remote - a.ntp_time_remote, 500000000u);
    // The three timestamps must be in order: packet start, then packet complete, then handover to
    // the host.
    EXPECT_LE(a.packet_start_ns, a.packet_complete_ns);
    EXPECT_LE(a.packet_complete_ns, a.handover_ns);
    // Video arrival feeds the timing module even though no NTP reply ever came.
    EXPECT_NE(raop_ntp_get_video_arrival_offset(ntp), 0);
    end_stream();
    EXPECT_EQ(host.count("video_reset:1"), 0);
    EXPECT_EQ(host.count("connection_reset:1"), 0);
}

TEST_F(MirrorStream, H264CodecPacketIsDumpedAtDebugLevel)
{
    LogLines log;
    // At level 7 the codec packet dump is logged, and the callback collects it line by line for
    // the checks below.
    logger_set_level(logger, 7);
    logger_set_callback(logger, LogLines::add, &log);
    start();
    Bytes sps("\x27\x64\x00", 3), pps("\x28\xee", 2);
    // Three bytes follow the avcC payload, and they must be logged as the packet's remainder.
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps) + Bytes("\xfd\xf8\xf8", 3), T1));
    ASSERT_TRUE(host.wait_event("codec:1:1920x1080:1920x1080"));
    end_stream();
    logger_set_callback(logger, nullptr, nullptr);
    // For a 3-byte SPS and a 2-byte PPS, the header size is 4 + 3 + 4 + 2 = 13, with each set
    // behind its own 00 00 00 01.
    const char* expected[] = {
        "raop_rtp_mirror: SPS+PPS header size = 13",
        "raop_rtp_mirror h264 SPS+PPS header:\n00 00 00 01 27 64 00 00 00 00 01 28 ee \n",
        "raop_rtp_mirror SPS NAL size = 3",
        "raop_rtp_mirror h264 Sequence Parameter Set:\n27 64 00 \n",
        "raop_rtp_mirror PPS NAL size = 2",
        "raop_rtp_mirror h264 Picture Parameter Set:\n28 ee \n",
        "remainder size = 3",
        "remainder of SPS+PPS packet:\nfd f8 f8 \n",
    };
    for (const char* line : expected) EXPECT_TRUE(log.has(line)) << line;
}

TEST_F(MirrorStream, H265AccessUnitsAndShortHvc1Packets)
{
    start();
    Bytes vps = nal(24, 1), sps = nal(41, 2), pps = nal(7, 3);
    std::vector<Bytes> units = {nal(99, 1), nal(3, 2)};
    ASSERT_TRUE(sender.send_codec(mirror_hvc1_payload(vps, sps, pps), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(units), T1));
    // A 121-byte hvc1 packet keeps no sets; the next unit comes alone.
    ASSERT_TRUE(sender.send_codec(mirror_hvc1_payload(vps, sps, pps).substr(0, 121), T2));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(units), T2));
    ASSERT_TRUE(wait_frames(2));
    CapturedFrame a = frame(0), b = frame(1);
    EXPECT_TRUE(a.h265);
    EXPECT_EQ(a.data, mirror_annexb({vps, sps, pps}) + mirror_annexb(units));
    // Three H.265 sets plus two units give a count of 5.
    EXPECT_EQ(a.nal_count, 5);
    EXPECT_EQ(b.data, mirror_annexb(units));
    EXPECT_EQ(b.nal_count, 2);
    // The codec is reported once: the short hvc1 packet that follows yields no second report.
    EXPECT_EQ(host.count("codec:2:1920x1080:1920x1080"), 1);
}

TEST_F(MirrorStream, InvalidUnitsAndStaleSetsAreDroppedButTheKeyStreamGoesOn)
{
    start();
    Bytes sps = nal(9, 7), pps = nal(4, 8);
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T1));
    // Two bytes over: dropped, and the sets go with it.
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(13, 1)}) + Bytes("\0\0", 2), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(31, 1)}), T1));
    // Sets of another timestamp are not put in front of a unit.
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T1));
    // The sets carry timestamp T1 but the unit carries T2, so the sets are not prepended and the
    // frame holds one unit only.
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(5, 1)}), T2));
    ASSERT_TRUE(wait_frames(2));
    EXPECT_EQ(frame(0).data, mirror_annexb({nal(31, 1)}));
    EXPECT_EQ(frame(1).data, mirror_annexb({nal(5, 1)}));
    EXPECT_EQ(frame(1).nal_count, 1);
}

TEST_F(MirrorStream, RefusedCodecDeliversNothing)
{
    // The host's codec callback returns -1, which refuses the codec, so no video reaches the host
    // after either codec packet.
    host.codec_result = -1;
    start();
    Bytes sps = nal(9, 7), pps = nal(4, 8);
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(13, 1)}), T1));
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T2));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(13, 1)}), T2));
    end_stream();
    EXPECT_EQ(host.frame_count(), 0u);
    // The refusal is reported as a single connection reset across both codec packets.
    EXPECT_EQ(host.count("connection_reset:1"), 1);
}

TEST_F(MirrorStream, CodecReportHoldsTheSendersDimensionsToTheirRange)
{
    start();
    // Negative and oversized header floats have no 16-bit value of their own.
    Bytes payload = mirror_avcc_payload(nal(9, 7), nal(4, 8));
    // The extra arguments set the two header dimensions to -5.0 and 1e9. They clamp to 0 and
    // 65535, as the report below shows.
    ASSERT_TRUE(sender.send_raw(mirror_header(static_cast<uint32_t>(payload.size()), 1, 0, T1, -5.0f, 1e9f) + payload));
    EXPECT_TRUE(host.wait_event("codec:1:0x65535:0x65535"));
}

TEST(MirrorCodec, HeaderDimensionsAreTruncatedWithinSixteenBits)
{
    const struct {
        float value;
        uint16_t expected;
    } cases[] = {
        {1920.0f, 1920},   {1079.9f, 1079}, {0.0f, 0}, {-0.5f, 0},     {-5.0f, 0},        {65535.0f, 65535},
        {65536.0f, 65535}, {1e30f, 65535},  {NAN, 0},  {-INFINITY, 0}, {INFINITY, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(mirror_dimension(c.value), c.expected) << c.value;
}

TEST_F(MirrorStream, CodecChangeIsRefusedAndTheStreamGoesOn)
{
    start();
    ASSERT_TRUE(sender.send_codec(mirror_hvc1_payload(nal(4, 1), nal(4, 2), nal(4, 3)), T1));
    // An H.264 codec packet after an H.265 one is a codec change. It is refused and reported as a
    // connection reset, while the stream keeps decoding with the first codec.
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(nal(9, 7), nal(4, 8)), T2));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(13, 1)}), T2));
    ASSERT_TRUE(wait_frames(1));
    EXPECT_EQ(frame(0).data, mirror_annexb({nal(13, 1)}));
    // The frame still carries the H.265 flag, which shows the refused avcC packet changed no codec
    // state.
    EXPECT_TRUE(frame(0).h265);
    end_stream();
    EXPECT_EQ(host.count("connection_reset:1"), 1);
    EXPECT_EQ(host.count("video_reset:1"), 0);
}

TEST_F(MirrorStream, PauseAndResumeFollowTheOptionByte)
{
    start();
    Bytes codec = mirror_avcc_payload(nal(9, 7), nal(4, 8));
    struct Step {
        uint8_t option;
        int paused;
        int resumed;
    } steps[] = {{0x16, 0, 0}, {0x5e, 1, 0}, {0x56, 1, 0}, {0x1e, 1, 1}, {0x16, 1, 1}, {0x56, 2, 1}};
    size_t n = 0;
    for (const auto& step : steps) {
        ASSERT_TRUE(sender.send_codec(codec, T1, step.option));
        // A video packet behind each codec packet shows that it was handled.
        ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(3, 1)}), T2));
        // Each step adds exactly one frame, so waiting for the running count means the codec
        // packet before it has been handled.
        ASSERT_TRUE(wait_frames(++n));
        EXPECT_EQ(host.count("paused"), step.paused) << int(step.option);
        EXPECT_EQ(host.count("resumed"), step.resumed) << int(step.option);
    }
}

TEST_F(MirrorStream, PayloadSizeLimit)
{
    start();
    // The largest allowed payload is read whole (an ignored once-a-second packet).
    Bytes big(0x2000000, '\0');
    ASSERT_TRUE(sender.send_raw(mirror_header(0x2000000, 2, 0, T1) + big));
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(nal(9, 7), nal(4, 8)), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed({nal(3, 1)}), T1));
    ASSERT_TRUE(wait_frames(1));
    // One byte more ends the stream.
    ASSERT_TRUE(sender.send_raw(mirror_header(0x2000001, 0, 0, T1)));
    EXPECT_TRUE(host.wait_event("mirror_ended"));
    EXPECT_TRUE(sender.wait_closed());
    EXPECT_FALSE(raop_rtp_mirror_is_running(mirror));
    // The stream thread has already ended on its own, so this stop only joins it.
    raop_rtp_mirror_stop(mirror);
    EXPECT_EQ(host.count("video_reset:1"), 0);
    std::lock_guard guard(host.lock);
    // The byte count covers the big payload plus the three 128-byte headers that were read.
    EXPECT_GE(host.bytes, 0x2000000u + 3 * 128);
}

TEST_F(MirrorStream, StreamErrorsAndEnds)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool video_reset;
    } cases[] = {
        {"codec packet without payload", mirror_header(0, 1, 0, T1), true},
        {"sender closes mid-header", mirror_header(10, 1, 0, T1).substr(0, 60), false},
        {"sender closes mid-payload", mirror_header(100, 1, 0, T1) + Bytes(50, '\x01'), false},
    };
    for (const auto& c : cases) {
        // Each case gets its own host and mirror, so events from one case cannot satisfy the next
        // case's waits.
        StreamHost fresh;
        callbacks = stream_callbacks(&fresh);
        raop_rtp_mirror_t* m = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, STREAM_KEY);
        raop_rtp_mirror_init_aes(m, &CONNECTION_ID);
        unsigned short p = 0;
        raop_rtp_mirror_start(m, &p, false);
        {
            MirrorSender s(STREAM_KEY, CONNECTION_ID);
            ASSERT_TRUE(s.connect(p)) << c.name;
            ASSERT_TRUE(s.send_raw(c.bytes)) << c.name;
            if (c.video_reset) {
                // A codec packet with a zero-length payload is reported as a video reset before
                // the stream ends. The truncation cases expect none.
                EXPECT_TRUE(fresh.wait_event("video_reset:1")) << c.name;
            }
        }
        EXPECT_TRUE(fresh.wait_event("mirror_ended")) << c.name;
        raop_rtp_mirror_stop(m);
        EXPECT_EQ(fresh.count("video_reset:1"), c.video_reset ? 1 : 0) << c.name;
        raop_rtp_mirror_destroy(m);
    }
}

TEST_F(MirrorStream, SilentSenderTimesOut)
{
    // The first limit, 200 ms here, applies while no packet arrives at all. The sender stays
    // connected and silent, so that limit alone must end the stream.
    raop_mirror_timeouts_t timeouts{200000000ULL, 60000000000ULL, 5000000000ULL};
    start(&timeouts);
    EXPECT_TRUE(host.wait_event("mirror_ended"));
    EXPECT_TRUE(sender.wait_closed());
}

TEST_F(MirrorStream, PacketCutShortTimesOut)
{
    // Here the third limit is 200 ms, applied to a packet once it has started. The first limit
    // stays at 15 s, so it cannot be the one that fires.
    raop_mirror_timeouts_t timeouts{15000000000ULL, 60000000000ULL, 200000000ULL};
    for (const Bytes& cut :
         {mirror_header(10, 1, 0, T1).substr(0, 100), mirror_header(10, 1, 0, T1) + Bytes(3, '\x01')}) {
        StreamHost fresh;
        callbacks = stream_callbacks(&fresh);
        raop_rtp_mirror_t* m = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, STREAM_KEY);
        raop_rtp_mirror_init_aes(m, &CONNECTION_ID);
        raop_rtp_mirror_set_timeouts(m, &timeouts);
        unsigned short p = 0;
        raop_rtp_mirror_start(m, &p, false);
        MirrorSender s(STREAM_KEY, CONNECTION_ID);
        ASSERT_TRUE(s.connect(p));
        ASSERT_TRUE(s.send_raw(cut));
        // The sender keeps the connection open; the packet's own limit ends the stream.
        EXPECT_TRUE(fresh.wait_event("mirror_ended")) << cut.size();
        EXPECT_TRUE(s.wait_closed()) << cut.size();
        raop_rtp_mirror_destroy(m);
        EXPECT_EQ(fresh.count("video_reset:1"), 0) << cut.size();
    }
}

TEST_F(MirrorStream, StopJoinsAConnectedStream)
{
    start();
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(nal(9, 7), nal(4, 8)), T1));
    ASSERT_TRUE(host.wait_event("codec:1:1920x1080:1920x1080"));
    raop_rtp_mirror_stop(mirror);
    EXPECT_EQ(host.count("mirror_ended"), 1);
    EXPECT_FALSE(raop_rtp_mirror_is_running(mirror));
    // A second stop on a stream already stopped is expected to do nothing harmful.
    raop_rtp_mirror_stop(mirror);
    // A stopped stream may start again on a new port.
    unsigned short again = 0;
    raop_rtp_mirror_start(mirror, &again, false);
    EXPECT_NE(again, 0);
    EXPECT_TRUE(raop_rtp_mirror_is_running(mirror));
}

// A repeated mirror SETUP derives a key while the stream runs: the running stream keeps
// its key stream, and the new key holds from the next start.
TEST_F(MirrorStream, RepeatedKeySetUpWaitsForTheNextStart)
{
    start();
    const uint64_t other_id = CONNECTION_ID + 1;
    Bytes sps = nal(9, 7), pps = nal(4, 8);
    std::vector<Bytes> first = {nal(40, 2)}, second = {nal(700, 3)};
    ASSERT_TRUE(sender.send_codec(mirror_avcc_payload(sps, pps), T1));
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(first), T1));
    ASSERT_TRUE(wait_frames(1));
    // The new connection id is set while the stream runs, yet the next packet still decrypts with
    // the old key stream.
    raop_rtp_mirror_init_aes(mirror, &other_id);
    ASSERT_TRUE(sender.send_video(mirror_length_prefixed(second), T2));
    ASSERT_TRUE(wait_frames(2));
    EXPECT_EQ(frame(1).data, mirror_annexb(second));

    raop_rtp_mirror_stop(mirror);
    // After the stop, setting the other id again makes it the key for the new start, which a
    // sender built with other_id must match.
    raop_rtp_mirror_init_aes(mirror, &other_id);
    port = 0;
    raop_rtp_mirror_start(mirror, &port, false);
    ASSERT_NE(port, 0);
    MirrorSender next(STREAM_KEY, other_id);
    ASSERT_TRUE(next.connect(port));
    ASSERT_TRUE(next.send_codec(mirror_avcc_payload(sps, pps), T1));
    ASSERT_TRUE(next.send_video(mirror_length_prefixed(first), T1));
    ASSERT_TRUE(wait_frames(3));
    // The restarted stream holds the sets for its first unit again, just as at the start of a new
    // stream.
    EXPECT_EQ(frame(2).data, mirror_annexb({sps, pps}) + mirror_annexb(first));
}

}  // namespace
