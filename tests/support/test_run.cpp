#include "tests/support/test_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace test_run {
namespace {

// Where the run stands, for the check at exit, which can ask no one else. Written only by
// the thread running the tests; plain values, so that nothing of it is torn down before
// that check reads it.
struct RunState {
    pid_t pid = 0;  // the process running the tests
    bool running = false;
    bool ended = false;
    bool verdictTaken = false;
};

RunState& runState()
{
    static RunState state;
    return state;
}

class RunWatch : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        runState().pid = ::getpid();
        runState().running = true;
    }
    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        runState().running = false;
        runState().ended = true;
    }
};

// Runs at exit, after anything registered later (the tests' own handlers) and before the
// sanitizers' checks, which were registered before it.
void checkAtExit()
{
    const RunState& state = runState();
    // A forked child, a death test's among them, ends its own way, which its parent judges;
    // a death test's child started anew hears none of gtest's events, so it never runs here.
    if (state.pid != ::getpid()) return;
    if (state.running) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::fflush(stdout);
        std::fprintf(stderr,
                     "\nthe program ended by exit() while %s%s%s ran: its result and the tests after it are lost\n",
                     test ? test->test_suite_name() : "the tests", test ? "." : "", test ? test->name() : "");
        std::_Exit(1);
    }
    if (state.ended && !state.verdictTaken) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "\nthis program's main returned RUN_ALL_TESTS() itself, which reads a skip as a pass: "
                     "it must end with test_run::exitStatus(RUN_ALL_TESTS())\n");
        std::_Exit(1);
    }
}

// Set up before main, so that a main of a program's own cannot leave it out.
const struct Watch {
    Watch()
    {
        testing::UnitTest::GetInstance()->listeners().Append(new RunWatch);
        std::atexit(checkAtExit);
    }
} watch;

bool anySkipped(const testing::UnitTest& unit)
{
    if (unit.skipped_test_count() > 0 || unit.ad_hoc_test_result().Skipped()) return true;
    for (int i = 0; i < unit.total_test_suite_count(); ++i)
        if (unit.GetTestSuite(i)->ad_hoc_test_result().Skipped()) return true;
    return false;
}

}  // namespace

int exitStatus(int result)
{
    runState().verdictTaken = true;
    if (result != 0) return result;
    return anySkipped(*testing::UnitTest::GetInstance()) ? kSkippedExit : 0;
}

}  // namespace test_run
