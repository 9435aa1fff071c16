#pragma once

// A scriptable iPhone behind the libusb 0.1 calls: this file's definitions of usb_open,
// usb_control_msg, usb_bulk_read … take the place of the library's in the test programs
// that link it. The phone answers descriptor, configuration and vendor requests,
// re-enumerates after the activation request, plays a queue of transfers on its bulk IN
// endpoint, sends one video packet per 'need' of the host, records what the host writes,
// can stall or be unplugged at any point, and is as strict as a real one: it answers only
// on the claimed interface's endpoints, and every transfer of the host is checked against
// the protocol's layouts and time-outs (host_packet_reference.h). What does not match is
// listed in `violations`, which every test expects empty.
#include "sources/usb/quick_time.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A clock that moves only when the code under test waits on it.
class ManualQuickTimeClock : public QuickTimeClock {
public:
    void SleepFor(std::chrono::milliseconds time) override
    {
        std::lock_guard lock(mutex_);
        if (time.count() > 0) now_ += uint64_t(time.count());
        sleeps_.push_back(time.count());
    }
    uint64_t TickMs() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // The whole time passes at once; events already queued are seen by the caller's
    // next look, so nothing depends on a real wait.
    void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::milliseconds time) override
    {
        advance(uint64_t(std::max<int64_t>(time.count(), 0)));
    }
    void advance(uint64_t ms)
    {
        std::lock_guard lock(mutex_);
        now_ += ms;
    }
    std::vector<int64_t> sleeps()
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    uint64_t now_ = 1'000'000;
    std::vector<int64_t> sleeps_;
};

struct PhoneChunk {
    // Hold: one read times out; Advance: the host clock moves by `error` ms, then reading goes on.
    // Gate: the read blocks until the test opens `gate`, then goes on.
    // Stall: from here on the phone answers nothing: every transfer of the host, on the
    // control pipe too, runs into its time-out.
    enum Kind { Bytes, Error, Unplug, Hold, Advance, Gate, Stall } kind = Bytes;
    std::vector<uint8_t> bytes;
    int error = 0;
    std::shared_future<void> gate;
};

struct ScriptedPhone {
    // Identity.
    std::string serialString = "00008030001a2d3e0c00802e";
    uint16_t product = 0x12A8;
    bool present = true;
    bool openFails = false;
    int unplugAtOpen = -1;  // the phone goes away when the host tries this many opens
    int stallAtOpen = -1;   // the phone stalls from the host's open with this number on

    // Raw configuration descriptors before and after the switch.
    std::vector<std::vector<uint8_t>> normalConfigs;
    std::vector<std::vector<uint8_t>> captureConfigs;
    int baselineActive = 4;
    int active = 4;
    bool switched = false;
    // The first byte of the mode reply (3 mode 1, 5 mode 2); -1 leaves the query unanswered.
    int modeByte = 0;
    // The phone answers readings with its old configurations this many times after the
    // switch before it shows the new ones.
    int reenumerationReads = 0;
    // After the release the phone comes back in this configuration (baseline when -1).
    int releaseActive = -1;

    // Faults.
    int activationResult = 0;
    int releaseResult = 0;
    int setConfigurationResult = 0;
    int claimResult = 0;
    std::string claimError;
    int claimFailures = 0;  // how many claims fail with claimResult before they succeed
    int clearHaltResult = 0;
    std::string kernelDriver;  // a kernel driver on the capture interface until detached
    int writeResult = 0;       // non-zero replaces every bulk write's result
    int pingWriteResult = 0;   // non-zero replaces the result of writing a host ping

    bool stalled = false;       // see PhoneChunk::Stall
    uint64_t stalledSince = 0;  // the host clock when the stall began

    // Stream. `inbound` holds transfers the phone sends as they come (bytes on the bus,
    // whatever they hold); `video` holds 'feed' packets, one of which goes out for each
    // 'need' of the host, before the next transfer of `inbound`.
    std::deque<PhoneChunk> inbound;
    std::deque<std::vector<uint8_t>> video;
    std::vector<std::vector<uint8_t>> written;
    std::function<void(ScriptedPhone&, const std::vector<uint8_t>&)> onWrite;
    std::function<void()> onUnplug;  // told when an Unplug chunk is played
    std::shared_ptr<ManualQuickTimeClock> clock;

    // What happened.
    std::vector<std::string> requests;  // "activate", "release", "set:5", "claim:2", "detach:2" …
    int opens = 0;
    int closes = 0;
    int claimedInterface = -1;
    int needs = 0;                        // the valid 'need' packets of the host
    std::vector<std::string> violations;  // host transfers that a real phone would not take

    void queue(std::vector<uint8_t> bytes) { inbound.push_back({PhoneChunk::Bytes, std::move(bytes), 0, {}}); }
    void queueVideo(std::vector<uint8_t> packet);
    void queueError(int error) { inbound.push_back({PhoneChunk::Error, {}, error, {}}); }
    void queueUnplug() { inbound.push_back({PhoneChunk::Unplug, {}, 0, {}}); }
    void queueStall() { inbound.push_back({PhoneChunk::Stall, {}, 0, {}}); }
    int countRequests(const std::string& name) const;
    // Sends the next video packet, or remembers that one was asked for.
    void releaseVideo();
    uint64_t now() const;  // the host clock; 0 without one

    // What the phone knows of the stream it sends, to check the host's answers; reset when
    // the host claims the capture interface.
    struct Request {
        uint64_t correlation = 0;
        uint32_t subtype = 0;
        uint64_t clockRef = 0;  // offset 8
        uint64_t value = 0;     // offset 28, for 'cwpa' and 'cvrp'
        bool answered = false;
        int displayDescriptions = 0;  // 'hpd1' written while this request was open
        bool needWritten = false;
    };
    struct Protocol {
        std::vector<uint8_t> unframed;  // the packet being sent, as far as it is kept
        size_t keep = 0;                // its length when it is kept whole
        size_t skip = 0;                // bytes of a packet that is not kept, still to come
        std::deque<Request> requests;
        std::vector<std::vector<uint8_t>> pings;  // each ping sent, once
        bool videoClockAnswered = false, audioClockAnswered = false, hostClockKnown = false;
        uint64_t videoClock = 0, audioClock = 0, hostClockStart = 0;
        bool displayAnnounced = false;
        int streamStops = 0;  // 'hpd0' packets; the first begins the drain
        uint64_t drainStart = 0;
        int needCredit = 0;  // 'need' packets that found no video waiting
    } protocol;
    std::deque<std::vector<uint8_t>> outbox;  // video asked for, not yet read
    bool inboundStarted = false, outboxStarted = false;
};

// The one phone on the fake bus; reset() puts a fresh default phone there.
ScriptedPhone& scripted_phone();
std::mutex& scripted_phone_mutex();
void scripted_phone_reset();

// Descriptor builders.
std::vector<uint8_t> phone_configuration(uint8_t value, bool ptp, bool mux, bool capture);

// Protocol packets as the phone sends them.
namespace phone_packets {
std::vector<uint8_t> ping();
std::vector<uint8_t> sync(uint32_t subtype, uint64_t clockRef, uint64_t correlation,
                          const std::vector<uint8_t>& payload = {});
std::vector<uint8_t> asyn(uint32_t subtype, uint64_t clockRef, const std::vector<uint8_t>& payload = {});
std::vector<uint8_t> u64(uint64_t value);
}  // namespace phone_packets
