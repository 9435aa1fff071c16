#pragma once

#include <chrono>
#include <cstdint>

// What a channel run measures time with: the present and absolute-deadline sleeps that
// pace the test pattern, and the bound on each wait of the supervising loop. The engine's
// own is the system's monotonic clock with a 100 ms bound; tests give their own so that
// pacing and wake-ups are checked by what the run asks for, not by how long it took.
class StreamClock {
public:
    virtual ~StreamClock() = default;
    // Monotonic nanoseconds.
    virtual int64_t nowNs();
    // Returns once the present has reached `deadlineNs`.
    virtual void sleepUntilNs(int64_t deadlineNs);
    // The longest a supervising wait lasts without a wake-up.
    virtual std::chrono::nanoseconds longestWait() { return std::chrono::milliseconds(100); }
};
