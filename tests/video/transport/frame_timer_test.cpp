#include <gtest/gtest.h>
#include <string>

#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_clock.h"

namespace {

constexpr int64_t kPeriod = 20'000'000;  // 20 ms keeps the full-period waits short

TEST(FrameTimer, StartsAtThePresentWithTheSixtyHertzPeriod)
{
    const int64_t before = CameraClockNs();
    FrameTimer timer;
    EXPECT_EQ(timer.periodNs, 16'666'666);
    EXPECT_GE(timer.deadlineNs, before);
    EXPECT_LE(timer.deadlineNs, CameraClockNs());
}

TEST(FrameTimer, TwoPeriodsLateJumpsToThePresentThenWaitsAFullPeriod)
{
    FrameTimer timer(kPeriod);
    const int64_t before = CameraClockNs();
    timer.deadlineNs = before - 2 * kPeriod;
    timer.wait();
    const int64_t after = CameraClockNs();
    // Reset to "now" (somewhere in [before, after]) and moved one period on: no burst.
    EXPECT_GE(timer.deadlineNs, before + kPeriod);
    EXPECT_LE(timer.deadlineNs, after + kPeriod);
    // The next wait sleeps until that deadline. Its period is made long first, so that this
    // thread held up for more than 20 ms in between (a loaded machine) cannot make the
    // deadline late again and the step checked is always the plain one.
    const int64_t next = timer.deadlineNs;
    constexpr int64_t kLongPeriod = int64_t(3600) * 1'000'000'000;
    timer.periodNs = kLongPeriod;
    timer.wait();
    EXPECT_GE(CameraClockNs(), next);
    EXPECT_EQ(timer.deadlineNs, next + kLongPeriod);
}

TEST(FrameTimer, LessThanOnePeriodLateCatchesUpWithoutReset)
{
    // A long period, so that however long this thread is held up before the timer looks
    // at the clock, the deadline is still less than one period late.
    constexpr int64_t kLongPeriod = int64_t(3600) * 1'000'000'000;
    FrameTimer timer(kLongPeriod);
    const int64_t late = CameraClockNs() - 1'000'000'000;
    timer.deadlineNs = late;
    timer.wait();
    EXPECT_EQ(timer.deadlineNs, late + kLongPeriod);
}

TEST(FrameTimer, WaitUntilReturnsAtOnceForAPastDeadline)
{
    FrameTimer timer(kPeriod);
    EXPECT_FALSE(timer.waitUntil(CameraClockNs() - 1));
}

TEST(FrameTimer, AnEventEndsTheWaitBeforeTheDeadline)
{
    ::setenv("CORVANE_IPC_NAMESPACE", ("timer" + std::to_string(::getpid())).c_str(), 1);
    IpcNamedEvent event;
    ASSERT_TRUE(event.create(u"Local\\FrameTimerWake", nullptr));
    event.set();
    FrameTimer timer(kPeriod);
    const int64_t farAway = CameraClockNs() + int64_t(3600) * 1'000'000'000;
    EXPECT_TRUE(timer.waitUntil(farAway, &event));
    EXPECT_LT(CameraClockNs(), farAway);
    event.close();
    ::unsetenv("CORVANE_IPC_NAMESPACE");
}

}  // namespace
