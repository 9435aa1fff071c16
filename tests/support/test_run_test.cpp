// A test program's verdict is its exit status, and ctest reads nothing else: seen through
// ctest itself on a probe whose tests end in each way a test can.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/probe_ctest.h"
#include "tests/support/test_run.h"

namespace {

struct EntryCase {
    const char* name;
    const char* entry;                    // the probe's ctest entry
    const char* environment;              // "NAME=value" for the probe, or ""
    const char* verdict;                  // what ctest's summary lists the entry under; "" for a pass
    const char* listing = PROBE_ENTRIES;  // the file that lists the entry
};

// Failure messages name the case, not the bytes of its pointers.
void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThroughCtest : public testing::TestWithParam<EntryCase> {};

TEST_P(ThroughCtest, ListsTheEntryByItsExitStatus)
{
    const EntryCase& c = GetParam();
    QStringList environment;
    if (*c.environment) environment << QString::fromUtf8(c.environment);
    expectCtestListsEntryAs(c.entry, environment, c.verdict, QString::fromUtf8(c.listing));
}

const EntryCase kEntries[] = {
    {"APass", "Ends.Passing", "", ""},
    {"ASkip", "Ends.Skipping", "", "Skipped"},
    {"AFailureThatPrintsTheSkipMarkerMidLine", "Ends.FailingWithTheSkipMarkerMidLine", "", "Failed"},
    {"ATestThatFailsAndThenSkips", "Ends.FailingAndSkipping", "", "Failed"},
    {"ATestThatEndsTheProgramByExitZero", "Ends.ByExitZero", "", "Failed"},
    {"ATestThatEndsTheProgramByUnderscoreExitZero", "Ends.ByUnderscoreExitZero", "", "Failed"},
    {"ATestThatEndsTheProgramByUnderscoreExitWithTheSkipStatus", "Ends.ByUnderscoreExitWithTheSkipStatus", "",
     "Failed"},
    {"ATestThatEndsByUnderscoreExitZeroAfterAChildTestProgramPassed",
     "Ends.ByUnderscoreExitZeroAfterAChildTestProgramPassed", "", "Failed"},
    {"AMainThatEndsByUnderscoreExitZeroAfterASkip", "Ends.Skipping", "PROBE_MAIN=ends-by-_exit-0", "Failed"},
    {"ACrash", "Ends.ByAbort", "", "Failed"},
    {"ADisabledTest", "Ends.Failing", "", "Disabled"},
    {"ASuiteWhoseSetUpSkips", "SkippedSetUp.Passing", "", "Skipped"},
    {"AGlobalEnvironmentThatSkips", "Ends.Passing", "PROBE_ENVIRONMENT=skip", "Skipped"},
    {"AMainThatReturnsRunAllTestsItself", "Ends.Skipping", "PROBE_MAIN=returns-run-all-tests", "Failed"},
    {"ForkingDeathTests", "Ends.InDeathTestsAndForkedChildrenAsTheyMeanTo", "GTEST_DEATH_TEST_STYLE=fast", ""},
    {"ReExecutingDeathTests", "Ends.InDeathTestsAndForkedChildrenAsTheyMeanTo", "GTEST_DEATH_TEST_STYLE=threadsafe",
     ""},
    // One entry per instantiation prefix, as corvane_add_gtest's GROUPS makes them.
    {"AGroupThatPasses", "test_run_probe.AllPass", "", "", PROBE_GROUP_ENTRIES},
    {"AGroupWithASkip", "test_run_probe.OneSkips", "", "Skipped", PROBE_GROUP_ENTRIES},
    {"AGroupWithAFailureAndASkip", "test_run_probe.OneFails", "", "Failed", PROBE_GROUP_ENTRIES},
    {"AGroupWhoseTestEndsTheProgramByUnderscoreExitZero", "test_run_probe.OneEndsTheProgramByUnderscoreExitZero", "",
     "Failed", PROBE_GROUP_ENTRIES},
    {"AGroupThatNamesNoCase", "test_run_probe.NoSuchGroup", "", "Failed", PROBE_GROUP_ENTRIES},
};

INSTANTIATE_TEST_SUITE_P(Probe, ThroughCtest, testing::ValuesIn(kEntries), CaseName());

struct RunCase {
    const char* name;
    const char* argument;     // for the probe run by hand
    const char* environment;  // "NAME=value" for the probe, or ""
    int exitCode;
    const char* said;  // a piece of what it prints
};

class ByHand : public testing::TestWithParam<RunCase> {};

// Runs of several tests at once, and a listing, as a GROUPS entry or test discovery makes them.
TEST_P(ByHand, EndsWithTheStatusOfTheWholeRun)
{
    const RunCase& c = GetParam();
    QStringList environment;
    if (*c.environment) environment << QString::fromUtf8(c.environment);
    expectProbeEndsWith({QString::fromUtf8(c.argument)}, environment, c.exitCode, c.said);
}

const RunCase kRuns[] = {
    {"APass", "--gtest_filter=Ends.Passing", "", 0, "[  PASSED  ] 1 test."},
    {"APassAndASkip", "--gtest_filter=Ends.Passing:Ends.Skipping", "", test_run::kSkippedExit, "[  PASSED  ] 1 test."},
    {"ASkipAndAFailure", "--gtest_filter=Ends.Skipping:Ends.FailingWithTheSkipMarkerMidLine", "", 1,
     "[  FAILED  ] 1 test"},
    {"AFilterThatMatchesNoTest", "--gtest_filter=NoSuch.Test", "", 1,
     "no test matched --gtest_filter=NoSuch.Test, so this run checked nothing"},
    // Without ctest's runner, whose missing verdict would catch it too: the program's own
    // check at exit must.
    {"ATestThatEndsTheProgramByExitZero", "--gtest_filter=Ends.ByExitZero", "", 1,
     "the program ended by exit() while Ends.ByExitZero ran"},
    // Listing runs no test, so neither the environment nor a main of the program's own that
    // returns RUN_ALL_TESTS() makes it fail or skip.
    {"AListingWithASkippingEnvironment", "--gtest_list_tests", "PROBE_ENVIRONMENT=skip", 0, "Ends.\n  Passing\n"},
    {"AListingByAMainThatReturnsRunAllTestsItself", "--gtest_list_tests", "PROBE_MAIN=returns-run-all-tests", 0,
     "Ends.\n  Passing\n"},
};

INSTANTIATE_TEST_SUITE_P(Probe, ByHand, testing::ValuesIn(kRuns), CaseName());

}  // namespace
