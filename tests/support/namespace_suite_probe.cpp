// A program with one wrapper and one suite that runs only inside its namespace, whose
// outcome the environment chooses, so that the wrapper's verdict can be seen through
// ctest itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/namespace_suite.h"

namespace {

std::string chosen(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    return value ? value : otherwise;
}

TEST(ProbeWrapper, RunsTheChosenSuiteInItsNamespace)
{
    const auto outcome =
        namespace_suite::run(namespace_suite::loopbackNetwork(), {chosen("PROBE_SUITE", "ProbeInNamespace")});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

class ProbeInNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!namespace_suite::entered("loopback")) GTEST_SKIP() << "runs only inside its namespace";
    }
};

TEST_F(ProbeInNamespace, Passes) {}

// PROBE_END holds the words of what the tests inside do besides passing.
bool asked(const char* what)
{
    return chosen("PROBE_END", "").find(what) != std::string::npos;
}

TEST_F(ProbeInNamespace, FailsOrCrashesWhenAsked)
{
    if (asked("fail")) ADD_FAILURE() << "seeded failure";
    if (asked("crash")) std::abort();
}

TEST_F(ProbeInNamespace, SkipsWhenAsked)
{
    if (asked("skip")) GTEST_SKIP() << "seeded skip";
}

// Suites that break the naming rule, or have no test, for the wrapper to refuse.
class ProbeMisnamed : public testing::Test {};
TEST_F(ProbeMisnamed, EnteringFailsForASuiteNotNamedForItsNamespace)
{
    if (!namespace_suite::entered("loopback")) GTEST_SKIP() << "outside";
}

class EmptyInNamespace : public testing::Test {};

TEST(WrapperInNamespace, RunsTheProbeSuite)
{
    const auto outcome = namespace_suite::run(namespace_suite::loopbackNetwork(), {"ProbeInNamespace"});
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

}  // namespace
