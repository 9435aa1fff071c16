#pragma once

#include <cstdint>
#include <ctime>

// Monotonic nanoseconds for frame stage times: the clock the camera transport stamps with.
inline int64_t frameClockNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
