// What the main window hands the component installer: camera names it accepts, the
// quoting that brings a name across a command line intact, and the outcome texts.
#include "app/component_setup.h"

#include "language/ui_language.h"
#include "platform/shell/shell_command_line.h"

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

#include <algorithm>

namespace {

struct QuoteCase {
    const char16_t* name;
    const char16_t* quoted;
};

class CameraNameQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(CameraNameQuoting, IsWrittenByTheRuleAndSplitsBackToTheName)
{
    const QString name = QString::fromUtf16(GetParam().name);
    const QString quoted = quoteCommandLineArgument(name);
    EXPECT_EQ(quoted, QString::fromUtf16(GetParam().quoted));
    // The installer's own splitting is the independent reference: it must see the name.
    const std::vector<std::string> arguments = shell_split_parameters(("--rename-camera " + quoted).toStdString());
    ASSERT_EQ(arguments.size(), 2u) << quoted.toStdString();
    EXPECT_EQ(QString::fromStdString(arguments[1]), name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CameraNameQuoting,
    testing::Values(QuoteCase{u"Corvane Camera", u"\"Corvane Camera\""},
                    QuoteCase{u"a\\\"b", u"\"a\\\\\\\"b\""},    // a, 1 backslash, quote, b: 3 backslashes before it
                    QuoteCase{u"cam\\", u"\"cam\\\\\""},        // a trailing backslash is doubled
                    QuoteCase{u"cam\\\\", u"\"cam\\\\\\\\\""},  // two trailing: four
                    QuoteCase{u"a\\b", u"\"a\\b\""},            // between letters: unchanged
                    QuoteCase{u"a\\\\b", u"\"a\\\\b\""}, QuoteCase{u"\"", u"\"\\\"\""},
                    QuoteCase{u"say \"hi\"", u"\"say \\\"hi\\\"\""}, QuoteCase{u"直播 摄像头", u"\"直播 摄像头\""}),
    [](const testing::TestParamInfo<QuoteCase>& info) {
        return numberedCaseName(info.index, QString::fromStdU16String(info.param.name).toStdString());
    });

TEST(CameraNameValidity, AcceptsOnlyTrimmedPrintableNamesOfOneTo64Units)
{
    struct Case {
        QString name;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("Corvane Camera"), true},
        {QString(64, u'x'), true},
        {QString(65, u'x'), false},
        {QString(), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a") + QChar(0x7F) + QStringLiteral("b"), false},
        {QStringLiteral(" a"), false},
        {QStringLiteral("a "), false},
        {QStringLiteral("直播 Cam"), true},
        {QString::fromUtf16(u"\U0001F3A5 cam"), true},  // a surrogate pair counts two units
    };
    for (const Case& c : cases) EXPECT_EQ(validCameraName(c.name), c.valid) << c.name.toStdString();
}

// The rule is shared with the installer and written without Qt; it must still agree
// with Qt's own idea of white space (the dialog trims with it) and of control
// characters, for every UTF-16 unit inside a name and at either end.
TEST(CameraNameValidity, AgreesWithQtCharacterClassesForEveryUnit)
{
    const auto qtRule = [](const QString& name) {
        if (name.isEmpty() || name.size() > 64 || name.front().isSpace() || name.back().isSpace()) return false;
        return std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    };
    int disagreements = 0;
    for (int unit = 0; unit <= 0xFFFF; ++unit) {
        const QChar c(static_cast<char16_t>(unit));
        for (const QString& name : {QStringLiteral("a") + c + QStringLiteral("b"), QString(c) + QStringLiteral("a"),
                                    QStringLiteral("a") + c}) {
            if (validCameraName(name) != qtRule(name) && ++disagreements <= 5)
                ADD_FAILURE() << "U+" << std::hex << unit << " in " << name.toStdString();
        }
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(ComponentSetupOutcome, TellsTheExitCodesApart)
{
    UiLanguage::instance()->setChoice("en", false);
    // A failure sends the user to the log where the installer really writes it.
    const QByteArray machineFolder = qgetenv("CORVANE_MACHINE_CONFIG_DIR");
    qputenv("CORVANE_MACHINE_CONFIG_DIR", "/var/tmp/corvane-machine");
    const QString logPath = QStringLiteral("/var/tmp/corvane-machine/setup.log");
    struct Case {
        uint32_t code;
        bool renaming;
        QString text;
    };
    const QString renamed = QStringLiteral(
        "Camera renamed to “Cam”. Reopen the camera list in your streaming app. If an existing "
        "source still shows the old name, remove it and add it again.");
    const Case cases[] = {
        {0, false, QStringLiteral("Components installed.")},
        {3010, false, QStringLiteral("Components installed. Restart your PC to finish.")},
        {0, true, renamed},
        {3010, true, renamed},  // a restart request after renaming still reads as a rename
        {1, false, QStringLiteral("Component installation failed (1). See ") + logPath},
        {87, true, QStringLiteral("Unable to rename the camera (87). See ") + logPath},
        {4294967295u, false, QStringLiteral("Component installation failed (4294967295). See ") + logPath},
    };
    for (const Case& c : cases)
        EXPECT_EQ(componentSetupOutcome(c.code, c.renaming, QStringLiteral("Cam")), c.text) << c.code;
    qputenv("CORVANE_MACHINE_CONFIG_DIR", machineFolder);
    UiLanguage::instance()->setChoice("zh_CN", false);
}

}  // namespace
