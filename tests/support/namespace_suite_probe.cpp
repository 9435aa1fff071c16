// A program with one wrapper and one suite that runs only inside its namespace, whose
// outcome the environment chooses, so that the wrapper's verdict can be seen through
// ctest itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/namespace_suite.h"

namespace {

std::vector<std::string> words(const char* variable, const char* otherwise)
{
    const char* value = std::getenv(variable);
    std::istringstream text(value ? value : otherwise);
    std::vector<std::string> found;
    for (std::string word; text >> word;) found.push_back(word);
    return found;
}

// PROBE_SUITE holds the suites the wrapper is asked to run.
TEST(ProbeWrapper, RunsTheChosenSuiteInItsNamespace)
{
    const auto outcome =
        namespace_suite::run(namespace_suite::loopbackNetwork(), words("PROBE_SUITE", "ProbeInNamespace"));
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

bool asked(const std::string& what);

class ProbeInNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!namespace_suite::entered("loopback")) GTEST_SKIP() << "runs only inside its namespace";
    }
    // Between the tests, where no test runs that the wrapper could see unended.
    static void TearDownTestSuite()
    {
        if (asked("_exit-0-after-its-tests")) std::_Exit(0);
    }
};

TEST_F(ProbeInNamespace, Passes) {}

// PROBE_END holds the words of what the tests inside do besides passing.
bool asked(const std::string& what)
{
    const std::vector<std::string> chosen = words("PROBE_END", "");
    return std::find(chosen.begin(), chosen.end(), what) != chosen.end();
}

TEST_F(ProbeInNamespace, EndsAsAsked)
{
    if (asked("fail")) ADD_FAILURE() << "seeded failure";
    if (asked("crash")) std::abort();
    // As a LeakSanitizer report does: every test passed, and the program ends with 23.
    if (asked("status-23-at-exit")) std::atexit([] { std::_Exit(23); });
    if (asked("exit-0")) std::exit(0);
    // Past every handler at exit: only what the wrapper read shows that the test never ended.
    if (asked("_exit-0")) std::_Exit(0);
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
