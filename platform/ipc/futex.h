#pragma once

#include <cstdint>

// Shared (not process-private) futex operations on a 32-bit word that may live in a
// mapping used by 32- and 64-bit processes alike.

inline constexpr int64_t kFutexForever = INT64_MAX;

// Sleeps while *word == expected, until woken or the monotonic clock reaches
// `deadlineNs` (kFutexForever: no limit). Spurious returns are possible; callers loop.
void futex_wait_until(uint32_t* word, uint32_t expected, int64_t deadlineNs);

void futex_wake(uint32_t* word, int count);
