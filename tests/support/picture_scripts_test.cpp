// The scripts that take pictures for a look by eye say whether they made them: a picture
// program that skips, fails or saves nothing ends the script with a word of why and a
// status that is not 0. Each script runs on a build folder of stand-ins, whose end the
// case chooses, with an xvfb-run that needs no display and a cmake that builds nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <string>
#include <tuple>

#include "tests/support/case_name.h"

namespace {

struct Script {
    const char* path;     // below the source folder
    const char* program;  // below the build folder: what the script runs
    const char* named;    // how the script names it
};

const Script kScripts[] = {
    {"tests/app/update_pictures.sh", "tests/app/app_update_ui_test", "app_update_ui_test"},
    {"tests/app/update_state_pictures.sh", "tests/app/app_window_states_test", "app_window_states_test"},
    {"tests/asset_editor/velorin_pictures.sh", "tests/asset_editor/velorin_process_test", "velorin_process_test"},
    {"tests/app/launcher_ui_pictures.sh", "tests/app/launcher_ui_pictures", "launcher_ui_pictures (zh_CN)"},
    {"tests/app/theme_pictures.sh", "tests/app/theme_pictures", "theme_pictures (zh_CN)"},
    {"tests/assets/editor_screenshots.sh", "tests/assets/asset_editor_screenshots", "asset_editor_screenshots"},
    {"tests/canvas/screenshots.sh", "tests/canvas/canvas_screenshots", "canvas_screenshots"},
};

struct Ending {
    const char* name;  // the stand-in's STANDIN_END
    int status;        // the script's
    const char* says;  // after the program's name, or "" when the pictures were made
};

const Ending kEndings[] = {
    {"skip", 32, " skipped instead of taking them"},
    {"fail", 3, " failed with status 3"},
    {"nothing", 1, " ended well but saved no picture"},
    {"pictures", 0, ""},
};

// Saves its pictures in the folder it is given, as each picture program takes it: by its
// test's variable or as its first argument.
constexpr char kStandIn[] = R"(#!/bin/sh
out=${CORVANE_UPDATE_PICTURES:-${CORVANE_VELORIN_PICTURES:-$1}}
case $STANDIN_END in
  skip) printf '[ RUN      ] Pictures.Take\nx.cpp:12: Skipped\nno display for the seeded skip\n[  SKIPPED ] Pictures.Take (0 ms)\n'
        exit 32 ;;
  fail) echo "seeded failure"; exit 3 ;;
  nothing) exit 0 ;;
  pictures) printf 'png' > "$out/seeded.png"; exit 0 ;;
esac
exit 99
)";

constexpr char kXvfbRun[] = R"(#!/bin/sh
while [ $# -gt 0 ]; do case $1 in -a) shift ;; -s) shift 2 ;; *) break ;; esac; done
exec "$@"
)";

constexpr char kCmake[] = "#!/bin/sh\nexit 0\n";

bool writeProgram(const QString& path, const char* text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class PictureScripts : public testing::TestWithParam<std::tuple<Script, Ending>> {};

TEST_P(PictureScripts, SayWhetherThePicturesWereMade)
{
    const auto& [script, ending] = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString build = root.filePath(QStringLiteral("build"));
    const QString out = root.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(writeProgram(build + QLatin1Char('/') + QString::fromUtf8(script.program), kStandIn));
    ASSERT_TRUE(writeProgram(root.filePath(QStringLiteral("bin/xvfb-run")), kXvfbRun));
    ASSERT_TRUE(writeProgram(root.filePath(QStringLiteral("bin/cmake")), kCmake));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                                   environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("STANDIN_END"), QString::fromUtf8(ending.name));
    environment.insert(QStringLiteral("TMPDIR"), root.path());
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {QStringLiteral(SOURCE_DIR "/") + QString::fromUtf8(script.path), build, out});
    ASSERT_TRUE(run.waitForFinished(60000));
    const std::string said = run.readAll().toStdString();
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(run.exitCode(), ending.status) << said;
    const std::string made = "pictures in " + out.toStdString();
    if (*ending.says) {
        EXPECT_NE(said.find(std::string("the pictures were not made: ") + script.named + ending.says),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find(made), std::string::npos) << said;
    } else {
        EXPECT_NE(said.find(made), std::string::npos) << said;
        EXPECT_TRUE(QFile::exists(out + QStringLiteral("/seeded.png")));
    }
    // A skip says why in the words of the test that skipped.
    if (ending.status == 32) {
        EXPECT_NE(said.find("why: no display for the seeded skip"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Every, PictureScripts,
                         testing::Combine(testing::ValuesIn(kScripts), testing::ValuesIn(kEndings)),
                         [](const testing::TestParamInfo<std::tuple<Script, Ending>>& info) {
                             return caseName(std::get<0>(info.param).path) + "_" +
                                    caseName(std::get<1>(info.param).name);
                         });

}  // namespace
