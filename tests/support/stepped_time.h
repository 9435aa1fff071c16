#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// Time that moves only when the test lets it, behind the stepped clocks that tests give a
// pacer. Every wait is recorded (a deadline, or the bound of a bounded wait) and then held
// until the test lets one through; the present then jumps to the deadline or by the bound,
// plus any stall the test asked for. So a test checks what a pacer asks for, not how long
// a loaded machine took to give it.
class SteppedTime {
public:
    explicit SteppedTime(int64_t startNs) : now_(startNs) {}

    int64_t presentNs()
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // A wait until `deadlineNs`: recorded, held, then the present reaches the deadline.
    void holdUntil(int64_t deadlineNs)
    {
        std::unique_lock lock(mutex_);
        deadlines_.push_back(deadlineNs);
        held(lock);
        now_ = std::max(now_, deadlineNs) + std::exchange(stallNs_, 0);
    }
    // A wait bounded by `ns`: recorded, held, then the present moves by the bound.
    void holdFor(int64_t ns)
    {
        std::unique_lock lock(mutex_);
        bounds_.push_back(ns);
        held(lock);
        now_ += ns + std::exchange(stallNs_, 0);
    }
    // A wait with no bound, which the caller makes for real: only recorded, as -1.
    void noteUnboundedWait()
    {
        std::lock_guard lock(mutex_);
        bounds_.push_back(-1);
        changed_.notify_all();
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
    // Waits (bounded) until `count` deadline waits have been asked for; returns their deadlines.
    std::vector<int64_t> deadlinesOnceAsked(size_t count) { return once(deadlines_, count); }
    // Waits (bounded) until `count` bounded or unbounded waits have been asked for; returns their bounds.
    std::vector<int64_t> boundsOnceAsked(size_t count) { return once(bounds_, count); }

private:
    void held(std::unique_lock<std::mutex>& lock)
    {
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || allowed_ > 0; });
        if (!open_) --allowed_;
    }
    std::vector<int64_t> once(const std::vector<int64_t>& list, size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return list.size() >= count; });
        return list;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_;
    int64_t stallNs_ = 0;
    std::vector<int64_t> deadlines_;
    std::vector<int64_t> bounds_;
    int allowed_ = 0;
    bool open_ = false;
};
