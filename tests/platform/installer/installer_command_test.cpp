// The component installer's command line: what each argument list becomes.
#include "platform/installer/camera_name.h"
#include "platform/installer/installer_command.h"
#include "platform/installer/installer_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table. Rows that expect Invalid also expect an empty argument and language, so a
// rejected line must leave both fields empty.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    InstallerCommand::Kind kind;
    std::string argument;
    std::string language;
};

// U+1F3A5 in UTF-8.
constexpr char kCamera[] = "\xf0\x9f\x8e\xa5";

// Concatenates text the given number of times. A count of zero or less gives an empty string.
std::string repeated(const char* text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Makes gtest print only the case name in failure messages, not the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallerArguments : public testing::TestWithParam<CommandCase> {};

// Each line is parsed on its own, and all three fields of the result are compared.
TEST_P(InstallerArguments, ParseToTheirCommand)
{
    const InstallerCommand command = installer_parse(GetParam().arguments);
    EXPECT_EQ(command.kind, GetParam().kind);
    EXPECT_EQ(command.argument, GetParam().argument);
    EXPECT_EQ(command.language, GetParam().language);
}

using K = InstallerCommand::Kind;

// Among these lines the language may be en or zh_CN, and fr is refused. The word after
// --rename-camera is always taken as the name, even "--language". A name may be at most 64 UTF-16
// units: 64 x passes and 65 fails, and 32 camera characters (64 units) pass while 33 (66 units)
// fail. Tab, LF, DEL, NEL, a leading space, a trailing U+3000, malformed UTF-8, unknown options
// and extra words all give Invalid. Each instance takes its name from the name field.
INSTANTIATE_TEST_SUITE_P(
    Lines, InstallerArguments,
    testing::Values(
        CommandCase{"Nothing", {}, K::Invalid, "", ""}, CommandCase{"Install", {"--install"}, K::Install, "", ""},
        CommandCase{"InstallInEnglish", {"--install", "--language", "en"}, K::Install, "", "en"},
        CommandCase{"InstallUnknownLanguage", {"--install", "--language", "fr"}, K::Invalid, "", ""},
        CommandCase{"InstallLanguageWithoutValue", {"--install", "--language"}, K::Invalid, "", ""},
        CommandCase{"InstallExtraArgument", {"--install", "now"}, K::Invalid, "", ""},
        CommandCase{"Rename", {"--rename-camera", "Corvane Cam"}, K::RenameCamera, "Corvane Cam", ""},
        CommandCase{"RenameInChinese",
                    {"--rename-camera", "直播 Cam", "--language", "zh_CN"},
                    K::RenameCamera,
                    "直播 Cam",
                    "zh_CN"},
        CommandCase{"RenameWithoutNameBeforeLanguage", {"--rename-camera", "--language", "en"}, K::Invalid, "", ""},
        CommandCase{"RenameToAnOptionLikeName",
                    {"--rename-camera", "--language", "--language", "en"},
                    K::RenameCamera,
                    "--language",
                    "en"},
        CommandCase{"RenameWithoutName", {"--rename-camera"}, K::Invalid, "", ""},
        CommandCase{"RenameEmpty", {"--rename-camera", ""}, K::Invalid, "", ""},
        CommandCase{"RenameWithTab", {"--rename-camera", "a\tb", "--language", "en"}, K::Invalid, "", ""},
        CommandCase{"RenameWithLineFeed", {"--rename-camera", "a\nb"}, K::Invalid, "", ""},
        CommandCase{"RenameWithDelete", {"--rename-camera", std::string("a\x7f") + "b"}, K::Invalid, "", ""},
        CommandCase{"RenameWithC1Control", {"--rename-camera", std::string("a\xc2\x85") + "b"}, K::Invalid, "", ""},
        CommandCase{"RenameLeadingSpace", {"--rename-camera", " cam"}, K::Invalid, "", ""},
        CommandCase{"RenameTrailingIdeographicSpace", {"--rename-camera", "cam\xe3\x80\x80"}, K::Invalid, "", ""},
        CommandCase{
            "Rename64Units", {"--rename-camera", std::string(64, 'x')}, K::RenameCamera, std::string(64, 'x'), ""},
        CommandCase{"Rename65Units", {"--rename-camera", std::string(65, 'x')}, K::Invalid, "", ""},
        // Characters outside the basic plane take two UTF-16 units each.
        CommandCase{"Rename32AstralIs64Units",
                    {"--rename-camera", repeated(kCamera, 32)},
                    K::RenameCamera,
                    repeated(kCamera, 32),
                    ""},
        CommandCase{"Rename33AstralIs66Units", {"--rename-camera", repeated(kCamera, 33)}, K::Invalid, "", ""},
        CommandCase{"RenameMalformedUtf8", {"--rename-camera", "cam\xff"}, K::Invalid, "", ""},
        CommandCase{"RenameTrailingLanguageSwitchOnly", {"--rename-camera", "cam", "--language"}, K::Invalid, "", ""},
        CommandCase{"RenameUnknownOption", {"--rename-camera", "cam", "--silent", "en"}, K::Invalid, "", ""},
        CommandCase{"RegisterLibrary", {"--register-library", "/x/y.so"}, K::RegisterLibrary, "/x/y.so", ""},
        CommandCase{"RegisterWithoutPath", {"--register-library"}, K::Invalid, "", ""},
        CommandCase{"UnknownVerb", {"--uninstall"}, K::Invalid, "", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Ideographic and no-break spaces are allowed inside a name but not at either end, and U+2028 at
// the end fails too. NEL and NUL fail anywhere. The explicit length keeps the embedded NUL that a
// plain literal would end the string at.
TEST(CameraName, SpacesCountAtTheEndsControlsAnywhere)
{
    EXPECT_TRUE(camera_name_valid(u"a\u3000b"));
    EXPECT_FALSE(camera_name_valid(u"\u3000ab"));
    EXPECT_FALSE(camera_name_valid(u"ab\u00a0"));
    EXPECT_FALSE(camera_name_valid(u"ab\u2028"));
    EXPECT_TRUE(camera_name_valid(u"a\u00a0b"));
    EXPECT_FALSE(camera_name_valid(u"a\u0085b"));
    EXPECT_FALSE(camera_name_valid(std::u16string(u"a\0b", 3)));
}

// The setup log quotes what it was given: control bytes cannot start a forged line or
// reach a terminal that shows the log.
TEST(InstallerLog, EscapesControlBytesOnly)
{
    // Tab, ESC, LF and DEL each become \x plus two lowercase hex digits. The printable "[31m" that
    // follows ESC is left as it is.
    EXPECT_EQ(installer_log_escape("start --rename-camera a\tb\x1b[31m\nend 0\x7f"),
              "start --rename-camera a\\x09b\\x1b[31m\\x0aend 0\\x7f");
    // Backslashes and multibyte UTF-8 that is not a control character pass through unchanged.
    EXPECT_EQ(installer_log_escape("直播 Cam C:\\x"), "直播 Cam C:\\x");
}

// The C1 controls and the Unicode line breaks arrive as valid UTF-8: NEL and U+2028 end a
// line for Unicode-aware viewers, CSI starts a terminal sequence. Their neighbours stay.
TEST(InstallerLog, EscapesUnicodeLineBreaksAndC1Controls)
{
    // NEL (C2 85) is escaped byte by byte, and the digits right after it stay as they are.
    EXPECT_EQ(installer_log_escape("x\u00852026-12-13 00:00:00 end 0"), "x\\xc2\\x852026-12-13 00:00:00 end 0");
    // U+2028, U+2029 and CSI U+009B are each written as their escaped UTF-8 bytes.
    EXPECT_EQ(installer_log_escape("a\u2028b\u2029c\u009b31m"), "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c\\xc2\\x9b31m");
    // Both ends of the C1 range, U+0080 and U+009F, are escaped.
    EXPECT_EQ(installer_log_escape("\u0080\u009f"), "\\xc2\\x80\\xc2\\x9f");
    // The nearest code points on either side stay unescaped: U+00A0 just past C1, U+2027 just
    // before U+2028, and U+202A just after U+2029.
    EXPECT_EQ(installer_log_escape("a\u00a0b\u2027c\u202a\u00e9"), "a\u00a0b\u2027c\u202a\u00e9");
    // A sequence cut off at the end is not a control character.
    EXPECT_EQ(installer_log_escape("a\xc2"), "a\xc2");
    // The first two bytes of U+2028 at the end of the input stay raw as well.
    EXPECT_EQ(installer_log_escape("a\xe2\x80"), "a\xe2\x80");
}

}  // namespace
