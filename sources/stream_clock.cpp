#include "sources/stream_clock.h"

#include "platform/clock/monotonic_clock.h"
#include "video/transport/camera_clock.h"

int64_t StreamClock::nowNs()
{
    return CameraClockNs();
}

void StreamClock::sleepUntilNs(int64_t deadlineNs)
{
    clock_sleep_until_ns(deadlineNs);
}
