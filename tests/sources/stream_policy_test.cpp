/*
 * Checks two pieces of stream setup. A parameterized table feeds stream_decoder_policy a
 * test-pattern flag, a requested acceleration and adapter, and a probe callback, then compares the
 * chosen acceleration, the adapter LUID and whether the probe ran. A second test adds byte counts
 * to StreamTraffic and samples it at chosen nanosecond times to check its windowed rates.
 */
#include "sources/stream_decoder_policy.h"
#include "sources/stream_traffic.h"

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

namespace {

// Builds a report with two adapters: a fixed software adapter that is always ready, and a card
// whose LUID equals kCard. Each case picks which LUID is selected and the card's vendor and
// readiness.
GpuReport report_with(const QString& selected, uint32_t vendor, bool ready)
{
    GpuReport report;
    report.selectedLuid = selected;
    GpuAdapter software;
    software.luid = QStringLiteral("00000000:00000001");
    software.vendorId = 0x1414;
    software.deviceReady = true;
    GpuAdapter card;
    card.luid = QStringLiteral("00000000:0000abcd");
    card.vendorId = vendor;
    card.deviceReady = ready;
    report.adapters = {software, card};
    return report;
}

// One table row: the inputs to stream_decoder_policy, the report its probe returns, and the
// expected acceleration, LUID and whether the probe must be called.
struct PolicyCase {
    const char* label;
    bool testPattern;
    VideoAcceleration given;
    const char* givenLuid;
    GpuReport probe;
    VideoAcceleration expected;
    const char* expectedLuid;
    bool probes;
};

// Lets gtest name a failing case by its label instead of dumping its bytes.
void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.label;
}

class DecoderPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(DecoderPolicy, Chooses)
{
    const PolicyCase& c = GetParam();
    bool probed = false;
    // The probe records that it ran, so a case can require that the policy never calls it.
    StreamDecoderPolicy policy = stream_decoder_policy(c.testPattern, c.given, QString::fromLatin1(c.givenLuid), [&] {
        probed = true;
        return c.probe;
    });
    EXPECT_EQ(policy.acceleration, c.expected);
    EXPECT_EQ(policy.adapterLuid, QString::fromLatin1(c.expectedLuid));
    EXPECT_EQ(probed, c.probes);
}

const char* const kCard = "00000000:0000abcd";
const VideoAcceleration kAuto = VideoAcceleration::Automatic;
const VideoAcceleration kCpu = VideoAcceleration::CpuOnly;
const VideoAcceleration kNvidia = VideoAcceleration::NvidiaHardware;

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderPolicy,
    ::testing::Values(
        PolicyCase{"cpu promoted to ready nvidia", false, kCpu, "", report_with(kCard, 0x10DE, true), kNvidia, kCard,
                   true},
        PolicyCase{"cpu stays without nvidia", false, kCpu, "", report_with(kCard, 0x1002, true), kCpu, "", true},
        PolicyCase{"cpu stays when not ready", false, kCpu, "", report_with(kCard, 0x10DE, false), kCpu, "", true},
        PolicyCase{"cpu stays when nvidia not selected", false, kCpu, "",
                   report_with("00000000:00000001", 0x10DE, true), kCpu, "", true},
        PolicyCase{"cpu drops a given adapter", false, kCpu, kCard, report_with("", 0x10DE, true), kCpu, "", true},
        PolicyCase{"test pattern never probes", true, kCpu, "", report_with(kCard, 0x10DE, true), kCpu, "", false},
        PolicyCase{"automatic kept", false, kAuto, "", report_with(kCard, 0x10DE, true), kAuto, "", false},
        PolicyCase{"named adapter forces nvidia", false, kNvidia, kCard, GpuReport(), kNvidia, kCard, false}),
    CaseName());

TEST(StreamTraffic, RatesAreWindowAveragesOfAtLeastOneSecond)
{
    StreamTraffic traffic;
    traffic.reset(1'000'000'000);
    traffic.videoBytes += 1000;
    traffic.receivedBytes += 1500;

    // Half a second after the reset is shorter than the one-second window, so no rate is valid
    // yet, but the totals are already current.
    StreamTraffic::Sample first = traffic.sampleAt(1'500'000'000);
    EXPECT_FALSE(first.valid);
    EXPECT_EQ(first.videoBytes, 1000u);
    EXPECT_EQ(first.receivedBytes, 1500u);

    // Both rates divide by the two elapsed seconds: 1000 video bytes * 8 / 2 = 4000 bits per
    // second, and 1500 received bytes / 2 = 750 bytes per second.
    StreamTraffic::Sample second = traffic.sampleAt(3'000'000'000);  // two seconds after the reset
    EXPECT_TRUE(second.valid);
    EXPECT_DOUBLE_EQ(second.bitsPerSecond, 4000.0);
    EXPECT_DOUBLE_EQ(second.bytesPerSecond, 750.0);

    traffic.videoBytes += 500;
    StreamTraffic::Sample third = traffic.sampleAt(3'900'000'000);  // within a second: same rates, fresh totals
    EXPECT_DOUBLE_EQ(third.bitsPerSecond, 4000.0);
    EXPECT_EQ(third.videoBytes, 1500u);

    StreamTraffic::Sample backwards = traffic.sampleAt(100);  // a clock that went back changes nothing
    EXPECT_DOUBLE_EQ(backwards.bitsPerSecond, 4000.0);

    // A reset starts a new window and zeroes the totals, so a sample one nanosecond later is
    // invalid again.
    traffic.reset(5'000'000'000);
    StreamTraffic::Sample restarted = traffic.sampleAt(5'000'000'001);
    EXPECT_FALSE(restarted.valid);
    EXPECT_EQ(restarted.videoBytes, 0u);
}

}  // namespace
