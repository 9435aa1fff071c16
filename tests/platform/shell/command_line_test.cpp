/*
 * Checks the argument splitter against a table of quote and backslash cases, then checks that
 * quoting any argument lets it come back unchanged when another argument follows it. A last test
 * checks that the inner quoting form keeps a trailing backslash when the caller writes the quotes
 * around an option's value.
 */
#include "platform/shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One input text and the exact argument list the splitter must return; an empty text must give an
// empty list.
struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

// The parsing examples that the C runtime documents for its argv, plus the
// installer's own option forms.
const SplitCase kSplitCases[] = {
    {R"("a b c" d e)", {"a b c", "d", "e"}},
    {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
    {R"(a\\\b d"e f"g h)", {"a\\\\\\b", "de fg", "h"}},
    {R"(a\\\"b c d)", {"a\\\"b", "c", "d"}},
    {R"(a\\\\"b c" d e)", {"a\\\\b c", "d", "e"}},
    {R"(a"b"" c d)", {"ab\" c d"}},
    {"  lead\t and  trail  ", {"lead", "and", "trail"}},
    {"", {}},
    {R"(/DIR="C:\Program Files\Corvane")", {"/DIR=C:\\Program Files\\Corvane"}},
    {R"(/DIR="C:\Corvane\\" /X)", {"/DIR=C:\\Corvane\\", "/X"}},
};

TEST(CommandLineSplit, FollowsTheRuntimeRules)
{
    // Worked rules from the table: three backslashes before a quote give one backslash and a
    // literal quote, so a\\\"b becomes a\"b, while four backslashes before a quote give two
    // backslashes and the quote starts quoting, so a\\\\"b c" becomes a\\b c.
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(command_line_split(c.text), c.arguments) << c.text;
    }
}

TEST(CommandLineQuote, EveryArgumentSurvivesTheRoundTrip)
{
    const std::string arguments[] = {
        "",
        "plain",
        "with space",
        "C:\\Program Files\\Corvane\\",
        "C:\\Corvane\\\\",
        "a\\\"b",
        "quote\"inside",
        "\\\\server\\share\\",
        "tab\tand space ",
    };
    for (const std::string& a : arguments) {
        // Appending " next" makes the split yield exactly two pieces only if the quoted form
        // closes on its own, including for an empty string or one ending in backslashes.
        const std::vector<std::string> back = command_line_split(command_line_quote(a) + " next");
        ASSERT_EQ(back.size(), 2u) << a;
        EXPECT_EQ(back[0], a);
        EXPECT_EQ(back[1], "next");
    }
}

TEST(CommandLineQuote, OptionWithQuotedValueKeepsATrailingBackslash)
{
    const std::string folder = "C:\\Program Files\\Corvane\\";
    // The test writes the quotes itself, so the folder's final backslash must come out of
    // command_line_quote_inner doubled for the closing quote to still close, as in the table's
    // /DIR case.
    const std::string text = "/SILENT /DIR=\"" + command_line_quote_inner(folder) + "\" /RESTARTAPP=1";
    const std::vector<std::string> expected = {"/SILENT", "/DIR=" + folder, "/RESTARTAPP=1"};
    EXPECT_EQ(command_line_split(text), expected);
}

}  // namespace
