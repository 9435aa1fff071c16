// Shell starts: the parameter text is split as the started program's own runtime would
// split it, and start failures come back as codes.
#include "platform/shell/shell_command_line.h"
#include "platform/shell/shell_execute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/support/case_name.h"

namespace {

struct SplitCase {
    const char* parameters;
    std::vector<std::string> arguments;
};

class ShellSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(ShellSplit, GivesTheArgumentsTheProgramSees)
{
    EXPECT_EQ(shell_split_parameters(GetParam().parameters), GetParam().arguments) << GetParam().parameters;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ShellSplit,
    testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                    SplitCase{"--install --language zh_CN", {"--install", "--language", "zh_CN"}},
                    SplitCase{"  a\t\tb  ", {"a", "b"}}, SplitCase{"\"two words\" x", {"two words", "x"}},
                    SplitCase{"\"\"", {""}},              // an empty quoted argument stays
                    SplitCase{"a\\\\\\\"b", {"a\\\"b"}},  // 3 backslashes + quote: one backslash, a quote
                    SplitCase{"\"a\\\\\\\"b\"", {"a\\\"b"}},
                    SplitCase{"\"cam\\\\\"", {"cam\\"}},              // a doubled backslash before the closing quote
                    SplitCase{"a\\b\\\\c", {"a\\b\\\\c"}},            // backslashes before anything else stay
                    SplitCase{"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // two quotes inside quotes: one quote
                    SplitCase{"pre\"fix mid\"post", {"prefix midpost"}},
                    SplitCase{"\"open to the end", {"open to the end"}}, SplitCase{"\"直播 摄像头\"", {"直播 摄像头"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return numberedCaseName(info.index, info.param.parameters); });

TEST(ShellExecute, StartsTheProgramWithTheSplitArgumentsAndReportsItsEnd)
{
    SpawnedProcess process;
    uint32_t error = 0;
    ASSERT_TRUE(shell_execute("runas", "/bin/sh", "-c \"exit 7\"", &process, &error)) << error;
    ASSERT_TRUE(process.waitMs(-1));
    int code = -1;
    ASSERT_TRUE(process.exitCode(&code));
    EXPECT_EQ(code, 7);
}

TEST(ShellExecute, FailuresComeBackAsCodes)
{
    struct Case {
        const char* verb;
        const char* program;
        uint32_t error;
    };
    const Case cases[] = {{"runas", "/nonexistent/Oskavel", kShellFileNotFound},
                          {"open", "/nonexistent/Oskavel", kShellFileNotFound},
                          {"print", "/bin/sh", 1155}};
    for (const Case& c : cases) {
        SpawnedProcess process;
        uint32_t error = 0;
        EXPECT_FALSE(shell_execute(c.verb, c.program, "", &process, &error)) << c.verb << " " << c.program;
        EXPECT_EQ(error, c.error) << c.verb << " " << c.program;
        EXPECT_FALSE(process.started());
    }
}

}  // namespace
