/*
 * Checks process_query's classification of a pid as running, exited (an unreaped zombie) or
 * absent, and the start time it reports, using the test's own process and forked children.
 * Children report back through pipes and exit with _exit, so that only the parent runs gtest's
 * checks and cleanup.
 */
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/process_info.h"

namespace {

// A named pid for the table below; PrintTo shows only the name in test output.
struct IdCase {
    const char* name;
    uint32_t pid;
};
void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessIdsThatNameNoProcess : public testing::TestWithParam<IdCase> {};

// kill() would take 0 and negative ids as process groups; none of them may look alive.
TEST_P(ProcessIdsThatNameNoProcess, AreNoSuchProcess)
{
    EXPECT_EQ(process_query(GetParam().pid).presence, ProcessPresence::NoSuchProcess);
}

// 0xFFFFFFFF and 0x80000000 are negative when read as a signed pid_t, and 0x7FFFFFFF is the
// largest positive pid_t.
INSTANTIATE_TEST_SUITE_P(Table, ProcessIdsThatNameNoProcess,
                         testing::Values(IdCase{"zero", 0}, IdCase{"minus_one", 0xFFFFFFFFu},
                                         IdCase{"above_pid_t", 0x80000000u}, IdCase{"beyond_pid_max", 0x7FFFFFFFu}),
                         [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(ProcessInfo, OwnProcessIsRunningWithItsStartTime)
{
    const ProcessInfo info = process_query(process_current_id());
    EXPECT_EQ(info.presence, ProcessPresence::Running);
    ASSERT_TRUE(info.haveStartTime);
    EXPECT_EQ(info.startTime, process_current_start_time());
    EXPECT_EQ(process_current_id(), uint32_t(::getpid()));
}

TEST(ProcessInfo, AChildIsExitedUntilReapedThenGone)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // read returns 0 only once every write end is closed. The parent closed its own, so end of
    // file means the child's copy went away when it exited.
    EXPECT_EQ(::read(ready[0], &c, 1), 0);  // end of file: the child has exited
    ::close(ready[0]);
    // An exited child stays a zombie until waited for; block until it is one.
    siginfo_t info{};
    // WNOWAIT waits until the child has exited but leaves it unreaped, so it is still a zombie for
    // the query that follows.
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(process_query(uint32_t(child)).presence, ProcessPresence::Exited);
    // Reaping removes the zombie, after which the same pid reads as no process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(process_query(uint32_t(child)).presence, ProcessPresence::NoSuchProcess);
}

TEST(ProcessInfo, AForkedChildReportsItsOwnStartTimeNotItsParents)
{
    // Read before forking, so the child starts with whatever the parent already worked out about
    // its own start.
    const uint64_t parentStart = process_current_start_time();
    ASSERT_NE(parentStart, 0u);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const ProcessInfo self = process_query(uint32_t(::getpid()));
        // The child cannot report through gtest, so it sends one byte: '1' when its queried start
        // time matches process_current_start_time.
        const bool same = self.haveStartTime && self.startTime == process_current_start_time();
        (void)!::write(result[1], same ? "1" : "0", 1);
        ::_exit(0);
    }
    ::close(result[1]);
    char c = 0;
    EXPECT_EQ(::read(result[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
