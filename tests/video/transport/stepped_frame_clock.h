#pragma once

#include "tests/support/stepped_time.h"
#include "video/transport/camera_clock.h"

// A frame clock that moves only when the test lets it: every wait of the pacer is recorded
// with its deadline and held until the test lets one through (see SteppedTime).
class SteppedFrameClock : public FrameClock, public SteppedTime {
public:
    static constexpr int64_t kStartNs = 7'000'000'000;

    SteppedFrameClock() : SteppedTime(kStartNs) {}
    int64_t nowNs() override { return presentNs(); }
    bool waitUntilNs(int64_t deadlineNs, IpcNamedEvent*) override
    {
        holdUntil(deadlineNs);
        return false;
    }
};
