// The capture transport against the scripted phone behind the libusb 0.1 calls: packet
// reassembly, the device side, the restore deadline on an injected clock, the protocol's
// answers and the capture thread's life.
#include "sources/usb/quick_time.h"

#include "sources/usb/qt_bytes.h"
#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include "tests/support/case_name.h"

using orvenk::UsbPnpEvent;
using orvenk::UsbTransportResult;
using qt_bytes::le32;
using qt_bytes::le64;
using A = QuickTimeTestAccess;
namespace pp = phone_packets;

namespace orvenk {
// Declared in orvenk so gtest finds it by argument-dependent lookup and prints a failing
// UsbTransportResult as its integer.
void PrintTo(UsbTransportResult r, std::ostream* os)
{
    *os << "result " << int(r);
}
}  // namespace orvenk

namespace {

// The codes of the phone's requests, passed first to pp::sync or pp::asyn to build packets the
// phone sends.
constexpr uint32_t kCwpa = 0x63777061, kAfmt = 0x61666D74, kCvrp = 0x63767270, kClok = 0x636C6F6B, kTime = 0x74696D65,
                   kSkew = 0x736B6577, kGo = 0x676F2120, kStop = 0x73746F70, kRels = 0x72656C73;

// Each test gets a reset scripted phone, a manual clock that the phone and the QuickTime share,
// and a QuickTime whose device list follows the phone's `present` flag. A test passes only if the
// phone recorded no violations.
class QuickTimeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_table();
        // scripted_phone() returns one shared phone, so it is reset to keep queued packets,
        // counters and violations from carrying over between tests.
        scripted_phone_reset();
        clock = std::make_shared<ManualQuickTimeClock>();
        // With one clock, the time-outs the phone waits out advance the same ticks that the host's
        // deadlines read.
        phone().clock = clock;
        QuickTimeEnvironment environment;
        environment.clock = clock;
        // The list holds one phone while the scripted phone is present and none once it is
        // unplugged, so the session's search for the phone sees the removal.
        environment.connectedPhones = [] {
            std::vector<PhoneDevice> phones;
            if (scripted_phone().present) {
                PhoneDevice d;
                d.serial = L"00008030001A2D3E0C00802E";
                phones.push_back(d);
            }
            return phones;
        };
        q = std::make_unique<QuickTime>(environment);
        q->SetUserData(&host);
        // The hyphenated form is the one OpenDeviceBySerial matches to the phone's unhyphenated
        // 24-character serial, as the SerialMatch cases show.
        A::setSerial(*q, "00008030-001A2D3E0C00802E");
    }
    void TearDown() override
    {
        // Destroying the object first means every transfer it makes is recorded before the
        // violations are read.
        q.reset();  // the capture thread has ended
        EXPECT_EQ(phone().violations, std::vector<std::string>{}) << "transfers a real phone would not take";
    }

    ScriptedPhone& phone() { return scripted_phone(); }

    // One whole session on the capture thread, from the start to its end.
    void runSession()
    {
        ASSERT_EQ(q->Start("00008030-001A2D3E0C00802E"), 0);
        // kWaitForever blocks until the capture thread has stopped; only then does WaitForStop
        // return true.
        EXPECT_TRUE(q->WaitForStop(QuickTime::kWaitForever));
    }

    // The phone already switched and opened for streaming, as the session leaves it.
    void openForStreaming()
    {
        phone().switched = true;
        A::setRunning(*q, 1);
        ASSERT_EQ(q->OpenForStreaming(), UsbTransportResult::Ok);
        // Cleared so the tests see only the writes made after opening, starting at index 0.
        phone().written.clear();
    }

    // From here on the phone sends `packets` once the host, stopping, has asked it to stop
    // the audio and then the video (hpd0 as the host's second write from now).
    void phoneAnswersTheStopWith(std::vector<std::vector<uint8_t>> packets)
    {
        phone().written.clear();
        // Fires on a 20-byte write whose subtype at offset 16 is hpd0 and that is the second write
        // since the clear above. The first write, which stops the audio, is already counted. Later
        // hpd0 writes find more than two writes, so the packets are queued only once.
        phone().onWrite = [packets = std::move(packets)](ScriptedPhone& p, const std::vector<uint8_t>& w) {
            if (w.size() == 20 && le32(w.data() + 16) == 0x68706430 && p.written.size() == 2)
                for (const std::vector<uint8_t>& packet : packets) p.queue(packet);
        };
    }

    // Type at offset 4, subtype at offset 16. Writes shorter than 20 bytes are skipped before
    // their fields are read.
    std::vector<std::vector<uint8_t>> writtenOfSubtype(uint32_t type, uint32_t subtype)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& w : phone().written)
            if (w.size() >= 20 && le32(w.data() + 4) == type && le32(w.data() + 16) == subtype) out.push_back(w);
        return out;
    }
    // The reply to the request with this correlation id.
    std::vector<uint8_t> replyTo(uint64_t correlation)
    {
        // Returns the first written packet with the reply type at offset 4 and the correlation id
        // at offset 8, or an empty vector if there is none.
        for (const auto& w : phone().written)
            if (w.size() >= 20 && le32(w.data() + 4) == 0x72706C79 && le64(w.data() + 8) == correlation) return w;
        return {};
    }
    // The 64-bit payload of a 28-byte reply; 0 when there is no such reply.
    uint64_t replyValue(uint64_t correlation)
    {
        const std::vector<uint8_t> r = replyTo(correlation);
        // A missing or differently sized reply fails here, and the function then returns 0, so the
        // caller's comparison fails too.
        EXPECT_EQ(r.size(), 28u) << "reply to " << correlation;
        return r.size() == 28 ? le64(r.data() + 20) : 0;
    }

    TestHost host;
    std::shared_ptr<ManualQuickTimeClock> clock;
    std::unique_ptr<QuickTime> q;
};

// --- packet reassembly ---

std::vector<uint8_t> packet_of(uint32_t length, uint8_t fill)
{
    // Writes the length little-endian into the first four bytes. Length 24 gives 18 00 00 00
    // followed by twenty 0xA1 bytes. The length must be at least 4.
    std::vector<uint8_t> p(length, fill);
    p[0] = uint8_t(length);
    p[1] = uint8_t(length >> 8);
    p[2] = uint8_t(length >> 16);
    p[3] = uint8_t(length >> 24);
    return p;
}

struct FramingCase {
    const char* name;
    std::vector<std::vector<uint8_t>> transfers;  // what each bulk read returns
    std::vector<int> results;                     // what each ReadQTBulk returns
    int readsAtEnd;                               // transfers left unread at the end
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Puts two packets into one transfer.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& a, size_t from, size_t to)
{
    // Bytes from index from up to but not including to, which is how a packet is split across
    // transfers.
    return std::vector<uint8_t>(a.begin() + ptrdiff_t(from), a.begin() + ptrdiff_t(to));
}

// Each packet has its own fill, so the test can tell which packet a result holds from its last
// byte.
const std::vector<uint8_t> kP24 = packet_of(24, 0xA1);
const std::vector<uint8_t> kP40 = packet_of(40, 0xB2);
const std::vector<uint8_t> kBig = packet_of(200000, 0xC3);

// A kReadTimeout after the last packet shows that nothing is left in the buffer. The length
// 0x00500001 is 5 MiB plus one byte and is refused, while 0x00500000, which is 5,242,880 bytes, is
// awaited until the read times out. After a refusal, the packet in the next transfer is still
// read.
const FramingCase kFramingCases[] = {
    {"OneTransferHoldingTwoPacketsIsReadOnce", {cat(kP24, kP40)}, {24, 40, QuickTime::kReadTimeout}, 0},
    {"PacketSplitInTheMiddleOfItsBody", {slice(kP40, 0, 13), slice(kP40, 13, 40)}, {40, QuickTime::kReadTimeout}, 0},
    {"PacketSplitInsideItsLengthField", {slice(kP24, 0, 2), slice(kP24, 2, 24)}, {24, QuickTime::kReadTimeout}, 0},
    {"SecondPacketCompletedByALaterTransfer",
     {cat(kP24, slice(kP40, 0, 10)), slice(kP40, 10, 40)},
     {24, 40, QuickTime::kReadTimeout},
     0},
    {"PacketLargerThanOneTransfer", {kBig}, {200000, QuickTime::kReadTimeout}, 0},
    {"LengthThreeIsRefused", {{3, 0, 0, 0, 9, 9}, kP24}, {QuickTime::kRefused, 24}, 0},
    {"LengthAboveFiveMebibytesIsRefused", {{0x01, 0x00, 0x50, 0x00, 0, 0, 0, 0}, kP24}, {QuickTime::kRefused, 24}, 0},
    {"FiveMebibytesExactlyIsAwaited", {{0x00, 0x00, 0x50, 0x00, 0, 0, 0, 0}}, {QuickTime::kReadTimeout}, 0},
};

class Framing : public QuickTimeFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, ReturnsOneWholePacketPerCall)
{
    openForStreaming();
    const FramingCase& c = GetParam();
    for (const auto& t : c.transfers) phone().queue(t);
    for (size_t i = 0; i < c.results.size(); ++i) {
        std::vector<uint8_t> packet;
        // Each call waits at most 250 ms on the phone.
        const int r = A::readPacket(*q, packet, 250);
        EXPECT_EQ(r, c.results[i]) << "call " << i;
        // For each packet returned, the size, the length field and the fill must all agree with
        // the result.
        if (r > 0) {
            EXPECT_EQ(packet.size(), size_t(r));
            EXPECT_EQ(le32(packet.data()), uint32_t(r));
            EXPECT_EQ(packet.back(), r == 24 ? 0xA1 : r == 40 ? 0xB2 : 0xC3) << "bytes of the right packet";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, Framing, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickTimeFixture, LibraryTimeOutBecomesTheProtocolsReadTimeOut)
{
    openForStreaming();
    std::vector<uint8_t> packet;
    // An empty phone makes the library's read time out. That time-out comes back as this value,
    // while the -5 queued next passes through as it is.
    EXPECT_EQ(A::readPacket(*q, packet, 250), -116);
    phone().queueError(-5);
    EXPECT_EQ(A::readPacket(*q, packet, 250), -5) << "other errors pass unchanged";
}

// --- device side ---

TEST_F(QuickTimeFixture, FingerprintUsesItsOwnBasis)
{
    // An empty serial takes any phone, so this opens the scripted one.
    ASSERT_EQ(q->OpenDeviceBySerial(""), 0);
    A::setRawDescriptors(*q, {});
    // The expected values pin the hash over the raw descriptor bytes. An empty descriptor set
    // still gives a nonzero value, and one more byte changes it.
    EXPECT_EQ(q->DescriptorFingerprint(), 0x14650FB0739D0383ULL);
    A::setRawDescriptors(*q, {0x12});
    EXPECT_EQ(q->DescriptorFingerprint(), 0x44BD39D473CD0F63ULL);
    q->CloseHandle();
    EXPECT_EQ(q->DescriptorFingerprint(), 0u) << "no device, no fingerprint";
}

struct SerialCase {
    const char* onPhone;
    const char* wanted;
    bool found;
};

class SerialMatch : public QuickTimeFixture, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialMatch, NormalisesThePhonesSerialBeforeComparing)
{
    phone().serialString = GetParam().onPhone;
    // OpenDeviceBySerial returns 0 when it opens the phone and 3 when no phone matches.
    EXPECT_EQ(q->OpenDeviceBySerial(GetParam().wanted), GetParam().found ? 0 : 3);
    EXPECT_EQ(A::deviceOpen(*q), GetParam().found);
    q->CloseHandle();
    // This holds whether the open succeeded or not.
    EXPECT_EQ(phone().opens, phone().closes) << "every open handle is closed";
}

// The cases show that a 24-character serial must be asked for with a hyphen after its eighth
// character and does not match in its raw form. A 40-character serial matches without a hyphen and
// in the other letter case. An empty wanted serial takes any phone, and one that is a character
// short takes none.
INSTANTIATE_TEST_SUITE_P(Serials, SerialMatch,
                         ::testing::Values(SerialCase{"00008030001a2d3e0c00802e", "00008030-001A2D3E0C00802E", true},
                                           SerialCase{"00008030001a2d3e0c00802e", "00008030001a2d3e0c00802e", false},
                                           SerialCase{"ABCDEF0123456789ABCDEF0123456789ABCDEF01",
                                                      "abcdef0123456789abcdef0123456789abcdef01", true},
                                           SerialCase{"00008030001a2d3e0c00802e", "", true},
                                           SerialCase{"00008030001a2d3e0c00802e", "00008030-001A2D3E0C00802", false}),
                         [](const testing::TestParamInfo<SerialCase>& info) {
                             return numberedCaseName(
                                 info.index, std::string(info.param.found ? "finds " : "misses ") + info.param.wanted);
                         });

TEST_F(QuickTimeFixture, SnapshotOfAPhoneInItsNormalConfiguration)
{
    // The phone starts in its normal set of configurations, with configuration 4 active and no
    // capture configuration.
    orvenk::UsbDescriptorSnapshot s = q->ReadDescriptorSnapshot();
    EXPECT_TRUE(s.present);
    EXPECT_TRUE(s.descriptorsRead);
    EXPECT_TRUE(s.compatible);
    EXPECT_TRUE(s.activationAllowed);
    EXPECT_FALSE(s.qtAvailable);
    EXPECT_EQ(s.active, 4);
    EXPECT_EQ(s.mux, 4);
    // -1 means no configuration offers the capture interface.
    EXPECT_EQ(s.qt, -1);
    EXPECT_EQ(s.mode, 0);
    EXPECT_NE(s.fingerprint, 0u);
    EXPECT_TRUE(A::deviceOpen(*q)) << "the reading leaves the device open";
}

TEST_F(QuickTimeFixture, SnapshotAfterTheSwitchOffersTheCaptureConfiguration)
{
    // Once switched, the phone also offers configuration 5 with the capture interface.
    phone().switched = true;
    orvenk::UsbDescriptorSnapshot s = q->ReadDescriptorSnapshot();
    EXPECT_TRUE(s.qtAvailable);
    EXPECT_EQ(s.qt, 5);
    EXPECT_EQ(s.mux, 4) << "a configuration with both interfaces only fills the capture record";
    EXPECT_FALSE(s.inQuickTimeConfiguration);
}

struct SnapshotFault {
    const char* name;
    void (*script)(ScriptedPhone&);
    bool present, descriptorsRead;
    int mode;
};

void PrintTo(const SnapshotFault& c, std::ostream* os)
{
    *os << c.name;
}

class SnapshotFaults : public QuickTimeFixture, public ::testing::WithParamInterface<SnapshotFault> {};

TEST_P(SnapshotFaults, ReadingReportsWhatItCouldLearn)
{
    // The fault is scripted before the reading, so the reading meets it on its first transfer.
    GetParam().script(phone());
    orvenk::UsbDescriptorSnapshot s = q->ReadDescriptorSnapshot();
    EXPECT_EQ(s.present, GetParam().present);
    EXPECT_EQ(s.descriptorsRead, GetParam().descriptorsRead);
    EXPECT_EQ(s.mode, GetParam().mode);
    // Whatever the cause, a reading without descriptors allows neither activation nor capture.
    if (!s.descriptorsRead) {
        EXPECT_FALSE(s.activationAllowed);
        EXPECT_FALSE(s.qtAvailable);
    }
}

// Configurations that are missing, too many (17), duplicated in value or empty all leave the
// descriptors unread. The mode comes from modeByte: 3 gives mode 1, 5 gives mode 2, and an
// unanswered request leaves mode 0.
INSTANTIATE_TEST_SUITE_P(
    Phones, SnapshotFaults,
    ::testing::Values(
        SnapshotFault{"Unplugged", [](ScriptedPhone& p) { p.present = false; }, false, false, 0},
        SnapshotFault{"NoConfigurations", [](ScriptedPhone& p) { p.normalConfigs.clear(); }, true, false, 0},
        SnapshotFault{"SeventeenConfigurations",
                      [](ScriptedPhone& p) { p.normalConfigs.assign(17, phone_configuration(1, true, false, false)); },
                      true, false, 0},
        SnapshotFault{"TwoConfigurationsWithOneValue",
                      [](ScriptedPhone& p) {
                          // Both configurations carry value 4.
                          p.normalConfigs = {phone_configuration(4, true, false, false),
                                             phone_configuration(4, true, true, false)};
                      },
                      true, false, 0},
        // A configuration the phone answers with no bytes at all.
        SnapshotFault{"EmptyConfigurationAnswer",
                      [](ScriptedPhone& p) { p.normalConfigs = {phone_configuration(1, true, false, false), {}}; },
                      true, false, 0},
        SnapshotFault{"ModeOne", [](ScriptedPhone& p) { p.modeByte = 3; }, true, true, 1},
        SnapshotFault{"ModeTwo", [](ScriptedPhone& p) { p.modeByte = 5; }, true, true, 2},
        SnapshotFault{"ModeUnanswered", [](ScriptedPhone& p) { p.modeByte = -1; }, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickTimeFixture, FirstCaptureConfigurationWinsUnlessTheOtherIsActive)
{
    // Configurations 2 and 3 both offer only the capture interface, and 4 the other kind.
    phone().normalConfigs = {phone_configuration(2, false, false, true), phone_configuration(3, false, false, true),
                             phone_configuration(4, true, true, false)};
    phone().active = 4;
    // With 4 active, the first capture configuration, 2, is chosen.
    q->ReadDescriptorSnapshot();
    EXPECT_EQ(A::qtEndpoints(*q).configuration, 2);
    phone().active = 3;
    // With 3 active, that configuration is kept instead of the first.
    q->ReadDescriptorSnapshot();
    EXPECT_EQ(A::qtEndpoints(*q).configuration, 3);
}

TEST_F(QuickTimeFixture, ActivationIsRefusedWhenThePhoneChangedSinceThePreflight)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    phone().active = 1;
    // The baseline was read with configuration 4 active; the phone now reports 1, so no activation
    // request is sent.
    EXPECT_EQ(q->SendVendorActivation(baseline), UsbTransportResult::DeviceBusy);
    EXPECT_EQ(phone().countRequests("activate"), 0);
    phone().active = 4;
    // modeByte 5 reads as mode 2, which differs from the baseline's mode 0.
    phone().modeByte = 5;
    EXPECT_EQ(q->SendVendorActivation(baseline), UsbTransportResult::DeviceBusy);
    phone().modeByte = 0;
    // The activation request itself fails. activationIssued is still set, so a later Restore knows
    // a release may be due.
    phone().activationResult = -32;
    EXPECT_EQ(q->SendVendorActivation(baseline), UsbTransportResult::StreamFailed);
    EXPECT_TRUE(A::activationIssued(*q)) << "the request went out";
    phone().present = false;
    EXPECT_EQ(q->SendVendorActivation(baseline), UsbTransportResult::DeviceMissing);
}

TEST_F(QuickTimeFixture, OpeningSelectsTheCaptureConfigurationAndClaimsItsInterface)
{
    A::setRunning(*q, 1);
    phone().switched = true;
    // A kernel driver is bound to the interface, so it has to be detached before the claim can
    // succeed.
    phone().kernelDriver = "ipheth";
    ASSERT_EQ(q->OpenForStreaming(), UsbTransportResult::Ok);
    EXPECT_EQ(phone().active, 5);
    EXPECT_EQ(phone().claimedInterface, 2);
    const auto& r = phone().requests;
    // The position of the first request with that name, or the list's size if it is absent.
    auto at = [&](const std::string& name) { return std::find(r.begin(), r.end(), name) - r.begin(); };
    EXPECT_LT(at("detach:2"), at("claim:2")) << "the kernel driver is detached before the claim";
    // Both endpoints used for the stream, the IN endpoint 0x85 and the OUT endpoint 0x04, are
    // cleared once each.
    EXPECT_EQ(phone().countRequests("clear:" + std::to_string(0x85)), 1);
    EXPECT_EQ(phone().countRequests("clear:" + std::to_string(0x04)), 1);
    q->CloseHandle();
    EXPECT_EQ(phone().claimedInterface, -1) << "closing releases the claimed interface";
}

TEST_F(QuickTimeFixture, ClaimRefusedForInvalidConfigurationZeroIsRetriedOnce)
{
    A::setRunning(*q, 1);
    phone().switched = true;
    // Because the phone already reports 5, the host's only set:5 comes from the retry after the
    // refused claim.
    phone().active = 5;  // already in the capture configuration: nothing selected before the claim
    phone().claimFailures = 1;
    phone().claimResult = -22;
    phone().claimError = "could not claim interface 2: invalid configuration 0";
    EXPECT_EQ(q->OpenForStreaming(), UsbTransportResult::Ok);
    EXPECT_EQ(phone().countRequests("set:5"), 1);
    EXPECT_EQ(phone().countRequests("claim:2"), 2);

    // The request counts keep growing from here on, so only the results are checked.
    phone().claimFailures = 2;
    EXPECT_EQ(q->OpenForStreaming(), UsbTransportResult::StreamFailed) << "only one retry";
    phone().claimFailures = 1;
    // Only a claim error that names invalid configuration 0 leads to the retry.
    phone().claimError = "something else";
    EXPECT_EQ(q->OpenForStreaming(), UsbTransportResult::StreamFailed) << "other claim failures are not retried";
}

// --- restore ---

TEST_F(QuickTimeFixture, RestoreSendsTheReleaseAndVerifiesTheBaselineConfiguration)
{
    // The baseline is taken before the activation, with configuration 4 active.
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    ASSERT_EQ(q->SendVendorActivation(baseline), UsbTransportResult::Ok);
    // The phone is in the capture configuration, as it is after the switch.
    phone().active = 5;
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::Ok);
    EXPECT_EQ(phone().countRequests("release"), 1);
    EXPECT_EQ(phone().active, 4);
    EXPECT_FALSE(A::activationIssued(*q));
    EXPECT_TRUE(host.logged("USB released: original configuration=4 verified"));
}

TEST_F(QuickTimeFixture, RestoreWithoutActivationOnlyWatchesTheConfiguration)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    // The configuration changed without an activation, so no release is sent; only the baseline's
    // configuration is set once.
    A::setConfigurationChanged(*q, true);
    phone().active = 1;  // settled in another configuration the phone knows
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::Ok);
    EXPECT_EQ(phone().countRequests("release"), 0);
    EXPECT_EQ(phone().countRequests("set:4"), 1) << "the baseline configuration is asked for once";
}

TEST_F(QuickTimeFixture, RestoreGivesUpAtTheTenSecondDeadline)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    A::setActivationIssued(*q, true);
    phone().switched = true;
    // Both requests fail on every try, so the phone stays in configuration 5 and the check never
    // succeeds.
    phone().releaseResult = -5;           // the phone ignores the release
    phone().setConfigurationResult = -5;  // and refuses the configuration
    phone().active = 5;
    // Time passes only on the manual clock, so the elapsed time counts the restore's own waits.
    const uint64_t start = clock->TickMs();
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::TransportTimeout);
    const uint64_t spent = clock->TickMs() - start;
    EXPECT_GE(spent, 10'000u);
    // Under 500 ms past the deadline means the last turn started before 10,000 ms.
    EXPECT_LT(spent, 10'500u) << "no turn starts after the deadline";
    EXPECT_EQ(phone().countRequests("release"), 1) << "the release is sent once";
}

TEST_F(QuickTimeFixture, RestoreToAConfigurationThePhoneNoLongerHasFails)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    // Configuration 9 is not one the phone has, so restore cannot reach it.
    baseline.active = 9;
    A::setConfigurationChanged(*q, true);
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::StreamFailed);
}

TEST_F(QuickTimeFixture, RestoreOfAnUnpluggedPhoneIsDeviceMissingAtOnce)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    A::setActivationIssued(*q, true);
    phone().present = false;
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::DeviceMissing);
    // Nothing is waited for once the phone is gone.
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(QuickTimeFixture, RestoreWithNothingToUndoIsOk)
{
    orvenk::UsbDescriptorSnapshot baseline = q->ReadDescriptorSnapshot();
    phone().present = false;
    // Neither an activation nor a configuration change is recorded, so there is nothing to
    // restore, and the missing phone does not matter.
    EXPECT_EQ(q->Restore(baseline), UsbTransportResult::Ok);
}

// --- protocol ---

TEST_F(QuickTimeFixture, SilentPhoneGetsOnePingThenTimesOutAfterTwentyReads)
{
    openForStreaming();
    // Nothing is queued, so every read times out.
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    ASSERT_EQ(phone().written.size(), 1u);
    EXPECT_EQ(phone().written[0], pp::ping());
    EXPECT_TRUE(host.logged("QuickTime read timeout (1/20)"));
    EXPECT_TRUE(host.logged("QuickTime read timeout (20/20)"));
    EXPECT_FALSE(host.logged("(21/20)"));
}

TEST_F(QuickTimeFixture, UnansweredPingAllowsSixtyReads)
{
    openForStreaming();
    // The host's ping write times out, which raises the limit on silent reads from 20 to 60.
    phone().pingWriteResult = -ETIMEDOUT;
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    EXPECT_TRUE(host.logged("QuickTime read timeout (40/60)"));
    EXPECT_TRUE(host.logged("QuickTime read timeout (60/60)"));
    EXPECT_EQ(phone().written.size(), 1u) << "the host ping is tried once";
}

TEST_F(QuickTimeFixture, FailedPingWriteEndsTheStream)
{
    openForStreaming();
    // Any other failure of the ping write ends the stream at once.
    phone().pingWriteResult = -32;
    EXPECT_EQ(q->Stream(), UsbTransportResult::StreamFailed);
}

TEST_F(QuickTimeFixture, AnswersTheClockRequests)
{
    openForStreaming();
    phone().queue(pp::sync(kClok, 0x1234, 0xC1));
    // Advances the clock by 500 ms when the reply to 0xC1 is written, so the time request that
    // follows sees that interval.
    phone().onWrite = [this](ScriptedPhone&, const std::vector<uint8_t>& w) {
        if (le32(w.data() + 4) == 0x72706C79 && le64(w.data() + 8) == 0xC1) clock->advance(500);
    };
    phone().queue(pp::sync(kTime, 0x1234, 0xC2));
    phone().queue(pp::sync(kCwpa, 1, 0xC3, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 0xC4, pp::u64(0x20)));
    phone().queue(pp::sync(kAfmt, 1, 0xC5));
    phone().queue(pp::sync(kGo, 1, 0xC6));
    phone().queue(pp::sync(kSkew, 1, 0xC7));
    q->Stream();

    // The clock reply carries the request's value with bit 0x10000 set: 0x1234 gives 0x11234.
    EXPECT_EQ(replyValue(0xC1), 0x11234u);
    std::vector<uint8_t> time = replyTo(0xC2);
    ASSERT_EQ(time.size(), 44u);
    // The reply at offset 20 holds the 500 ms that the clock moved after the clock reply.
    EXPECT_EQ(le64(time.data() + 20), 500u);
    EXPECT_EQ(le32(time.data() + 28), 1000u);
    EXPECT_EQ(le32(time.data() + 32), 1u);

    // One cwpa leads to two hpd1 writes, the first of them 172 bytes long.
    auto hpd1 = writtenOfSubtype(0x6173796E, 0x68706431);
    ASSERT_EQ(hpd1.size(), 2u);
    EXPECT_EQ(hpd1[0].size(), 172u);
    EXPECT_EQ(replyValue(0xC3), 0x3F8u);
    EXPECT_TRUE(A::streamsStarted(*q));

    // One cvrp leads to one need write of 20 bytes, which carries the cvrp's 0x20 at offset 8.
    auto need = writtenOfSubtype(0x6173796E, 0x6E656564);
    ASSERT_EQ(need.size(), 1u);
    EXPECT_EQ(need[0].size(), 20u);
    EXPECT_EQ(le64(need[0].data() + 8), 0x20u);
    EXPECT_EQ(replyValue(0xC4), 0x1000CFu);

    const std::vector<uint8_t> afmt = replyTo(0xC5);
    const std::vector<uint8_t> error = {42,  0,   0,  0, 't', 'c', 'i', 'd', 34,  0,   0,   0,   'v', 'y',
                                        'e', 'k', 13, 0, 0,   0,   'k', 'r', 't', 's', 'E', 'r', 'r', 'o',
                                        'r', 13,  0,  0, 0,   'v', 'b', 'm', 'n', 3,   0,   0,   0,   0};
    // The 20-byte header, then 42 bytes that must equal the table exactly.
    ASSERT_EQ(afmt.size(), 62u);
    EXPECT_EQ(std::vector<uint8_t>(afmt.begin() + 20, afmt.end()), error);
    // The reply to kGo has only a header.
    EXPECT_EQ(replyTo(0xC6).size(), 20u);
    // The reply's 64-bit payload is the bit pattern of a double, copied out with memcpy.
    const uint64_t bits = replyValue(0xC7);
    double rate;
    std::memcpy(&rate, &bits, 8);
    EXPECT_EQ(rate, 48000.0) << "no audio yet";
}

TEST_F(QuickTimeFixture, SkewComparesThePhonesAudioTimeWithTheHosts)
{
    namespace sb = sample_buffers;
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 0xD0, pp::u64(0x10)));
    // The first buffer carries only the audio format (48000 Hz, 2 channels, 16 bits), with times
    // from opts(0, 1000).
    phone().queue(sb::packet(sb::kEat, sb::sbuf({sb::opts(0, 1000), sb::fdsc_audio(sb::asbd(48000, 2, 16))})));
    // Moves the clock 1048 ms between the two buffers, so the phone's time and the host's time
    // drift apart.
    phone().inbound.push_back({PhoneChunk::Advance, {}, 1048, {}});
    phone().queue(sb::packet(sb::kEat, sb::sbuf({sb::opts(1000, 1000), sb::sdat({1, 2, 3, 4})})));
    phone().queue(pp::sync(kSkew, 1, 0xD1));
    q->Stream();
    std::vector<uint8_t> reply = replyTo(0xD1);
    ASSERT_EQ(reply.size(), 28u);
    double rate;
    std::memcpy(&rate, reply.data() + 20, 8);
    // With that drift, the reported rate falls from 48000.0 to 47999.0.
    EXPECT_EQ(rate, 47999.0);
    // Only the second buffer has sample data: 4 bytes.
    EXPECT_EQ(host.audioLengths, std::vector<int>{4});
}

// A phone sends one video packet for each 'need': the one after 'cvrp', then one after
// every 'feed'. A host that stops asking sees one picture and then silence.
TEST_F(QuickTimeFixture, VideoComesOnePacketPerNeed)
{
    namespace sb = sample_buffers;
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 2, pp::u64(0x20)));
    const sb::Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC}, pps = {0x68, 0xEB};
    // Packets queued with queueVideo go out only after a need. This one carries the format, with
    // the SPS and PPS.
    phone().queueVideo(sb::packet(sb::kFeed, sb::sbuf({sb::fdsc_video(64, 48, sb::extensions(sb::avcc(sps, pps)))})));
    for (int i = 0; i < 3; ++i)
        phone().queueVideo(sb::packet(sb::kFeed, sb::sbuf({sb::opts(i, 60), sb::sdat(sb::prefixed({{0x41, 1}}))})));
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    EXPECT_EQ(host.formats.size(), 1u);
    EXPECT_EQ(host.samples.size(), 3u) << "every frame was asked for";
    EXPECT_TRUE(phone().video.empty());
    // The count shows the host asked again after every feed, including the last one, which had
    // nothing left behind it.
    EXPECT_EQ(phone().needs, 5) << "one after 'cvrp', one after each of the four 'feed' packets";
}

// A phone that stops answering: every transfer of the host runs into its time-out, and
// the host waits exactly those times out. No ping was exchanged and the host's own ping
// is not taken either, so 60 silent reads end the stream; the drain's three stream
// controls (audio, video, video again) each wait 500 ms and fail.
TEST_F(QuickTimeFixture, StalledPhoneIsWaitedOutTransferByTransfer)
{
    namespace sb = sample_buffers;
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 2, pp::u64(0x20)));
    // A single frame goes out before the phone falls silent.
    phone().queueVideo(sb::packet(sb::kFeed, sb::sbuf({sb::opts(1, 60)})));
    phone().queueStall();
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    // That is 250 + 1000 + 59 × 250 = 16,000 ms.
    EXPECT_EQ(clock->TickMs() - phone().stalledSince, 250u + 1000u + 59u * 250u)
        << "the first silent read, the host's ping, 59 more reads";
    EXPECT_TRUE(host.logged("QuickTime read timeout (60/60)"));
    const uint64_t drainStart = clock->TickMs();
    EXPECT_EQ(q->Drain(), UsbTransportResult::StreamFailed);
    // Each of the three stream controls waits its full 500 ms.
    EXPECT_EQ(clock->TickMs() - drainStart, 3u * 500u);
    // Video is stopped twice, and audio once.
    EXPECT_EQ(writtenOfSubtype(0x6173796E, 0x68706430).size(), 2u);
    EXPECT_TRUE(host.logged("stopReply=0 releases=0"));
}

struct RejectCase {
    const char* name;
    std::vector<uint8_t> packet;
    int validation;
};

void PrintTo(const RejectCase& c, std::ostream* os)
{
    *os << c.name;
}

// Truncates or pads the packet to size and rewrites its length field to match, so the length is
// correct but the body is too short.
std::vector<uint8_t> cut(std::vector<uint8_t> p, size_t size)
{
    p.resize(size);
    qt_bytes::set32(p, 0, uint32_t(size));
    return p;
}

class PacketRejected : public QuickTimeFixture, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(PacketRejected, EndsTheStreamAsFailed)
{
    openForStreaming();
    phone().queue(GetParam().packet);
    EXPECT_EQ(q->Stream(), UsbTransportResult::StreamFailed);
    EXPECT_TRUE(host.logged("validation=" + std::to_string(GetParam().validation)));
}

// Each case must be refused with validation=1. 35 bytes is too short for cwpa and cvrp, 27 for
// clok and stop, 15 for a ping, 19 for an asyn, and 7 for any packet.
INSTANTIATE_TEST_SUITE_P(
    MinimumSizes, PacketRejected,
    ::testing::Values(RejectCase{"CwpaOf35Bytes", cut(pp::sync(kCwpa, 1, 1, pp::u64(0x10)), 35), 1},
                      RejectCase{"CvrpOf35Bytes", cut(pp::sync(kCvrp, 1, 1, pp::u64(0x10)), 35), 1},
                      RejectCase{"ClokOf27Bytes", cut(pp::sync(kClok, 1, 1), 27), 1},
                      RejectCase{"StopOf27Bytes", cut(pp::sync(kStop, 1, 1), 27), 1},
                      RejectCase{"PingOf15Bytes", cut(pp::ping(), 15), 1},
                      RejectCase{"AsynOf19Bytes", cut(pp::asyn(0x66656564, 1), 19), 1},
                      RejectCase{"SevenBytes", cut(pp::ping(), 7), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickTimeFixture, UnknownSyncSubtypeOfTwentyBytesIsIgnoredAndResetsTheCounter)
{
    openForStreaming();
    // Each Hold chunk costs one read that times out.
    for (int i = 0; i < 15; ++i) phone().inbound.push_back({PhoneChunk::Hold, {}, 0, {}});
    phone().queue(cut(pp::sync(0x41424344, 1, 1), 20));
    // 15 silent reads, the packet, then 20 more: only the reset counter lets the stream
    // live past 20 silent reads in total.
    phone().inbound.push_back({PhoneChunk::Hold, {}, 0, {}});
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    EXPECT_EQ(phone().written.size(), 1u) << "only the host ping: no reply to an unknown request";
    EXPECT_TRUE(host.logged("(1/20)"));
}

TEST_F(QuickTimeFixture, PingFromThePhoneIsAnsweredOnlyBeforeAnExchange)
{
    openForStreaming();
    // The second ping arrives after the first exchange and gets no answer.
    phone().queue(pp::ping());
    phone().queue(pp::ping());
    q->Stream();
    ASSERT_EQ(phone().written.size(), 1u);
    EXPECT_EQ(phone().written[0], pp::ping());
}

TEST_F(QuickTimeFixture, ReadErrorWhileStreamingDisconnectsTheVideo)
{
    openForStreaming();
    // A read error other than a time-out.
    phone().queueError(-5);
    EXPECT_EQ(q->Stream(), UsbTransportResult::StreamFailed);
    // The host's disconnect callback runs once.
    EXPECT_EQ(host.disconnects, 1);
}

TEST_F(QuickTimeFixture, RemovalDuringStreamingEndsWithDeviceMissingAndDrainStaysQuiet)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    // Posts Removed when the phone disappears, as a hotplug notice would.
    phone().onUnplug = [this] { q->NotifyPnpEvent(UsbPnpEvent::Removed); };
    phone().queueUnplug();
    EXPECT_EQ(q->Stream(), UsbTransportResult::DeviceMissing);
    EXPECT_FALSE(A::devicePresent(*q));
    const size_t writes = phone().written.size();
    EXPECT_EQ(q->Drain(), UsbTransportResult::DeviceMissing);
    EXPECT_EQ(phone().written.size(), writes) << "nothing is sent to a phone that is gone";
}

TEST_F(QuickTimeFixture, DrainStopsBothStreamsAndWaitsForTheReleases)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    // The phone answers with a ping, its stop request and two releases.
    phoneAnswersTheStopWith({pp::ping(), pp::sync(kStop, 1, 0xE1), pp::asyn(kRels, 1), pp::asyn(kRels, 1)});
    const uint64_t start = clock->TickMs();
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    // The wait for releases ends at once on the second release, without a time-out.
    EXPECT_EQ(clock->TickMs(), start) << "the second release ends the wait at once";
    ASSERT_GE(phone().written.size(), 5u);
    EXPECT_EQ(le32(phone().written[0].data() + 16), 0x68706130u) << "hpa0 for the announced audio clock";
    // The clock value 0x10 that the cwpa announced.
    EXPECT_EQ(le64(phone().written[0].data() + 8), 0x10u);
    EXPECT_EQ(le32(phone().written[1].data() + 16), 0x68706430u);
    EXPECT_EQ(phone().written[2], pp::ping()) << "a ping is echoed";
    // Video is stopped again as the last write.
    EXPECT_EQ(le32(phone().written.back().data() + 16), 0x68706430u);
    EXPECT_TRUE(host.logged("stopReply=1 releases=2"));
    // The drain leaves the streams marked as stopped.
    EXPECT_FALSE(A::streamsStarted(*q));
}

// Two pings in one transfer while the host stops: each is echoed, in order.
TEST_F(QuickTimeFixture, DrainEchoesEachPingOfOneTransfer)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    std::vector<uint8_t> second = pp::ping();
    // Changing one byte makes the second ping differ from the first, so the order of the echoes
    // can be checked.
    second[12] = 0;  // another ping, as the phone may send it
    std::vector<uint8_t> both = pp::ping();
    // Both pings arrive in a single transfer.
    both.insert(both.end(), second.begin(), second.end());
    phoneAnswersTheStopWith({both, pp::sync(kStop, 1, 0xE1), pp::asyn(kRels, 1), pp::asyn(kRels, 1)});
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    ASSERT_GE(phone().written.size(), 4u);
    EXPECT_EQ(phone().written[2], pp::ping());
    EXPECT_EQ(phone().written[3], second);
}

// A phone that asks to start the streams again while the host stops them: the host
// neither announces the display nor asks for video after its stop, and leaves both
// requests unanswered, as an answer would promise a display or video it no longer takes.
// A clock request that reuses the first one's correlation id is still answered.
TEST_F(QuickTimeFixture, DrainLeavesRequestsToStartStreamsUnanswered)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 2, pp::u64(0x20)));
    EXPECT_EQ(q->Stream(), UsbTransportResult::TransportTimeout);
    // During the stop, the phone repeats cwpa and cvrp and sends a clock request that reuses the
    // cwpa's id, 0xE2.
    phoneAnswersTheStopWith({pp::sync(kCwpa, 1, 0xE2, pp::u64(0x30)), pp::sync(kCvrp, 1, 0xE3, pp::u64(0x40)),
                             pp::sync(kClok, 0x55, 0xE2), pp::sync(kStop, 1, 0xE1), pp::asyn(kRels, 1),
                             pp::asyn(kRels, 1)});
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    EXPECT_TRUE(writtenOfSubtype(0x6173796E, 0x68706431).empty()) << "no display announced after the stop";
    EXPECT_TRUE(writtenOfSubtype(0x6173796E, 0x6E656564).empty()) << "no video asked for after the stop";
    // With 0x55, bit 0x10000 set gives 0x10055.
    EXPECT_EQ(replyValue(0xE2), 0x10055u) << "the clock's answer, the only one to that id";
    EXPECT_TRUE(replyTo(0xE3).empty());
    EXPECT_EQ(replyTo(0xE1).size(), 20u) << "the stop is answered";
    EXPECT_TRUE(host.logged("stopReply=1 releases=2"));
}

// A malformed packet ends the stream while the transfer that held it still holds a request
// to start the video: the host reads that request only while it stops, and leaves it
// unanswered. A request that reuses its correlation id gets its own answer.
TEST_F(QuickTimeFixture, DrainLeavesARequestReadBeforeTheStopUnanswered)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    // A packet whose length field says 4 bytes is below the minimum, so the stream fails there.
    // The cvrp that shares its transfer is left to be read by the drain.
    std::vector<uint8_t> transfer = {4, 0, 0, 0};
    const std::vector<uint8_t> cvrp = pp::sync(kCvrp, 1, 0xC5, pp::u64(0x20));
    transfer.insert(transfer.end(), cvrp.begin(), cvrp.end());
    phone().queue(transfer);
    EXPECT_EQ(q->Stream(), UsbTransportResult::StreamFailed);
    // The afmt reuses the cvrp's id, 0xC5.
    phoneAnswersTheStopWith(
        {pp::sync(kAfmt, 1, 0xC5), pp::sync(kStop, 1, 0xE1), pp::asyn(kRels, 1), pp::asyn(kRels, 1)});
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    EXPECT_TRUE(writtenOfSubtype(0x6173796E, 0x6E656564).empty()) << "no video asked for after the stop";
    // This is the same 62-byte answer as in AnswersTheClockRequests.
    EXPECT_EQ(replyTo(0xC5).size(), 62u) << "the audio format's answer, the only one to that id";
    EXPECT_TRUE(host.logged("stopReply=1 releases=2"));
}

TEST_F(QuickTimeFixture, DrainWithoutReleasesEndsAfterItsTimeOut)
{
    openForStreaming();
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    q->Stream();
    const uint64_t start = clock->TickMs();
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    // No release ever comes, so the drain waits out its whole wait, no less than 1500 ms and under
    // 1600 ms.
    EXPECT_GE(clock->TickMs() - start, 1500u);
    EXPECT_LT(clock->TickMs() - start, 1600u);
}

TEST_F(QuickTimeFixture, DrainBeforeTheDisplayWasAnnouncedWritesNothing)
{
    openForStreaming();
    // Without a cwpa no display was announced, so there is nothing to stop.
    EXPECT_EQ(q->Drain(), UsbTransportResult::Ok);
    EXPECT_TRUE(phone().written.empty());
}

// --- the capture thread ---

TEST_F(QuickTimeFixture, InitKeepsTheFirstTable)
{
    quick_time_callbacks_t other{};
    // A second table is accepted but does not replace the first; nullptr is refused.
    EXPECT_TRUE(QuickTime::Init(&other));
    EXPECT_FALSE(QuickTime::Init(nullptr));
    EXPECT_TRUE(QuickTime::isInit());
    // The status reaches the host through the table installed in SetUp.
    q->PublishUsbStatus({orvenk::Streaming, "", false});
    ASSERT_EQ(host.statuses.size(), 1u) << "the first table still receives";
}

TEST_F(QuickTimeFixture, StopBeforeStartQueuesEventsThatTheNextStartEmpties)
{
    // Each Stop queues one event even though no thread is running.
    q->Stop();
    q->Stop();
    EXPECT_EQ(q->GetRunningState(), 0);
    EXPECT_EQ(A::pendingEvents(*q), 2u);
    // With no thread, a zero wait reports the object idle at once.
    EXPECT_TRUE(q->WaitForStop(0)) << "idle without a thread";
    phone().present = false;
    // With the phone absent, the session finds no phone; the two old Stop events are cleared at
    // the start.
    ASSERT_EQ(q->Start("00008030-001A2D3E0C00802E"), 0);
    q->Stop();
    EXPECT_TRUE(q->WaitForStop(QuickTime::kWaitForever));
    EXPECT_EQ(q->GetRunningState(), 0);
    // Nothing was done to the phone, so the restore counts as successful.
    EXPECT_TRUE(q->LastRestoreSucceeded());
}

TEST_F(QuickTimeFixture, PnpWaitReturnsQueuedEventsAtOnce)
{
    // A running state of 1, as if a session were running.
    A::setRunning(*q, 1);
    q->NotifyPnpEvent(UsbPnpEvent::Arrived);
    EXPECT_EQ(q->WaitForPnpEvent(std::chrono::milliseconds(250)), UsbPnpEvent::Arrived);
    // Arrived marks the device present.
    EXPECT_TRUE(A::devicePresent(*q));
    q->NotifyPnpEvent(UsbPnpEvent::None);
    EXPECT_EQ(A::pendingEvents(*q), 0u) << "None is not queued";
    q->Stop();
    // The Stop queued above comes back first, without waiting.
    EXPECT_EQ(q->WaitForPnpEvent(std::chrono::milliseconds(250)), UsbPnpEvent::Stop);
    q->NotifyPnpEvent(UsbPnpEvent::Removed);
    // Removed also tells the stream to abort and marks the device absent.
    EXPECT_TRUE(A::abortStreaming(*q));
    EXPECT_FALSE(A::devicePresent(*q));
}

TEST_F(QuickTimeFixture, SerialThatDoesNotFitIsRefused)
{
    const std::string tooLong(64, 'a');
    // Start refuses the 64-character serial with 4 and starts no thread.
    EXPECT_EQ(q->Start(tooLong.c_str()), 4);
    EXPECT_EQ(q->GetRunningState(), 0);
    const std::string longest(63, 'a');
    phone().present = false;
    // 63 characters is the longest serial Start accepts.
    EXPECT_EQ(q->Start(longest.c_str()), 0);
    q->Stop();
    EXPECT_TRUE(q->WaitForStop(QuickTime::kWaitForever));
}

TEST_F(QuickTimeFixture, WholeSessionSwitchesStreamsAndRestoresThePhone)
{
    // On a 20-byte hpd0 write, and only when nothing is left to send, the phone queues the two
    // releases, so the drain ends without waiting.
    phone().onWrite = [](ScriptedPhone& p, const std::vector<uint8_t>& w) {
        if (w.size() == 20 && le32(w.data() + 16) == 0x68706430 && p.inbound.empty()) {
            p.queue(pp::asyn(kRels, 1));
            p.queue(pp::asyn(kRels, 1));
        }
    };
    // A ping, cwpa, cvrp and kGo; after that the phone falls silent, and the stream ends in
    // transport_timeout.
    phone().queue(pp::ping());
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 2, pp::u64(0x20)));
    phone().queue(pp::sync(kGo, 1, 3));
    runSession();
    std::lock_guard lock(host.mutex);
    // Exactly one status for each stage, in this order.
    EXPECT_EQ(host.statuses,
              (std::vector<std::string>{"Preflight", "Activating", "AwaitingReenumeration", "Opening", "Streaming",
                                        "Draining", "Restoring", "Released:transport_timeout"}));
    EXPECT_TRUE(q->LastRestoreSucceeded());
    EXPECT_EQ(phone().countRequests("activate"), 1);
    EXPECT_EQ(phone().countRequests("release"), 1);
    EXPECT_EQ(phone().active, 4);
    // Every handle the session opened is closed again.
    EXPECT_EQ(phone().opens, phone().closes) << "no handle is left open";
}

// The phone stalls while streaming: the stream ends after its silent reads, the drain
// fails, and the restore gives up at its deadline, so the session ends unrestored.
TEST_F(QuickTimeFixture, PhoneThatStallsWhileStreamingEndsTheSessionUnrestored)
{
    phone().queue(pp::ping());
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queue(pp::sync(kCvrp, 1, 2, pp::u64(0x20)));
    // The stall begins after the cvrp, and the phone never answers again.
    phone().queueStall();
    runSession();
    EXPECT_FALSE(q->LastRestoreSucceeded());
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Preflight", "Activating", "AwaitingReenumeration", "Opening",
                                                       "Streaming", "Draining", "Restoring", "Failed:restore_failed"}));
    // The stalled phone records no release request.
    EXPECT_EQ(phone().countRequests("release"), 0) << "the phone never answered again";
    EXPECT_EQ(phone().opens, phone().closes);
}

struct StallCase {
    int atOpen;
    const char* finalStatus;
    bool restored;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << "stall at open " << c.atOpen;
}

class StallAtAnyPoint : public QuickTimeFixture, public ::testing::WithParamInterface<StallCase> {};

// The phone stops answering from the n-th open on: before the activation the session
// ends without touching the phone; after it, nothing can verify the phone's return to its
// configuration, and the session says so.
TEST_P(StallAtAnyPoint, EndsWithOneFinalStatusAndReportsWhetherThePhoneWasRestored)
{
    // From that open on, the phone answers nothing.
    phone().stallAtOpen = GetParam().atOpen;
    phone().queue(pp::ping());
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    runSession();
    EXPECT_EQ(q->LastRestoreSucceeded(), GetParam().restored);
    // An activate is recorded only when the stall starts at the fourth open or later.
    EXPECT_EQ(phone().countRequests("activate"), GetParam().atOpen >= 4 ? 1 : 0);
    EXPECT_EQ(phone().opens, phone().closes);
    std::lock_guard lock(host.mutex);
    ASSERT_FALSE(host.statuses.empty());
    EXPECT_EQ(host.statuses.back(), GetParam().finalStatus);
    int finals = 0;
    // rfind with position 0 tests for a prefix, so each Released or Failed status counts once, and
    // there must be exactly one.
    for (const std::string& s : host.statuses) finals += s.rfind("Released", 0) == 0 || s.rfind("Failed", 0) == 0;
    EXPECT_EQ(finals, 1);
}

// Opens 1 and 2 are the preflight's stable reading, 3 the activation, 4 and 5 the first
// reading after it, 6 the opening for the stream, 7 the restore.
INSTANTIATE_TEST_SUITE_P(
    Opens, StallAtAnyPoint,
    ::testing::Values(StallCase{1, "Failed:device_missing", true}, StallCase{2, "Failed:device_missing", true},
                      StallCase{3, "Failed:device_missing", true}, StallCase{4, "Failed:restore_failed", false},
                      StallCase{5, "Failed:restore_failed", false}, StallCase{6, "Failed:restore_failed", false},
                      StallCase{7, "Failed:restore_failed", false}),
    [](const auto& info) { return "Open" + std::to_string(info.param.atOpen); });

struct UnplugCase {
    int atOpen;
};

class UnplugAtAnyPoint : public QuickTimeFixture, public ::testing::WithParamInterface<int> {};

// The phone goes away at the n-th open: every stage of the session (preflight,
// activation, re-enumeration, opening, streaming, restoring) meets a vanished phone.
TEST_P(UnplugAtAnyPoint, EndsRestoredWithOneFinalStatusAndNoHandleLeftOpen)
{
    // Range(1, 10) gives opens 1 to 9.
    phone().unplugAtOpen = GetParam();
    // Removal is reported the same way as in the streaming tests.
    phone().onUnplug = [this] { q->NotifyPnpEvent(UsbPnpEvent::Removed); };
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    runSession();
    // A phone that is gone has nothing left to restore, so every case counts as restored.
    EXPECT_TRUE(q->LastRestoreSucceeded());
    EXPECT_EQ(phone().opens, phone().closes);
    std::lock_guard lock(host.mutex);
    ASSERT_FALSE(host.statuses.empty());
    const std::string& last = host.statuses.back();
    EXPECT_TRUE(last.rfind("Released", 0) == 0 || last.rfind("Failed", 0) == 0) << last;
    int finals = 0;
    for (const std::string& s : host.statuses) finals += s.rfind("Released", 0) == 0 || s.rfind("Failed", 0) == 0;
    EXPECT_EQ(finals, 1);
}

INSTANTIATE_TEST_SUITE_P(Opens, UnplugAtAnyPoint, ::testing::Range(1, 10),
                         [](const testing::TestParamInfo<int>& info) { return "AtOpen" + std::to_string(info.param); });

TEST_F(QuickTimeFixture, UnplugWhileStreamingEndsTheSessionAsDeviceMissing)
{
    phone().onUnplug = [this] { q->NotifyPnpEvent(UsbPnpEvent::Removed); };
    phone().queue(pp::sync(kCwpa, 1, 1, pp::u64(0x10)));
    phone().queueUnplug();
    runSession();
    EXPECT_TRUE(q->LastRestoreSucceeded());
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.statuses.back(), "Released:device_missing");
    // The disconnect comes from the stream ending on the removal.
    EXPECT_EQ(host.disconnects, 1);
}

}  // namespace
