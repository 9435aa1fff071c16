#pragma once

#include <cstdint>

class IpcNamedEvent;

// Monotonic nanoseconds behind every frame stamp; the same clock in every process.
int64_t CameraClockNs();

// Millisecond tick count of the frame header's `tickMs`.
uint64_t CameraTickMs();

// Replaces the tick source (nullptr restores the system tick), so that the age rule of
// a published frame can be tested to the millisecond.
using CameraTickSource = uint64_t (*)();
void CameraTickSourceSet(CameraTickSource source);

// Period-and-deadline pacer. A deadline more than one period late jumps to the present;
// one less than a period late is caught up without waiting.
class FrameTimer {
public:
    static constexpr int64_t kSixtyHzPeriodNs = 16'666'666;  // a 60th of a second, truncated

    explicit FrameTimer(int64_t periodNs = kSixtyHzPeriodNs);

    // Waits for the current deadline (or the event), then moves the deadline one period on.
    void wait(IpcNamedEvent* event = nullptr);
    // Waits until `deadlineNs` or until `event` is set; returns at once for a deadline in
    // the past. True when the event ended the wait.
    bool waitUntil(int64_t deadlineNs, IpcNamedEvent* event = nullptr);

    int64_t periodNs;
    int64_t deadlineNs;
};
