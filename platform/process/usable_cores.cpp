/*
 * Takes the smaller of the machine's core count and the Linux affinity mask's count, falling back
 * to 1, so 16 cores with a mask of 4 yields 4.
 */
#include "platform/process/usable_cores.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

unsigned process_usable_cores()
{
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0 && (cores == 0 || static_cast<unsigned>(count) < cores)) cores = static_cast<unsigned>(count);
    }
#endif
    return cores == 0 ? 1 : cores;
}
