/*
 * Checks that the millisecond tick lies between nanosecond readings taken around it, and that
 * sleeping until a deadline returns no earlier than that deadline, also when the deadline is past.
 */
#include <gtest/gtest.h>

#include "platform/clock/monotonic_clock.h"

namespace {

TEST(MonotonicClock, MillisecondTickFollowsTheNanosecondClock)
{
    const int64_t ns = clock_monotonic_ns();
    const uint64_t ms = clock_tick_ms();
    const int64_t after = clock_monotonic_ns();
    EXPECT_GE(int64_t(ms), ns / 1000000);
    EXPECT_LE(int64_t(ms), after / 1000000);
}

TEST(MonotonicClock, SleepUntilReachesTheDeadline)
{
    const int64_t deadline = clock_monotonic_ns() + 3'000'000;
    clock_sleep_until_ns(deadline);
    EXPECT_GE(clock_monotonic_ns(), deadline);
    const int64_t before = clock_monotonic_ns();
    clock_sleep_until_ns(before - 1'000'000'000);  // a past deadline returns at once
    EXPECT_GE(clock_monotonic_ns(), before);
}

}  // namespace
