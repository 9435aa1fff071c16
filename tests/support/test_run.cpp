#include "tests/support/test_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// Where this process writes its verdict for the runner that started it, and which process
// that is: a forked child keeps the path, but the verdict is never its to give.
struct VerdictFile {
    std::string path;
    pid_t pid = 0;
};

VerdictFile& verdictFile()
{
    static VerdictFile file;
    return file;
}

// Taken before main, while no other thread can read the environment, and removed from it
// so that no program this one starts inherits it.
void takeVerdictFile()
{
    const char* path = std::getenv(kVerdictFileVariable);
    if (!path) return;
    verdictFile() = {path, ::getpid()};
    ::unsetenv(kVerdictFileVariable);
}

void writeVerdict(int status)
{
    const VerdictFile& file = verdictFile();
    if (file.path.empty() || file.pid != ::getpid()) return;
    const std::string text = std::to_string(status);
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!written)
        std::fprintf(stderr, "\nthe verdict %d could not be written to %s (%s): the runner will fail this run\n",
                     status, file.path.c_str(), std::strerror(error));
}

// Set up before main, so that a main of a program's own cannot leave it out.
const struct Watch {
    Watch()
    {
        takeVerdictFile();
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
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    int status = result;
    // Only a run of tests ends; a listing or --help never starts one.
    if (status == 0 && runState().ended && unit.test_to_run_count() == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nno test matched --gtest_filter=%s, so this run checked nothing\n",
                     GTEST_FLAG_GET(filter).c_str());
        status = 1;
    }
    if (status == 0 && anySkipped(unit)) status = kSkippedExit;
    writeVerdict(status);
    return status;
}

}  // namespace test_run
