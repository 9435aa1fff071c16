/*
 * Supplies the monotonic nanosecond clock behind frame stamps, a millisecond tick that tests can
 * replace, and a period pacer. FrameTimer reads and waits only through its FrameClock, the system
 * one unless another is given. It keeps one deadline: wait moves it one period on per call, and
 * setClock moves it to the new clock's present.
 */
#include "video/transport/camera_clock.h"

#include <atomic>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/named_event.h"

namespace {

std::atomic<CameraTickSource> tickSource{nullptr};

}  // namespace

int64_t CameraClockNs()
{
    return clock_monotonic_ns();
}

uint64_t CameraTickMs()
{
    // Acquire pairs with the release in CameraTickSourceSet, so a source set on another thread is
    // seen whole; null falls back to the system tick.
    const CameraTickSource source = tickSource.load(std::memory_order_acquire);
    return source ? source() : clock_tick_ms();
}

void CameraTickSourceSet(CameraTickSource source)
{
    tickSource.store(source, std::memory_order_release);
}

int64_t FrameClock::nowNs()
{
    return CameraClockNs();
}

bool FrameClock::waitUntilNs(int64_t deadlineNs, IpcNamedEvent* event)
{
    if (event) return event->waitUntilNs(deadlineNs);
    clock_sleep_until_ns(deadlineNs);
    return false;
}

FrameClock& FrameClock::system()
{
    static FrameClock clock;
    return clock;
}

FrameTimer::FrameTimer(int64_t periodNs, FrameClock* clock)
    : clock(clock ? clock : &FrameClock::system()), periodNs(periodNs), deadlineNs(this->clock->nowNs())
{}

void FrameTimer::setClock(FrameClock* newClock)
{
    clock = newClock ? newClock : &FrameClock::system();
    deadlineNs = clock->nowNs();
}

bool FrameTimer::waitUntil(int64_t deadline, IpcNamedEvent* event)
{
    // A deadline equal to the present also counts as past, so the clock's wait is only ever asked
    // for a future deadline.
    if (deadline - clock->nowNs() <= 0) return false;
    return clock->waitUntilNs(deadline, event);
}

void FrameTimer::wait(IpcNamedEvent* event)
{
    const int64_t now = clock->nowNs();
    // With the 60 Hz period and now 20 ms past the deadline, the deadline becomes now and no wait
    // happens. At 10 ms late the old deadline stays and the next deadline follows one period
    // later, so the late frame is caught up.
    if (deadlineNs + periodNs < now) deadlineNs = now;
    waitUntil(deadlineNs, event);
    deadlineNs += periodNs;
}
