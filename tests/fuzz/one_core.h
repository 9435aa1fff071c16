#pragma once
// Keeps the harness's thread on the core it runs on while it lives. The decoder and the
// picture converter start worker threads for each codec and scaler they open, one for
// each core the thread may use (up to 4 and 8), and a harness that resets its decoder
// opens new ones for nearly every input: starting and stopping those threads took most
// of its time. On one core they start none and decode the same pictures in the
// harness's thread. Held for one input at a time, so that between inputs the thread may
// still move to another core.

#include <sched.h>

#include <cstdlib>

class FuzzOneCore {
public:
    FuzzOneCore()
    {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) std::abort();
        const int core = sched_getcpu();
        if (core < 0) std::abort();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::abort();
    }
    ~FuzzOneCore() { sched_setaffinity(0, sizeof allowed_, &allowed_); }
    FuzzOneCore(const FuzzOneCore&) = delete;
    FuzzOneCore& operator=(const FuzzOneCore&) = delete;

private:
    cpu_set_t allowed_;
};
