#pragma once

// A scriptable iPhone behind the libusb 0.1 calls: this file's definitions of usb_open,
// usb_control_msg, usb_bulk_read … take the place of the library's in the test programs
// that link it. The phone answers descriptor, configuration and vendor requests,
// re-enumerates after the activation request, plays a queue of packets on its bulk IN
// endpoint, records what the host writes, and can be unplugged at any point.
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
    enum Kind { Bytes, Error, Unplug, Hold, Advance, Gate } kind = Bytes;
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

    // Stream.
    std::deque<PhoneChunk> inbound;
    std::vector<std::vector<uint8_t>> written;
    std::function<void(ScriptedPhone&, const std::vector<uint8_t>&)> onWrite;
    std::function<void()> onUnplug;  // told when an Unplug chunk is played
    std::shared_ptr<ManualQuickTimeClock> clock;

    // What happened.
    std::vector<std::string> requests;  // "activate", "release", "set:5", "claim:2", "detach:2" …
    int opens = 0;
    int closes = 0;
    int claimedInterface = -1;

    void queue(std::vector<uint8_t> bytes) { inbound.push_back({PhoneChunk::Bytes, std::move(bytes), 0, {}}); }
    void queueError(int error) { inbound.push_back({PhoneChunk::Error, {}, error, {}}); }
    void queueUnplug() { inbound.push_back({PhoneChunk::Unplug, {}, 0, {}}); }
    int countRequests(const std::string& name) const;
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
