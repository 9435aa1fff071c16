#pragma once

#include "video/transport/camera_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// A frame clock that moves only when the test lets it. Every wait of the pacer is recorded
// with its deadline and then held until the test lets one through; the present then jumps
// to that deadline (plus any stall the test asked for). So a test checks the deadlines a
// pacer asks for, not how long a loaded machine took to meet them.
class SteppedFrameClock : public FrameClock {
public:
    static constexpr int64_t kStartNs = 7'000'000'000;

    int64_t nowNs() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool waitUntilNs(int64_t deadlineNs, IpcNamedEvent*) override
    {
        std::unique_lock lock(mutex_);
        deadlines_.push_back(deadlineNs);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || allowed_ > 0; });
        if (!open_) --allowed_;
        now_ = std::max(now_, deadlineNs) + std::exchange(stallNs_, 0);
        return false;
    }

    // Lets `waits` more waits end.
    void allow(int waits)
    {
        std::lock_guard lock(mutex_);
        allowed_ += waits;
        changed_.notify_all();
    }
    // The next wait to end wakes `ns` after its deadline.
    void stallNextWake(int64_t ns)
    {
        std::lock_guard lock(mutex_);
        stallNs_ = ns;
    }
    // Every wait from now on ends at once (a test ending must not leave a pacer held).
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (bounded) until `count` waits have been asked for; returns their deadlines.
    std::vector<int64_t> deadlinesOnceAsked(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return deadlines_.size() >= count; });
        return deadlines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = kStartNs;
    int64_t stallNs_ = 0;
    std::vector<int64_t> deadlines_;
    int allowed_ = 0;
    bool open_ = false;
};
