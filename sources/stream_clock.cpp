#include "sources/stream_clock.h"

#include "video/transport/camera_clock.h"

int64_t StreamClock::nowNs()
{
    return CameraClockNs();
}

void StreamClock::sleepUntilNs(int64_t deadlineNs)
{
    // The frame timer's wait: the same high-resolution pacer the composer and the camera
    // filter run on.
    FrameTimer().waitUntil(deadlineNs);
}
