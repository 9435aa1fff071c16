// Bounded fixed-seed mutation runs of the packet reader, the receive loop and the
// sample-buffer parser: every mutant of a valid stream is refused or handled, and the
// sanitizers see no read outside the bytes.
#include "sources/usb/cm_sample_buffer.h"

#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <gtest/gtest.h>

#include <random>

namespace sb = sample_buffers;
namespace pp = phone_packets;

namespace {

// These bytes are used only inside the seed's avcC extension; the parser is never asked to decode
// them.
const sb::Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27};
const sb::Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};

// Two valid seeds, one a video buffer with two timed samples, their sizes, data and a satt atom,
// and one an audio buffer; every mutant starts from one of them.
std::vector<sb::Bytes> seed_buffers()
{
    // Each sample is one length-prefixed NAL unit, so the ssiz entries match the slices of sdat.
    const sb::Bytes a = sb::prefixed({{0x65, 1, 2}}), b = sb::prefixed({{0x41, 3, 4, 5}});
    return {
        sb::sbuf({sb::opts(600, 600), sb::nsmp(2), sb::fdsc_video(1080, 1920, sb::extensions(sb::avcc(kSps, kPps))),
                  sb::stia({sb::time(600, 600), sb::time(610, 600)}),
                  sb::ssiz({uint32_t(a.size()), uint32_t(b.size())}), sb::sdat(sb::join({a, b})),
                  sb::atom(sb::kSatt, {1, 2})}),
        sb::sbuf({sb::opts(0, 48000), sb::fdsc_audio(sb::asbd(48000, 2, 16)), sb::sdat({1, 2, 3, 4})}),
    };
}

// One mutant: a few byte changes, length fields nudged, or the end cut off.
sb::Bytes mutate(sb::Bytes b, std::mt19937& random)
{
    if (b.empty()) return b;
    // Each mutant gets one to four edits, and each edit picks a random byte position.
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const size_t at = random() % b.size();
        switch (random() % 5) {
            case 0:
                b[at] ^= uint8_t(1u << (random() % 8));
                break;
            case 1:
                b[at] = uint8_t(random());
                break;
            case 2:  // a length field one off, or huge
                // Nudges the little-endian 32-bit word that starts at the chosen byte by one, up
                // or down; the edit is skipped when fewer than four bytes remain.
                if (at + 4 <= b.size()) qt_bytes::set32(b, at, qt_bytes::le32(b.data() + at) + (random() % 2 ? 1 : -1));
                break;
            case 3:
                // Writes a length of 0xFFFFFFF0 to 0xFFFFFFFF, so offset plus size sums can
                // overflow.
                if (at + 4 <= b.size()) qt_bytes::set32(b, at, 0xFFFFFFF0u + uint32_t(random() % 16));
                break;
            default:
                // Truncates at the chosen byte; a cut at position 0 empties the buffer and ends
                // the editing.
                b.resize(at);
                if (b.empty()) return b;
        }
    }
    return b;
}

TEST(UsbMutation, SampleBufferParserSurvivesMutantsOfValidBuffers)
{
    // A fixed seed replays the same mutants on every run.
    std::mt19937 random(20261212);
    int refused = 0, accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        for (const sb::Bytes& seed : seed_buffers()) {
            const sb::Bytes m = mutate(seed, random);
            bool malformed = false;
            // The expected media kind alternates with i, so each seed is also parsed as the other
            // kind.
            CMSampleBuffer buffer(m.data(), m.size(), i % 2 ? sb::kVide : sb::kSoun, &malformed);
            if (malformed) {
                ++refused;
                continue;
            }
            ++accepted;
            const auto slices = cm_sample_slices(buffer, 0);
            // Slice bounds are checked only when the parser's own check calls the slices well
            // formed.
            if (cm_slices_well_formed(buffer.SampleData, slices)) {
                for (const auto& s : slices) ASSERT_LE(s.offset + s.size, buffer.SampleData.size());
            }
        }
    }
    // Both outcomes, refused and accepted, must occur at least once over the 8000 mutants.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

TEST(UsbMutation, ReceiveLoopSurvivesMutantsOfAValidStream)
{
    std::mt19937 random(1212);
    const std::vector<sb::Bytes> stream = [] {
        std::vector<sb::Bytes> s = {pp::ping(),
                                    pp::sync(0x63777061, 1, 1, pp::u64(0x10)),
                                    pp::sync(0x63767270, 1, 2, pp::u64(0x20)),
                                    pp::sync(0x636C6F6B, 5, 3),
                                    pp::sync(0x74696D65, 5, 4),
                                    pp::sync(0x736B6577, 1, 5)};
        // Buffers over 100 bytes are sent as kFeed packets and smaller ones as kEat packets.
        for (const sb::Bytes& b : seed_buffers()) s.push_back(sb::packet(b.size() > 100 ? sb::kFeed : sb::kEat, b));
        s.push_back(pp::asyn(0x72656C73, 1));
        return s;
    }();
    for (int i = 0; i < 300; ++i) {
        StreamingSession session;
        ASSERT_EQ(session.opened, orvenk::UsbTransportResult::Ok);
        ScriptedPhone& phone = scripted_phone();
        for (const sb::Bytes& packet : stream) {
            // About one packet in three is mutated; the rest go out unchanged.
            sb::Bytes m = random() % 3 == 0 ? mutate(packet, random) : packet;
            // Split across transfers at a random point, as the bus may.
            const size_t cut = m.size() < 2 ? 0 : 1 + random() % (m.size() - 1);
            if (cut > 0) phone.queue(sb::Bytes(m.begin(), m.begin() + ptrdiff_t(cut)));
            if (cut < m.size()) phone.queue(sb::Bytes(m.begin() + ptrdiff_t(cut), m.end()));
        }
        const orvenk::UsbTransportResult r = session.stream();
        // A mutant stream may end when the transfers run out or when the stream fails, but never
        // with Ok.
        EXPECT_TRUE(r == orvenk::UsbTransportResult::TransportTimeout || r == orvenk::UsbTransportResult::StreamFailed)
            << int(r);
        // Whatever the phone sent, what the host answers stays what a phone takes.
        ASSERT_EQ(phone.violations, std::vector<std::string>{}) << "mutant stream " << i;
    }
}

}  // namespace
