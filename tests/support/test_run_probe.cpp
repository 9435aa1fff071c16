// A program whose tests end in each way a test can, one ctest entry each, so that the
// verdict its exit status gives can be seen through ctest itself. What applies to the
// whole program comes from the environment: PROBE_ENVIRONMENT=skip makes its global
// environment skip; PROBE_MAIN=returns-run-all-tests makes main return RUN_ALL_TESTS()
// itself, as a main that forgot the verdict would, and PROBE_MAIN=ends-by-_exit-0 makes it
// take the verdict and then end with 0 whatever it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/case_name.h"
#include "tests/support/test_run.h"

extern char** environ;

namespace {

bool asked(const char* variable, const std::string& value)
{
    const char* set = std::getenv(variable);
    return set && set == value;
}

class ProbeEnvironment : public testing::Environment {
    void SetUp() override
    {
        if (asked("PROBE_ENVIRONMENT", "skip")) GTEST_SKIP() << "seeded skip of the whole program";
    }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ProbeEnvironment);

TEST(Ends, Passing) {}

TEST(Ends, Skipping)
{
    GTEST_SKIP() << "seeded skip";
}

// What a wrapper's or a helper's failure prints when it quotes a child's output.
TEST(Ends, FailingWithTheSkipMarkerMidLine)
{
    ADD_FAILURE() << "the child printed: 1 test ran, [  SKIPPED ] Child.Test";
}

TEST(Ends, FailingAndSkipping)
{
    ADD_FAILURE() << "seeded failure";
    GTEST_SKIP() << "seeded skip after it";
}

TEST(Ends, ByExitZero)
{
    std::exit(0);
}

// Past every handler at exit, as the launcher's second quit signal ends it.
TEST(Ends, ByUnderscoreExitZero)
{
    ::_exit(0);
}

TEST(Ends, ByUnderscoreExitWithTheSkipStatus)
{
    std::_Exit(test_run::kSkippedExit);
}

// A test program started by a test, whose own run passes, gives no verdict for this one.
TEST(Ends, ByUnderscoreExitZeroAfterAChildTestProgramPassed)
{
    std::string self(4096, '\0');
    self.resize(size_t(std::max<ssize_t>(0, ::readlink("/proc/self/exe", self.data(), self.size() - 1))));
    std::string filter = "--gtest_filter=Ends.Passing";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::_exit(0);
}

// Listed as disabled under the name without the prefix, and never run unless asked.
TEST(Ends, DISABLED_Failing)
{
    ADD_FAILURE() << "a disabled test ran";
}

TEST(Ends, ByAbort)
{
    std::abort();
}

// Death tests and forked children leave by exit() on purpose: theirs to judge.
TEST(Ends, InDeathTestsAndForkedChildrenAsTheyMeanTo)
{
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(3), testing::ExitedWithCode(3), "");
    EXPECT_DEATH(std::abort(), "");
    const pid_t child = ::fork();
    if (child == 0) std::exit(7);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
}

class SkippedSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_SKIP() << "seeded skip of the whole suite"; }
};

TEST_F(SkippedSetUp, Passing) {}

// Each instantiation is one entry of a GROUPS program (corvane_register_gtest), whose cases
// end as their values say.
class Grouped : public testing::TestWithParam<std::string> {};

TEST_P(Grouped, EndsAsItsValueSays)
{
    if (GetParam() == "skip") GTEST_SKIP() << "seeded skip";
    if (GetParam() == "fail") ADD_FAILURE() << "seeded failure";
    if (GetParam() == "_exit-0") ::_exit(0);
}

const auto byValue = [](const testing::TestParamInfo<std::string>& info) { return caseName(info.param); };

INSTANTIATE_TEST_SUITE_P(AllPass, Grouped, testing::Values("pass", "pass-again"), byValue);
INSTANTIATE_TEST_SUITE_P(OneSkips, Grouped, testing::Values("pass", "skip"), byValue);
INSTANTIATE_TEST_SUITE_P(OneFails, Grouped, testing::Values("skip", "fail", "pass"), byValue);
INSTANTIATE_TEST_SUITE_P(OneEndsTheProgramByUnderscoreExitZero, Grouped, testing::Values("pass", "_exit-0", "skip"),
                         byValue);

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (asked("PROBE_MAIN", "returns-run-all-tests")) return RUN_ALL_TESTS();
    if (asked("PROBE_MAIN", "ends-by-_exit-0")) {
        test_run::exitStatus(RUN_ALL_TESTS());
        ::_exit(0);
    }
    return test_run::exitStatus(RUN_ALL_TESTS());
}
