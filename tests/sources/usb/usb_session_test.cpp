// The session policy over a scripted transport and a clock that only counts: every ending
// publishes exactly one final status and tells truly whether the phone was restored.
#include "sources/usb/usb_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace orvenk;
using std::chrono::milliseconds;

namespace {

// A reading that passes every preflight check in the rows below: present, readable, compatible,
// activation allowed, mode 0, with active and mux set. Each failing row changes a single field of
// it, so the failure it expects comes from that field alone.
UsbDescriptorSnapshot readyBaseline()
{
    UsbDescriptorSnapshot s;
    s.present = true;
    s.descriptorsRead = true;
    s.compatible = true;
    s.activationAllowed = true;
    s.mode = 0;
    s.active = 4;
    s.mux = 4;
    s.qt = -1;
    // Readings that differ only in this field are treated as disagreeing (see
    // ReadingsThatNeverAgreeCountAsNoPhone), and switchedPhone gives a different one.
    s.fingerprint = 0x1111;
    return s;
}

// The phone as read after activation: the baseline with qt available and set, and a new
// fingerprint. A row that puts readyBaseline in `after` instead expects a timeout, so an unchanged
// reading is not taken as the phone's return.
UsbDescriptorSnapshot switchedPhone()
{
    UsbDescriptorSnapshot s = readyBaseline();
    s.qtAvailable = true;
    s.qt = 5;
    s.fingerprint = 0x2222;
    return s;
}

// Plays a phone from fixed answers and logs each call's name in `calls`, so the tests can check
// both the order of calls and what the controller decided. Nothing here blocks: waits return at
// once, and stop is a flag the script sets directly or through stopAfterReads and
// stopDuringStream.
struct ScriptedTransport : UsbTransport {
    // Readings before the activation come from `before`, after it from `after`; the
    // last entry of each repeats.
    std::vector<UsbDescriptorSnapshot> before{readyBaseline()};
    // Readings switch to this list on the first SendVendorActivation, whatever that call returns,
    // so even a failed activation is followed by readings from here.
    std::vector<UsbDescriptorSnapshot> after{switchedPhone()};
    // What each operation returns; the defaults give a session that streams and whose stream ends
    // Stopped.
    UsbTransportResult activation = UsbTransportResult::Ok;
    UsbTransportResult open = UsbTransportResult::Ok;
    UsbTransportResult stream = UsbTransportResult::Stopped;
    UsbTransportResult drain = UsbTransportResult::Ok;
    UsbTransportResult restore = UsbTransportResult::Ok;
    // Returned by WaitForPnpEvent unless a stop was requested, which always wins.
    UsbPnpEvent event = UsbPnpEvent::None;
    int stopAfterReads = -1;  // StopRequested turns true once this many readings were taken
    // Sets the stop flag inside Stream, so the stop is seen only once streaming has begun, like a
    // stop pressed mid-session.
    bool stopDuringStream = false;

    // Each call's name in order; waits carry their time in milliseconds, as in "wait250".
    std::vector<std::string> calls;
    int reads = 0;
    // One index per list, so the first reading after activation is the first entry of `after`
    // however many `before` readings were taken.
    size_t beforeIndex = 0, afterIndex = 0;
    bool activated = false;
    bool stop = false;

    // The stop check runs before the reading is returned, so with stopAfterReads = 3 the third
    // reading already sees StopRequested true. The list is chosen by `activated` at the time of
    // the call.
    UsbDescriptorSnapshot ReadDescriptorSnapshot() override
    {
        calls.push_back("read");
        ++reads;
        if (stopAfterReads >= 0 && reads >= stopAfterReads) stop = true;
        auto& list = activated ? after : before;
        auto& index = activated ? afterIndex : beforeIndex;
        // Clamps to the last entry so a one-entry list answers every read: index 5 on a one-entry
        // list reads entry 0.
        UsbDescriptorSnapshot s = list[std::min(index, list.size() - 1)];
        ++index;
        return s;
    }
    void CloseHandle() override { calls.push_back("close"); }
    // The snapshot argument is ignored; only the call and its scripted result matter to the tests.
    UsbTransportResult SendVendorActivation(const UsbDescriptorSnapshot&) override
    {
        calls.push_back("activate");
        activated = true;
        return activation;
    }
    // Logs the requested wait, so the tests can count waits and check their length.
    UsbPnpEvent WaitForPnpEvent(milliseconds time) override
    {
        calls.push_back("wait" + std::to_string(time.count()));
        return stop ? UsbPnpEvent::Stop : event;
    }
    UsbTransportResult OpenForStreaming() override
    {
        calls.push_back("open");
        return open;
    }
    UsbTransportResult Stream() override
    {
        calls.push_back("stream");
        if (stopDuringStream) stop = true;
        return stream;
    }
    UsbTransportResult Drain() override
    {
        calls.push_back("drain");
        return drain;
    }
    // Keeps the snapshot the controller restores to, which
    // SteadyPhoneTakesOneStableReadAndNoEventWait compares with the preflight baseline.
    UsbTransportResult Restore(const UsbDescriptorSnapshot& baseline) override
    {
        calls.push_back("restore");
        restoredTo = baseline;
        return restore;
    }
    bool StopRequested() const override { return stop; }

    // Default-constructed until Restore runs.
    UsbDescriptorSnapshot restoredTo;
};

// Never sleeps; it only records each requested duration, so a session with many retry passes runs
// at once and its passes can be counted from `sleeps`.
struct CountingClock : UsbSessionClock {
    std::vector<int64_t> sleeps;
    void SleepFor(milliseconds time) override { sleeps.push_back(time.count()); }
};

// Holds the transport and clock together with what the run produced; a test scripts `transport`
// before calling run, which reads from it and fills the other fields.
struct Outcome {
    UsbTransportResult result;
    bool restored;
    std::vector<std::string> statuses;  // "State" or "State:detail", "+" marks activationIssued
    ScriptedTransport transport;
    CountingClock clock;
};

// Wires a controller to the outcome's transport and clock and turns each published status into
// text: the state name, then ':' and the detail when there is one, then '+' when activationIssued
// is set. Failed with detail restore_failed and the flag set becomes "Failed:restore_failed+".
// restored() is read after Run returns.
void run(Outcome& outcome)
{
    UsbSessionController controller(outcome.transport, outcome.clock, [&](const UsbSessionStatus& status) {
        std::string text = UsbSessionStateName(status.state);
        if (!status.detail.empty()) text += ":" + status.detail;
        if (status.activationIssued) text += "+";
        outcome.statuses.push_back(text);
    });
    outcome.result = controller.Run();
    outcome.restored = controller.restored();
}

// One path through the session: a script that edits the default transport, and the result,
// restored flag and exact status list that path must produce.
struct SessionCase {
    const char* name;
    void (*script)(ScriptedTransport&);
    UsbTransportResult result;
    bool restored;
    std::vector<std::string> statuses;
};

// Lets GoogleTest show the row by its name rather than its raw bytes in failure messages.
void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionSequence : public ::testing::TestWithParam<SessionCase> {};

// Beyond the expected values, every row must end with a final status: the last one published must
// be Released or Failed, with or without a detail.
TEST_P(SessionSequence, PublishesTheStatesAndTheResultOfThePath)
{
    const SessionCase& c = GetParam();
    Outcome outcome;
    c.script(outcome.transport);
    run(outcome);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.restored, c.restored);
    EXPECT_EQ(outcome.statuses, c.statuses);
    // rfind from position 0 can only match at the start, so this is a prefix test that accepts
    // "Released:stream_failed" as well as "Released".
    const std::string& last = outcome.statuses.back();
    EXPECT_TRUE(last.rfind("Released", 0) == 0 || last.rfind("Failed", 0) == 0) << "one final status";
}

// Rows whose phone gets as far as streaming show the full order Preflight, Activating,
// AwaitingReenumeration, Opening, Streaming, Draining, Restoring; the others show how far each
// failure lets the session go and whether Restoring still runs.
const SessionCase kSessionCases[] = {
    {"StopDuringStreamingDrainsRestoresAndReleases",
     [](ScriptedTransport& t) { t.stopDuringStream = true; },
     UsbTransportResult::Stopped,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released"}},
    {"FailedDrainOfAPresentPhoneReplacesAPlainStop",
     [](ScriptedTransport& t) {
         // A stop during streaming would end as Stopped, but a drain that fails while the phone is
         // present turns the result into StreamFailed.
         t.stopDuringStream = true;
         t.drain = UsbTransportResult::StreamFailed;
     },
     UsbTransportResult::StreamFailed,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released:stream_failed"}},
    {"DrainOfAGonePhoneKeepsThePlainStop",
     [](ScriptedTransport& t) {
         // A drain that finds the phone gone leaves the plain stop as it is.
         t.stopDuringStream = true;
         t.drain = UsbTransportResult::DeviceMissing;
     },
     UsbTransportResult::Stopped,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released"}},
    {"FailedDrainNeverReplacesTheErrorThatEndedTheStream",
     [](ScriptedTransport& t) {
         // Here the stream itself failed, so its TransportTimeout stays the result although the
         // drain fails too.
         t.stream = UsbTransportResult::TransportTimeout;
         t.drain = UsbTransportResult::StreamFailed;
     },
     UsbTransportResult::TransportTimeout,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released:transport_timeout"}},
    {"FailedRestoreReplacesTheResultAndIsNotRestored",
     [](ScriptedTransport& t) {
         // A failed restore makes restored false and ends the session Failed with restore_failed;
         // its result replaces the stream's, and the final status keeps the '+'.
         t.stream = UsbTransportResult::TransportTimeout;
         t.restore = UsbTransportResult::StreamFailed;
     },
     UsbTransportResult::StreamFailed,
     false,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Failed:restore_failed+"}},
    {"RestoreOfAnUnpluggedPhoneCountsAsRestored",
     [](ScriptedTransport& t) {
         // A restore that finds no phone still counts as restored.
         t.stream = UsbTransportResult::DeviceMissing;
         t.restore = UsbTransportResult::DeviceMissing;
     },
     UsbTransportResult::DeviceMissing,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released:device_missing"}},
    {"AbsentPhoneFailsWithoutTouchingIt",
     [](ScriptedTransport& t) { t.before = {UsbDescriptorSnapshot{}}; },
     UsbTransportResult::DeviceMissing,
     true,
     {"Preflight", "Failed:device_missing"}},
    {"ReadingsThatNeverAgreeCountAsNoPhone",
     [](ScriptedTransport& t) {
         // 200 distinct fingerprints: no two readings agree, and the controller takes 128 readings
         // in all (see DisagreeingReadingsAreTriedEightTimesPerPass), so the clamped last entry is
         // never reached.
         t.before.clear();
         for (int i = 0; i < 200; ++i) {
             UsbDescriptorSnapshot s = readyBaseline();
             s.fingerprint = uint64_t(i);
             t.before.push_back(s);
         }
     },
     UsbTransportResult::DeviceMissing,
     true,
     {"Preflight", "Failed:device_missing"}},
    {"UnreadableDescriptorsAreDriverNotReady",
     [](ScriptedTransport& t) { t.before[0].descriptorsRead = false; },
     UsbTransportResult::DriverNotReady,
     true,
     {"Preflight", "Failed:driver_not_ready"}},
    {"ModeTwoIsBusy",
     [](ScriptedTransport& t) { t.before[0].mode = 2; },
     UsbTransportResult::DeviceBusy,
     true,
     {"Preflight", "Failed:device_busy"}},
    {"ModeZeroAlreadyInCaptureConfigurationIsBusy",
     [](ScriptedTransport& t) { t.before[0].inQuickTimeConfiguration = true; },
     UsbTransportResult::DeviceBusy,
     true,
     {"Preflight", "Failed:device_busy"}},
    {"ModeOneInCaptureConfigurationPassesTheBusyCheck",
     [](ScriptedTransport& t) {
         // Mode 1 passes the busy check even in the capture configuration, while mode 0 in it is
         // busy (the row above).
         t.before[0].mode = 1;
         t.before[0].inQuickTimeConfiguration = true;
         t.stopDuringStream = true;
     },
     UsbTransportResult::Stopped,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Streaming+", "Draining+", "Restoring+",
      "Released"}},
    {"UnconfiguredPhoneIsIncompatible",
     [](ScriptedTransport& t) { t.before[0].active = 0; },
     UsbTransportResult::DriverIncompatible,
     true,
     {"Preflight", "Failed:driver_incompatible"}},
    {"NoMuxConfigurationIsIncompatible",
     [](ScriptedTransport& t) { t.before[0].mux = -1; },
     UsbTransportResult::DriverIncompatible,
     true,
     {"Preflight", "Failed:driver_incompatible"}},
    {"ActivationNotAllowedIsIncompatible",
     [](ScriptedTransport& t) { t.before[0].activationAllowed = false; },
     UsbTransportResult::DriverIncompatible,
     true,
     {"Preflight", "Failed:driver_incompatible"}},
    {"BusyActivationFailsWithoutRestoreAndClearsTheFlag",
     [](ScriptedTransport& t) { t.activation = UsbTransportResult::DeviceBusy; },
     UsbTransportResult::DeviceBusy,
     true,
     {"Preflight", "Activating+", "Failed:device_busy"}},
    {"FailedVendorRequestIsRestored",
     [](ScriptedTransport& t) { t.activation = UsbTransportResult::StreamFailed; },
     UsbTransportResult::StreamFailed,
     true,
     {"Preflight", "Activating+", "Restoring+", "Released:stream_failed"}},
    {"PhoneThatNeverComesBackTimesOut",
     [](ScriptedTransport& t) { t.after = {readyBaseline()}; },
     UsbTransportResult::TransportTimeout,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Restoring+", "Released:transport_timeout"}},
    {"PhoneThatNeverComesBackAndCannotBeRestored",
     [](ScriptedTransport& t) {
         // The phone reads as before activation, so the wait for its return times out, and then
         // the restore fails too: restored is false while the result stays TransportTimeout.
         t.after = {readyBaseline()};
         t.restore = UsbTransportResult::TransportTimeout;
     },
     UsbTransportResult::TransportTimeout,
     false,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Restoring+", "Failed:restore_failed+"}},
    {"ComingBackInModeOneIsNotReady",
     [](ScriptedTransport& t) { t.after[0].mode = 1; },
     UsbTransportResult::TransportTimeout,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Restoring+", "Released:transport_timeout"}},
    {"FailedOpenIsRestoredWithoutDraining",
     [](ScriptedTransport& t) { t.open = UsbTransportResult::StreamFailed; },
     UsbTransportResult::StreamFailed,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Opening+", "Restoring+", "Released:stream_failed"}},
    {"StopBeforeTheFirstReadingEndsStoppedWithAnEmptyWord",
     [](ScriptedTransport& t) { t.stop = true; },
     UsbTransportResult::Stopped,
     true,
     {"Preflight", "Failed"}},
    {"StopWhileAwaitingTheReturnRestores",
     [](ScriptedTransport& t) { t.stopAfterReads = 3; },
     UsbTransportResult::Stopped,
     true,
     {"Preflight", "Activating+", "AwaitingReenumeration+", "Restoring+", "Released"}},
};

// Names each case after its row, so row names must stay valid test names of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, SessionSequence, ::testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the default script the first two readings agree at once, so the log goes read, close, read,
// close, then activate and close, with no event wait; the first clock sleep is 250 ms.
TEST(SessionController, SteadyPhoneTakesOneStableReadAndNoEventWait)
{
    Outcome outcome;
    outcome.transport.stopDuringStream = true;
    run(outcome);
    // Only the first six calls are compared; the rest depend on the streaming path.
    const std::vector<std::string> head(outcome.transport.calls.begin(), outcome.transport.calls.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"read", "close", "read", "close", "activate", "close"}));
    EXPECT_EQ(outcome.clock.sleeps.front(), 250);
    // The default `restoredTo` differs from the baseline, so equality also shows that Restore ran
    // and was given the preflight reading.
    EXPECT_EQ(outcome.transport.restoredTo, readyBaseline()) << "restore aims at the preflight baseline";
}

// An empty snapshot never becomes present, so all eight passes run, each with two readings, one
// 250 ms event wait and one clock sleep: 16 reads, 8 waits and 8 sleeps.
TEST(SessionController, AbsentPhoneIsLookedForInEightPassesOfStableReadAndEventWait)
{
    Outcome outcome;
    outcome.transport.before = {UsbDescriptorSnapshot{}};
    run(outcome);
    int reads = 0, waits = 0;
    for (const std::string& call : outcome.transport.calls) {
        reads += call == "read";
        waits += call == "wait250";
    }
    EXPECT_EQ(reads, 16);
    EXPECT_EQ(waits, 8);
    EXPECT_EQ(outcome.clock.sleeps.size(), 8u);
}

// Readings that never agree use up eight tries of two readings in each of the eight passes: 8 × 8
// × 2 = 128 reads.
TEST(SessionController, DisagreeingReadingsAreTriedEightTimesPerPass)
{
    Outcome outcome;
    outcome.transport.before.clear();
    for (int i = 0; i < 200; ++i) {
        UsbDescriptorSnapshot s = readyBaseline();
        s.fingerprint = uint64_t(i);
        outcome.transport.before.push_back(s);
    }
    run(outcome);
    EXPECT_EQ(outcome.transport.reads, 8 * 8 * 2);
}

// An empty publisher must not change the session: the same stop during streaming still ends
// Stopped and restored, and the last transport call is a close.
TEST(SessionController, EmptyPublisherRunsTheSameSession)
{
    ScriptedTransport transport;
    transport.stopDuringStream = true;
    CountingClock clock;
    UsbSessionController controller(transport, clock, {});
    EXPECT_EQ(controller.Run(), UsbTransportResult::Stopped);
    EXPECT_TRUE(controller.restored());
    EXPECT_EQ(transport.calls.back(), "close");
}

// Casts values past the last named ones: state 8 is still Released and any larger state prints as
// Failed; result 8 prints as stream_failed, while 6 keeps its own word.
TEST(SessionNames, EveryStateAboveEightIsFailedAndEveryResultAboveSevenIsStreamFailed)
{
    EXPECT_STREQ(UsbSessionStateName(UsbSessionState(8)), "Released");
    EXPECT_STREQ(UsbSessionStateName(UsbSessionState(9)), "Failed");
    EXPECT_STREQ(UsbSessionStateName(UsbSessionState(42)), "Failed");
    EXPECT_STREQ(UsbTransportResultWord(UsbTransportResult(6)), "transport_timeout");
    EXPECT_STREQ(UsbTransportResultWord(UsbTransportResult(8)), "stream_failed");
}

// --- configuration descriptors ---

struct Bytes : std::vector<unsigned char> {
    // Appends each value as one byte, keeping only its low eight bits, and returns itself so
    // descriptors can be chained.
    Bytes& add(std::initializer_list<unsigned> values)
    {
        for (unsigned v : values) push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // A 9-byte configuration descriptor (type 2) whose total length stays 0 until done() fills it,
    // with one interface, configuration value `value`, attributes 0x80 and maximum power 50.
    Bytes& config(unsigned value) { return add({9, 2, 0, 0, 1, value, 0, 0x80, 50}); }
    // A 9-byte interface descriptor (type 4): number, alternate setting, endpoint count, class and
    // subclass, with protocol and string index 0.
    Bytes& interface(unsigned number, unsigned alternate, unsigned endpoints, unsigned cls, unsigned sub)
    {
        return add({9, 4, number, alternate, endpoints, cls, sub, 0, 0});
    }
    // A 7-byte endpoint descriptor (type 5): address (bit 7 set for IN), attributes (2 bulk, 3
    // interrupt), the packet size as two little-endian bytes, and interval 0. For 0x800 the two
    // bytes are 0x00 and 0x08.
    Bytes& endpoint(unsigned address, unsigned type, unsigned maxPacket)
    {
        return add({7, 5, address, type, maxPacket & 0xFF, maxPacket >> 8, 0});
    }
    // Writes the buffer's whole length into bytes 2 and 3, little-endian, so it must be called
    // last and after config(). valid() below has 9 + 9 + 7 = 25 bytes, giving 25 and 0.
    Bytes& done()
    {
        (*this)[2] = static_cast<unsigned char>(size() & 0xFF);
        (*this)[3] = static_cast<unsigned char>(size() >> 8);
        return *this;
    }
};

// The interrupt endpoint 0x83 is ignored despite its 1024 bytes; of the bulk IN endpoints 0x81
// with 512 beats 0x82 with 64, and 0x04 is the only OUT one.
TEST(ParseUsbConfiguration, ChoosesTheLargestBulkEndpointAndIgnoresInterruptOnes)
{
    Bytes b;
    b.config(5)
        .interface(2, 0, 4, 0xFF, 0x2A)
        .endpoint(0x83, 3, 1024)
        .endpoint(0x81, 2, 512)
        .endpoint(0x82, 2, 64)
        .endpoint(0x04, 2, 512)
        .done();
    auto parsed = ParseUsbConfiguration(b);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->configuration, 5);
    ASSERT_EQ(parsed->interfaces.size(), 1u);
    const UsbInterfaceSnapshot& i = parsed->interfaces[0];
    EXPECT_EQ(i.number, 2);
    EXPECT_EQ(i.subclass, 0x2A);
    EXPECT_EQ(i.inEndpoint, 0x81);
    EXPECT_EQ(i.inMaxPacket, 512);
    EXPECT_EQ(i.outEndpoint, 0x04);
    EXPECT_EQ(i.outMaxPacket, 512);
}

// Both IN endpoints have 512 bytes, and the first one listed is kept.
TEST(ParseUsbConfiguration, EqualSizesKeepTheFirstEndpoint)
{
    Bytes b;
    b.config(1).interface(0, 0, 2, 0xFF, 0xFE).endpoint(0x81, 2, 512).endpoint(0x82, 2, 512).done();
    auto parsed = ParseUsbConfiguration(b);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->interfaces[0].inEndpoint, 0x81);
}

// A buffer the parser must refuse, named for what is wrong with it.
struct BadDescriptor {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BadDescriptor& c, std::ostream* os)
{
    *os << c.name;
}

class ParseUsbConfigurationRefuses : public ::testing::TestWithParam<BadDescriptor> {};

// Every row must parse to nothing.
TEST_P(ParseUsbConfigurationRefuses, Nothing)
{
    EXPECT_FALSE(ParseUsbConfiguration(GetParam().bytes)) << GetParam().name;
}

// The smallest accepted buffer: configuration, one vendor interface and one bulk IN endpoint, 25
// bytes; the lambda rows below corrupt a single byte of it.
Bytes valid()
{
    Bytes b;
    b.config(1).interface(0, 0, 1, 0xFF, 0xFE).endpoint(0x81, 2, 512).done();
    return b;
}

// In MaxPacketZero, 0x800 leaves the low eleven bits, which USB uses for the packet size, all
// zero.
const BadDescriptor kBadDescriptors[] = {
    {"NineBytesOnly", Bytes().config(1).done()},
    {"TenBytes", Bytes().config(1).add({0}).done()},
    {"TotalLengthDiffers",
     [] {
         Bytes b = valid();
         // The total length now claims 26 bytes for a 25-byte buffer.
         b[2] += 1;
         return b;
     }()},
    {"ConfigurationValueZero",
     [] {
         Bytes b = valid();
         // Byte 5 is the configuration value.
         b[5] = 0;
         return b;
     }()},
    {"FewerEndpointsThanAnnounced", Bytes().config(1).interface(0, 0, 2, 0xFF, 0xFE).endpoint(0x81, 2, 512).done()},
    {"FewerEndpointsBeforeTheNextInterface",
     Bytes().config(1).interface(0, 0, 2, 0xFF, 0xFE).endpoint(0x81, 2, 512).interface(1, 0, 0, 6, 1).done()},
    {"MoreEndpointsThanAnnounced",
     Bytes().config(1).interface(0, 0, 1, 0xFF, 0xFE).endpoint(0x81, 2, 512).endpoint(0x02, 2, 512).done()},
    {"RepeatedInterfaceAndAlternate", Bytes().config(1).interface(0, 0, 0, 6, 1).interface(0, 0, 0, 6, 1).done()},
    {"EndpointNumberZero", Bytes().config(1).interface(0, 0, 1, 0xFF, 0xFE).endpoint(0x80, 2, 512).done()},
    {"MaxPacketZero", Bytes().config(1).interface(0, 0, 1, 0xFF, 0xFE).endpoint(0x81, 2, 0x800).done()},
    {"EndpointBeforeAnyInterface", Bytes().config(1).endpoint(0x81, 2, 512).done()},
    {"DescriptorLongerThanTheRest",
     [] {
         Bytes b = valid();
         // Offset 18 is the endpoint's length byte; 8 claims one more byte than the 7 that remain.
         b[9 + 9] = 8;
         return b;
     }()},
    {"DescriptorLengthOne", Bytes().config(1).interface(0, 0, 0, 6, 1).add({1, 0x24}).done()},
    {"OneByteLeftOver", Bytes().config(1).interface(0, 0, 0, 6, 1).add({3}).done()},
    {"ShortInterfaceDescriptor", Bytes().config(1).add({8, 4, 0, 0, 0, 6, 1, 0}).done()},
    {"NoInterfaceAtAll", Bytes().config(1).add({4, 0x24, 0, 0}).done()},
};

// Names each malformed case after its row.
INSTANTIATE_TEST_SUITE_P(Malformed, ParseUsbConfigurationRefuses, ::testing::ValuesIn(kBadDescriptors),
                         [](const auto& info) { return std::string(info.param.name); });

// The 0x24 descriptor is skipped, and both alternate settings of interface 1 are kept as separate
// entries; only the second has endpoints.
TEST(ParseUsbConfiguration, SkipsClassSpecificDescriptorsAndKeepsAlternates)
{
    Bytes b;
    b.config(3)
        .interface(1, 0, 0, 0xFF, 0x2A)
        .add({5, 0x24, 1, 2, 3})
        .interface(1, 1, 2, 0xFF, 0x2A)
        .endpoint(0x85, 2, 512)
        .endpoint(0x05, 2, 512)
        .done();
    auto parsed = ParseUsbConfiguration(b);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->interfaces.size(), 2u);
    EXPECT_EQ(parsed->interfaces[1].alternate, 1);
    EXPECT_EQ(parsed->interfaces[1].outEndpoint, 0x05);
}

}  // namespace
