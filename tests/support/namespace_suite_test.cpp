// The wrapper of a namespace suite, judged by ctest itself: whatever happens inside,
// a failure is a failed entry and ctest's exit is not 0; a skip is only ever a skip.
#include <gtest/gtest.h>

#include <QProcess>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/namespace_suite.h"
#include "tests/support/case_name.h"
#include "tests/support/probe_ctest.h"

namespace {

using namespace_suite::InnerReport;

// What gtest prints for one test of each ending, then its summary.
TEST(InnerReport, CountsEachTestOnce)
{
    const std::vector<std::string> lines = {
        "[ RUN      ] AInNamespace.Passes",
        "[       OK ] AInNamespace.Passes (3 ms)",
        "[ RUN      ] Fills/BInNamespace.Fails/Full",
        "x.cpp:12: Failure",
        "[  FAILED  ] Fills/BInNamespace.Fails/Full, where GetParam() = 8-byte object <00> (5 ms)",
        "[ RUN      ] AInNamespace.Skips",
        "x.cpp:20: Skipped",
        "[  SKIPPED ] AInNamespace.Skips (0 ms)",
        "[==========] 3 tests from 2 test suites ran. (9 ms total)",
        "[  PASSED  ] 1 test.",
        "[  SKIPPED ] 1 test, listed below:",
        "[  SKIPPED ] AInNamespace.Skips",
        "[  FAILED  ] 1 test, listed below:",
        "[  FAILED  ] Fills/BInNamespace.Fails/Full, where GetParam() = 8-byte object <00>",
        "[ RUN      ] AInNamespace.Crashes",
    };
    InnerReport report;
    for (const std::string& line : lines) report.read(line);
    EXPECT_EQ(report.passed, std::vector<std::string>{"AInNamespace.Passes"});
    EXPECT_EQ(report.failed, std::vector<std::string>{"Fills/BInNamespace.Fails/Full"});
    EXPECT_EQ(report.skipped, std::vector<std::string>{"AInNamespace.Skips"});
    EXPECT_EQ(report.running, "AInNamespace.Crashes");
}

bool namespacesCanBeMade()
{
    return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")}) == 0;
}

struct ProbeCase {
    const char* name;
    const char* entry;         // the probe's ctest entry
    const char* suites;        // the suites the wrapper is asked to run
    const char* end;           // how the chosen inner tests end
    const char* verdict;       // what ctest's summary lists the entry under; "" for a pass
    const char* outside = "";  // the namespace the wrapper finds itself in
};

// Failure messages name the case, not the bytes of its pointers.
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThroughCtest : public testing::TestWithParam<ProbeCase> {};

// ctest runs the probe's entry as it runs every test program's; its exit code and its
// summary are the verdict a CI run sees.
TEST_P(ThroughCtest, ReportsWhatHappenedInside)
{
    const ProbeCase& c = GetParam();
    if (!namespacesCanBeMade()) GTEST_SKIP() << "no network namespace can be made here, so no wrapper runs its suite";
    QStringList environment{QStringLiteral("PROBE_SUITE=") + QString::fromUtf8(c.suites),
                            QStringLiteral("PROBE_END=") + QString::fromUtf8(c.end)};
    if (*c.outside) environment << QStringLiteral("CORVANE_TEST_NAMESPACE=") + QString::fromUtf8(c.outside);
    expectCtestListsEntryAs(c.entry, environment, c.verdict);
}

constexpr char kWrapper[] = "ProbeWrapper.RunsTheChosenSuiteInItsNamespace";
constexpr char kMisnamed[] = "ProbeMisnamed.EnteringFailsForASuiteNotNamedForItsNamespace";

INSTANTIATE_TEST_SUITE_P(
    Inside, ThroughCtest,
    testing::Values(
        ProbeCase{"AllPass", kWrapper, "ProbeInNamespace", "", ""},
        ProbeCase{"OneFails", kWrapper, "ProbeInNamespace", "fail", "Failed"},
        ProbeCase{"OneCrashes", kWrapper, "ProbeInNamespace", "crash", "Failed"},
        ProbeCase{"OneSkips", kWrapper, "ProbeInNamespace", "skip", "Skipped"},
        ProbeCase{"OneFailsAnotherSkips", kWrapper, "ProbeInNamespace", "fail skip", "Failed"},
        ProbeCase{"EveryTestPassesAndTheRunEndsWithASanitizersStatus", kWrapper, "ProbeInNamespace",
                  "status-23-at-exit", "Failed"},
        ProbeCase{"ATestEndsTheRunByExitZero", kWrapper, "ProbeInNamespace", "exit-0", "Failed"},
        ProbeCase{"ATestEndsTheRunPastTheHandlersAtExit", kWrapper, "ProbeInNamespace", "_exit-0", "Failed"},
        ProbeCase{"TheRunEndsPastTheHandlersAtExitBetweenTests", kWrapper, "ProbeInNamespace",
                  "_exit-0-after-its-tests", "Failed"},
        ProbeCase{"NoTestMatches", kWrapper, "EmptyInNamespace", "", "Failed"},
        ProbeCase{"OneOfTheSuitesNamedHasNoTest", kWrapper, "ProbeInNamespace EmptyInNamespace", "", "Failed"},
        ProbeCase{"AWrapperOfASuiteNotNamedForItsNamespace", kWrapper, "ProbeMisnamed", "", "Failed"},
        ProbeCase{"AWrapperThatFindsItselfInsideANamespace", kWrapper, "ProbeInNamespace", "", "Failed", "loopback"},
        ProbeCase{"ANamespaceFixtureInASuiteNotNamedForIt", kMisnamed, "", "", "Failed"}),
    CaseName());

// A wrapper whose own suite ends in the suffix has no ctest entry: only a run of the whole
// program by hand reaches it, and it fails there.
TEST(WrapperNamedLikeTheSuitesItRuns, FailsWhenRunByHand)
{
    if (!namespacesCanBeMade()) GTEST_SKIP() << "no network namespace can be made here, so no wrapper runs its suite";
    expectProbeEndsWith({QStringLiteral("--gtest_filter=WrapperInNamespace.*")}, {}, 1,
                        "the wrapper's own suite WrapperInNamespace ends in InNamespace");
}

}  // namespace
