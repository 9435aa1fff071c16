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

// What a frame timer reads the present from and waits with. The system's is the
// monotonic clock and the named event's own wait; tests give their own, so that pacing is
// checked by the deadlines asked for rather than by how long a loaded machine took.
// Called on the pacing thread only.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual int64_t nowNs();
    // Returns once the present reaches `deadlineNs`, or earlier when `event` (if given) is
    // set; true when the event ended the wait. Called only for a deadline in the future.
    virtual bool waitUntilNs(int64_t deadlineNs, IpcNamedEvent* event);

    // The system's clock; lives for the whole program.
    static FrameClock& system();
};

// Period-and-deadline pacer. A deadline more than one period late jumps to the present;
// one less than a period late is caught up without waiting.
class FrameTimer {
public:
    static constexpr int64_t kSixtyHzPeriodNs = 16'666'666;  // a 60th of a second, truncated

    // `clock` (not owned; null: the system's) must outlive the timer.
    explicit FrameTimer(int64_t periodNs = kSixtyHzPeriodNs, FrameClock* clock = nullptr);

    int64_t nowNs() const { return clock->nowNs(); }
    // Uses `clock` (null: the system's) from now on; the deadline moves to its present.
    void setClock(FrameClock* clock);

    // Waits for the current deadline (or the event), then moves the deadline one period on.
    void wait(IpcNamedEvent* event = nullptr);
    // Waits until `deadlineNs` or until `event` is set; returns at once for a deadline in
    // the past. True when the event ended the wait.
    bool waitUntil(int64_t deadlineNs, IpcNamedEvent* event = nullptr);

    FrameClock* clock;
    int64_t periodNs;
    int64_t deadlineNs;
};
