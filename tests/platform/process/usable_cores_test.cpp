/*
 * Checks that process_usable_cores counts the cores the calling thread's affinity mask allows, not
 * the cores the machine has. PinnedThread narrows the mask for one scope and restores it on
 * destruction, so each loop pass starts from the full mask again.
 */
#include "platform/process/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace {

// Narrows the calling thread to its first `keep` allowed cores for the test's lifetime.
class PinnedThread {
public:
    explicit PinnedThread(int keep)
    {
        // Keeps the full mask so the destructor can restore it.
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &narrowed);
                ++kept;
            }
        // pinned_ is true only when enough allowed cores were found and the kernel accepted the
        // narrowed mask.
        pinned_ = kept == keep && sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
    }
    ~PinnedThread() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

TEST(UsableCores, FollowTheAffinityMaskNotTheMachine)
{
    const unsigned all = process_usable_cores();
    EXPECT_GE(all, 1u);
    // hardware_concurrency may return 0, hence the max with 1.
    EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
    for (int keep : {1, 2}) {
        PinnedThread pin(keep);
        // GTEST_SKIP leaves the whole test, after the pin's destructor has restored the mask.
        if (!pin.pinned()) GTEST_SKIP() << "this machine allows fewer than " << keep << " cores";
        EXPECT_EQ(process_usable_cores(), static_cast<unsigned>(keep));
    }
    // After both pins are undone, the count is back to the full mask's.
    EXPECT_EQ(process_usable_cores(), all);
}

}  // namespace
