// A program whose tests end in each way a test can, one ctest entry each, so that the
// verdict its exit status gives can be seen through ctest itself. What applies to the
// whole program comes from the environment: PROBE_ENVIRONMENT=skip makes its global
// environment skip; PROBE_MAIN=returns-run-all-tests makes main return RUN_ALL_TESTS()
// itself, as a main that forgot the verdict would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_run.h"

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

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (asked("PROBE_MAIN", "returns-run-all-tests")) return RUN_ALL_TESTS();
    return test_run::exitStatus(RUN_ALL_TESTS());
}
