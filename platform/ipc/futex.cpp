#include "platform/ipc/futex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void futex_wait_until(uint32_t* word, uint32_t expected, int64_t deadlineNs)
{
    timespec ts{};
    timespec* limit = nullptr;
    if (deadlineNs != kFutexForever) {
        if (deadlineNs < 0) deadlineNs = 0;
        ts.tv_sec = time_t(deadlineNs / 1000000000);
        ts.tv_nsec = long(deadlineNs % 1000000000);
        limit = &ts;
    }
    // WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so a retry after a
    // spurious wake does not stretch the wait.
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(uint32_t* word, int count)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, count < 1 ? 1 : count, nullptr, nullptr, 0);
}
