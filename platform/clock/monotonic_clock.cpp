/*
 * Reads CLOCK_MONOTONIC and sleeps against it, converting between timespec and nanoseconds.
 */
#include "platform/clock/monotonic_clock.h"

#include <cerrno>
#include <ctime>

int64_t clock_monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 5 ns give 2000000005.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t clock_tick_ms()
{
    return uint64_t(clock_monotonic_ns() / 1000000);
}

void clock_sleep_until_ns(int64_t deadlineNs)
{
    timespec ts{};
    ts.tv_sec = time_t(deadlineNs / 1000000000);
    ts.tv_nsec = long(deadlineNs % 1000000000);
    // The deadline is absolute, so sleeping again after EINTR does not stretch the total wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
