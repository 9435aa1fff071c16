// The wrapper of a namespace suite, judged by ctest itself: whatever happens inside,
// a failure is a failed entry and ctest's exit is not 0; a skip is only ever a skip.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "tests/support/namespace_suite.h"

namespace {

using namespace_suite::InnerReport;

// What gtest prints for one test of each ending, then its summary.
TEST(InnerReport, CountsEachTestOnceAndKeepsCtestsSkipMarkerOutOfTheRelay)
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
    std::string relayed;
    for (const std::string& line : lines) relayed += report.read(line) + "\n";
    EXPECT_EQ(report.passed, std::vector<std::string>{"AInNamespace.Passes"});
    EXPECT_EQ(report.failed, std::vector<std::string>{"Fills/BInNamespace.Fails/Full"});
    EXPECT_EQ(report.skipped, std::vector<std::string>{"AInNamespace.Skips"});
    EXPECT_EQ(report.running, "AInNamespace.Crashes");
    EXPECT_EQ(relayed.find("[  SKIPPED ]"), std::string::npos) << relayed;
    EXPECT_NE(relayed.find("[  skipped ] AInNamespace.Skips (0 ms)"), std::string::npos) << relayed;
}

struct ProbeCase {
    const char* name;
    const char* filter;  // what ctest runs of the probe
    const char* suite;   // the suite the wrapper is asked to run
    const char* end;     // how the chosen inner test ends
    bool ctestPasses;
    const char* ctestSays;  // what ctest's summary lists the wrapper under
};

class ThroughCtest : public testing::TestWithParam<ProbeCase> {};

// ctest runs the probe's wrapper with the skip pattern that test discovery gives every
// entry; its exit code and its summary are the verdict a CI run sees.
TEST_P(ThroughCtest, ReportsWhatHappenedInside)
{
    const ProbeCase& c = GetParam();
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no network namespace can be made here, so no wrapper runs its suite";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("CTestTestfile.cmake")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("add_test(wrapper \"%1\" \"--gtest_filter=%4\")\n"
                              "set_tests_properties(wrapper PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""
                              " ENVIRONMENT \"PROBE_SUITE=%2;PROBE_END=%3\")\n")
                   .arg(QStringLiteral(PROBE), QString::fromUtf8(c.suite), QString::fromUtf8(c.end),
                        QString::fromUtf8(c.filter))
                   .toUtf8());
    file.close();
    QProcess ctest;
    ctest.setProcessChannelMode(QProcess::MergedChannels);
    ctest.start(QStringLiteral(CTEST),
                {QStringLiteral("--test-dir"), folder.path(), QStringLiteral("--output-on-failure")});
    ASSERT_TRUE(ctest.waitForFinished(120000));
    const std::string said = ctest.readAll().toStdString();
    EXPECT_EQ(ctest.exitCode() == 0, c.ctestPasses) << said;
    EXPECT_NE(said.find(c.ctestSays), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Inside, ThroughCtest,
    testing::Values(
        ProbeCase{"AllPass", "ProbeWrapper.*", "ProbeInNamespace", "pass", true, "100% tests passed"},
        ProbeCase{"OneFails", "ProbeWrapper.*", "ProbeInNamespace", "fail", false, "(Failed)"},
        ProbeCase{"OneCrashes", "ProbeWrapper.*", "ProbeInNamespace", "crash", false, "(Failed)"},
        ProbeCase{"OneSkips", "ProbeWrapper.*", "ProbeInNamespace", "skip", true, "(Skipped)"},
        ProbeCase{"OneFailsAnotherSkips", "ProbeWrapper.*", "ProbeInNamespace", "fail skip", false, "(Failed)"},
        ProbeCase{"NoTestMatches", "ProbeWrapper.*", "EmptyInNamespace", "pass", false, "(Failed)"},
        ProbeCase{"AWrapperOfASuiteNotNamedForItsNamespace", "ProbeWrapper.*", "ProbeMisnamed", "pass", false,
                  "(Failed)"},
        ProbeCase{"AWrapperNamedLikeTheSuitesItRuns", "WrapperInNamespace.*", "", "", false, "(Failed)"},
        ProbeCase{"ANamespaceFixtureInASuiteNotNamedForIt", "ProbeMisnamed.*", "", "pass", false, "(Failed)"}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

}  // namespace
