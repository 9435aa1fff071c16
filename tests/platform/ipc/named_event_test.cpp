/*
 * Tests IpcNamedEvent as an auto-reset signal shared by name that does not count repeated sets.
 * SetUp creates the event fresh before every test. The tests cover set, reset and wait within one
 * process, a set from a forked child, and a shared record overwritten directly. They also check
 * that only the creator's close removes the name.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/ipc_error.h"
#include "platform/ipc/named_event.h"
#include "tests/platform/ipc/ipc_test_namespace.h"

namespace {

class NamedEventTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(event_.create(name_, nullptr)); }

    IpcTestNamespace ns_;
    const std::u16string name_ = u"Local\\TestEvent";
    IpcNamedEvent event_;
};

TEST_F(NamedEventTest, OneSetReleasesOneWaitAndSetsDoNotAddUp)
{
    // A zero timeout polls without blocking, so a newly created event must report unsignalled at
    // once.
    EXPECT_FALSE(event_.waitMs(0)) << "created not signalled";
    event_.set();
    event_.set();
    // The two sets collapse into one signal, and this successful wait consumes it, so the next
    // poll finds nothing.
    EXPECT_TRUE(event_.waitMs(0));
    EXPECT_FALSE(event_.waitMs(0));
}

TEST_F(NamedEventTest, ResetDropsAPendingSignal)
{
    event_.set();
    event_.reset();
    EXPECT_FALSE(event_.waitMs(0));
}

TEST_F(NamedEventTest, ASpoiledRecordCountsAsOneSignal)
{
    IpcFileMapping raw;
    ASSERT_TRUE(raw.open(IpcObjectKind::Event, name_, kIpcEventRecordBytes, IpcOpenMode::OpenExisting, nullptr));
    *static_cast<uint32_t*>(raw.data()) = 0xDEADBEEF;
    // The record's first word holds a value that set never writes, and the wait still treats it as
    // a signal.
    EXPECT_TRUE(event_.waitMs(1000));
    EXPECT_FALSE(event_.waitMs(0)) << "and is reset like one";
}

TEST_F(NamedEventTest, AWaitWithoutSignalLastsUntilItsDeadline)
{
    // 15'000'000 ns is 15 ms past now on the same monotonic clock that waitUntilNs takes.
    const int64_t deadline = clock_monotonic_ns() + 15'000'000;
    EXPECT_FALSE(event_.waitUntilNs(deadline));
    // The failed wait must not return before the deadline.
    EXPECT_GE(clock_monotonic_ns(), deadline);
}

TEST_F(NamedEventTest, AnotherProcessWakesTheWaiter)
{
    // The child opens its own handle by name and calls _exit, so the gtest state copied by fork
    // never runs teardown there; exit status 2 means the open failed.
    const pid_t child = ::fork();
    if (child == 0) {
        IpcNamedEvent other;
        if (!other.openExisting(name_, nullptr)) ::_exit(2);
        other.set();
        ::_exit(0);
    }
    EXPECT_TRUE(event_.waitMs(10000));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedEventTest, OnlyTheCreatorsCloseRemovesTheName)
{
    {
        IpcNamedEvent opener;
        // The opener is closed when this scope ends, and that close must leave the name in place.
        ASSERT_TRUE(opener.openExisting(name_, nullptr));
    }
    IpcNamedEvent again;
    EXPECT_TRUE(again.openExisting(name_, nullptr));
    // Closing the creator's handle is what removes the name, so the reopen below must fail.
    event_.close();
    uint32_t error = 0;
    EXPECT_FALSE(again.openExisting(name_, &error));
    EXPECT_EQ(error, kIpcErrorFileNotFound);
}

TEST_F(NamedEventTest, OpeningAMissingEventFailsWithNotFound)
{
    IpcNamedEvent missing;
    uint32_t error = 0;
    EXPECT_FALSE(missing.openExisting(u"Local\\NobodyMadeThis", &error));
    EXPECT_EQ(error, kIpcErrorFileNotFound);
    // A handle whose open failed reports no signal instead of blocking.
    EXPECT_FALSE(missing.waitMs(0));
}

}  // namespace
