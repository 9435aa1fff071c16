/*
 * Tests IpcNamedMutex across handles and forked processes. It covers contention with timeouts and
 * takeover as Abandoned when the owner is killed or its recorded start time no longer matches. It
 * also checks mutual exclusion through a shared counter, and wait or release on an unopened or
 * unheld handle. SetUp registers each test's name with ns_.
 */
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ipc/named_mutex.h"
#include "platform/process/process_info.h"
#include "tests/platform/ipc/ipc_test_namespace.h"

namespace {

class NamedMutexTest : public testing::Test {
protected:
    void SetUp() override { name_ = ns_.track(IpcObjectKind::Mutex, u"Local\\TestMutex"); }

    // Forks a child that takes the mutex and then sleeps until killed.
    pid_t forkHolder()
    {
        int ready[2];
        // Returns -1 if the pipe fails, the child dies before reporting, or the child could not
        // take the mutex within 5 s.
        if (::pipe(ready) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            IpcNamedMutex m;
            const bool ok = m.open(name_, nullptr) && m.wait(5000) == IpcWaitResult::Acquired;
            (void)!::write(ready[1], ok ? "1" : "0", 1);
            // The child never releases, so the mutex stays held until the process is killed.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // The parent closed its write end, so a child that dies without writing makes read return
        // 0 and this check fail.
        const bool ok = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
        return ok ? child : -1;
    }

    IpcTestNamespace ns_;
    std::u16string name_;
};

TEST_F(NamedMutexTest, ASecondHandleWaitsUntilTheFirstReleases)
{
    IpcNamedMutex a, b;
    ASSERT_TRUE(a.open(name_, nullptr));
    ASSERT_TRUE(b.open(name_, nullptr));
    ASSERT_EQ(a.wait(100), IpcWaitResult::Acquired);
    // The 20 ms wait times out because handle a still holds the mutex.
    EXPECT_EQ(b.wait(20), IpcWaitResult::Timeout);
    a.release();
    EXPECT_EQ(b.wait(100), IpcWaitResult::Acquired);
    b.release();
}

TEST_F(NamedMutexTest, AHolderKilledWhileHoldingIsTakenOverAsAbandoned)
{
    const pid_t holder = forkHolder();
    ASSERT_GT(holder, 0);
    IpcNamedMutex m;
    ASSERT_TRUE(m.open(name_, nullptr));
    EXPECT_EQ(m.wait(30), IpcWaitResult::Timeout) << "a live holder keeps it";
    ::kill(holder, SIGKILL);
    // Not reaped yet: the killed holder is a zombie, which must count as dead too.
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping, so the holder remains a zombie while m waits;
    // the waitpid at the end reaps it.
    ASSERT_EQ(::waitid(P_PID, id_t(holder), &info, WEXITED | WNOWAIT), 0);
    // The first waiter after the owner dies gets the mutex and learns it was abandoned.
    EXPECT_EQ(m.wait(100), IpcWaitResult::Abandoned);
    m.release();
    // After one release, waits go back to plain Acquired.
    EXPECT_EQ(m.wait(100), IpcWaitResult::Acquired) << "recovered for good";
    m.release();
    ::waitpid(holder, nullptr, 0);
}

TEST_F(NamedMutexTest, AnOwnerWhoseProcessIdWasReusedCountsAsDead)
{
    IpcFileMapping raw;
    // Maps the same named record the mutex uses, so the test can forge an owner.
    ASSERT_TRUE(raw.open(IpcObjectKind::Mutex, name_, sizeof(IpcMutexRecord), IpcOpenMode::OpenOrCreate, nullptr));
    auto* record = static_cast<IpcMutexRecord*>(raw.data());
    // Held by "this process id", but by a process that started at another time.
    record->ownerStart = process_current_start_time() + 1;
    record->ownerPid = process_current_id();
    // A nonzero word with this pid marks the mutex as held by that owner.
    record->word = process_current_id();
    IpcNamedMutex m;
    ASSERT_TRUE(m.open(name_, nullptr));
    EXPECT_EQ(m.wait(100), IpcWaitResult::Abandoned);
    m.release();
    // Release clears the word, so the forged owner no longer holds the mutex.
    EXPECT_EQ(record->word, 0u);
}

TEST_F(NamedMutexTest, ProcessesNeverOverlapInsideTheMutex)
{
    IpcFileMapping shared;
    ASSERT_TRUE(shared.open(IpcObjectKind::Mapping, ns_.track(IpcObjectKind::Mapping, u"Local\\Counter"), 64,
                            IpcOpenMode::OpenOrCreate, nullptr));
    // The volatile pointer forces every read and write to go to shared memory, so a race between
    // processes would lose updates.
    auto* counter = static_cast<volatile uint64_t*>(shared.data());
    // With 4 children and 2000 rounds each, a correct mutex ends with the counter at 8000.
    constexpr int kChildren = 4, kRounds = 2000;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            IpcNamedMutex m;
            if (!m.open(name_, nullptr)) ::_exit(2);
            for (int i = 0; i < kRounds; ++i) {
                // Exit status 2 means open failed and 3 means a wait did not return Acquired.
                if (m.wait(10000) != IpcWaitResult::Acquired) ::_exit(3);
                const uint64_t v = *counter;
                *counter = v + 1;  // a lost update shows any overlap
                m.release();
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(*counter, uint64_t(kChildren) * kRounds);
}

TEST_F(NamedMutexTest, WaitingWithoutOpeningFailsAndReleaseWithoutHoldingIsHarmless)
{
    IpcNamedMutex m;
    // A handle that was never opened fails at once instead of timing out.
    EXPECT_EQ(m.wait(10), IpcWaitResult::Failed);
    ASSERT_TRUE(m.open(name_, nullptr));
    // Releasing while not holding the mutex changes nothing, and the next wait still acquires.
    m.release();
    EXPECT_EQ(m.wait(10), IpcWaitResult::Acquired);
    m.release();
}

}  // namespace
