#pragma once

#include <cstdint>

// The one monotonic clock every process shares (CLOCK_MONOTONIC), so stamps taken by
// the publisher and by a camera filter in another process compare directly.

// Nanoseconds since an arbitrary, system-wide origin.
int64_t clock_monotonic_ns();

// Milliseconds on the same clock; never goes back, like the tick count it stands for.
uint64_t clock_tick_ms();

// Sleeps until the monotonic clock reaches `deadlineNs`, resuming after signals.
void clock_sleep_until_ns(int64_t deadlineNs);
