#include "platform/settings/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct VelorinRun {
    int exitCode = -1;
    QJsonObject report;
    int lines = 0;
};

VelorinRun velorin(const QStringList& arguments, QByteArray* errors = nullptr)
{
    QProcess process;
    process.start(QStringLiteral(CORVANE_VELORIN), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    VelorinRun run;
    run.exitCode = process.exitCode();
    if (errors) *errors = process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    run.lines = int(out.count('\n'));
    run.report = QJsonDocument::fromJson(out).object();
    return run;
}

TEST(VelorinProcess, ToolModesPrintOneReportAndExitByIt)
{
    int argc = 1;
    char name[] = "velorin_process_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    struct Case {
        QStringList arguments;
        QStringList keys;
        int count;
    } cases[] = {
        {{"--check-templates"}, {"count", "failures", "ready"}, 18},
        {{"--check-translations"}, {}, -1},
        // The translation check has priority wherever the options stand.
        {{"--check-templates", "--check-translations"}, {}, -1},
        {{"--image-library", "--check-translations", "--render-ui"}, {}, -1},
    };
    const QJsonObject translations = velorin({"--check-translations"}).report;
    ASSERT_TRUE(translations.contains("ready"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const VelorinRun run = velorin(c.arguments);
        EXPECT_EQ(run.lines, 1);
        EXPECT_EQ(run.exitCode, run.report.value("ready").toBool() ? 0 : 1);
        if (!c.keys.isEmpty()) {
            EXPECT_EQ(run.report.keys(), c.keys);
            EXPECT_EQ(run.report.value("count").toInt(), c.count);
            EXPECT_TRUE(run.report.value("ready").toBool());
        } else {
            EXPECT_EQ(run.report, translations);
        }
    }
    // Options are whole arguments, case-sensitive.
    QTemporaryDir folder;
    const QString picture = folder.filePath("velorin.png");
    const VelorinRun editor = velorin({"--Check-Templates", "--check-templates=1", "--render-ui", picture});
    EXPECT_EQ(editor.exitCode, 0);
    EXPECT_EQ(editor.lines, 0);
    EXPECT_TRUE(QFileInfo::exists(picture));
}

// The stored theme reaches Velorin's window through its filled style sheet: Qt rejects a
// sheet with a placeholder left in it (and says so), so the pictures would show Qt's own
// look instead of the theme. Each theme in each language; with CORVANE_VELORIN_PICTURES
// set (velorin_pictures.sh) the pictures are kept in that folder for a look by eye.
TEST(VelorinProcess, TheStoredThemeIsInstalledAsAWholeStyleSheet)
{
    int argc = 1;
    char name[] = "velorin_process_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString kept = qEnvironmentVariable("CORVANE_VELORIN_PICTURES");
    struct Case {
        const char* theme;
        const char* language;
        bool dark;
    } cases[] = {{"dark", "zh_CN", true}, {"light", "zh_CN", false}, {"dark", "en", true}, {"light", "en", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " " + c.language);
        {
            AppSettings settings;
            settings.setValue(QStringLiteral("ui/theme"), QString::fromLatin1(c.theme));
            settings.setValue(QStringLiteral("ui/language"), QString::fromLatin1(c.language));
        }
        const QString picture =
            QDir(kept.isEmpty() ? folder.path() : kept)
                .filePath(QStringLiteral("velorin-%1-%2.png").arg(QLatin1String(c.language), QLatin1String(c.theme)));
        QByteArray errors;
        EXPECT_EQ(velorin({"--render-ui", picture}, &errors).exitCode, 0);
        EXPECT_FALSE(errors.contains("Could not parse")) << errors.toStdString();
        const QImage image(picture);
        ASSERT_FALSE(image.isNull());
        // The editor keeps its own dark look; the menu bar above it wears the theme.
        const int grey = qGray(image.pixel(2, 2));
        if (c.dark)
            EXPECT_LT(grey, 100) << grey;
        else
            EXPECT_GT(grey, 160) << grey;
    }
    AppSettings settings;
    settings.remove(QStringLiteral("ui/theme"));
    settings.remove(QStringLiteral("ui/language"));
}

}  // namespace
