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
    const CameraTickSource source = tickSource.load(std::memory_order_acquire);
    return source ? source() : clock_tick_ms();
}

void CameraTickSourceSet(CameraTickSource source)
{
    tickSource.store(source, std::memory_order_release);
}

FrameTimer::FrameTimer(int64_t periodNs) : periodNs(periodNs), deadlineNs(CameraClockNs()) {}

bool FrameTimer::waitUntil(int64_t deadline, IpcNamedEvent* event)
{
    if (deadline - CameraClockNs() <= 0) return false;
    if (event) return event->waitUntilNs(deadline);
    clock_sleep_until_ns(deadline);
    return false;
}

void FrameTimer::wait(IpcNamedEvent* event)
{
    const int64_t now = CameraClockNs();
    if (deadlineNs + periodNs < now) deadlineNs = now;
    waitUntil(deadlineNs, event);
    deadlineNs += periodNs;
}
