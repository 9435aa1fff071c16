// The component installer stand-in as a process, judged by the launcher's own
// registration check.
#include "app/camera_registration_check.h"

#include "platform/registry/registry_store.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the installer given at build time by CORVANE_INSTALLER and returns its exit code. It
// returns -1 when the installer has not finished within two minutes and is killed, and -2 when it
// ends abnormally, such as by a crash, so neither is mistaken for an exit code the tests expect.
int runInstaller(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(CORVANE_INSTALLER));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForFinished(120000)) {
        process.kill();
        // The second wait lets the killed process end before QProcess is destroyed.
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

class Installer : public testing::Test {
protected:
    void SetUp() override
    {
        // Without qemu-i386 on the PATH the 32-bit registration this fixture checks cannot run, so
        // the test is skipped.
        if (QStandardPaths::findExecutable("qemu-i386").isEmpty())
            GTEST_SKIP() << "qemu-user runs the 32-bit registration";
        // Clearing the LocalMachine SOFTWARE tree before and after each test keeps one test's
        // registrations out of the next; the ASSERT_FALSE at each test's start relies on it.
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
    }
    void TearDown() override { registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE"); }
};

TEST_F(Installer, InstallRegistersBothBuildsAndRenameRegistersAgain)
{
    ASSERT_FALSE(canvasCameraRegistered());
    EXPECT_EQ(runInstaller({"--install", "--language", "en"}), 0);
    EXPECT_TRUE(canvasCameraRegistered());

    // A non-ASCII name with a space, under the other language, must be stored as the same UTF-16
    // text, and the camera must stay registered after the rename.
    EXPECT_EQ(runInstaller({"--rename-camera", QString::fromUtf8("直播 Cam"), "--language", "zh_CN"}), 0);
    std::u16string name;
    ASSERT_TRUE(registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &name));
    EXPECT_EQ(name, u"直播 Cam");
    EXPECT_TRUE(canvasCameraRegistered());

    // The installer logs to setup.log in the folder named by CORVANE_MACHINE_CONFIG_DIR, and both
    // camera builds must appear there.
    QFile log(qEnvironmentVariable("CORVANE_MACHINE_CONFIG_DIR") + "/setup.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    EXPECT_TRUE(lines.contains("CorvaneCamera64")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("CorvaneCamera32")) << lines.toStdString();
}

TEST_F(Installer, BadArgumentsAreRefused)
{
    // 87 is the code these tests expect for refused arguments: none at all, a rename without a
    // name, or with an empty one.
    EXPECT_EQ(runInstaller({}), 87);
    EXPECT_EQ(runInstaller({"--rename-camera"}), 87);
    EXPECT_EQ(runInstaller({"--rename-camera", ""}), 87);
    // A library path that does not exist gets 1 instead, which tells a failed registration apart
    // from a refused command line.
    EXPECT_EQ(runInstaller({"--register-library", "/nonexistent/library.so"}), 1);
    // The USB input's command lives in the same program; a session it cannot parse is refused.
    EXPECT_EQ(runInstaller({"--usb-session"}), 87);
    EXPECT_EQ(runInstaller({"--usb-session", "USB\\VID_05AC&PID_12A8\\X", "not-a-pid", "ready"}), 87);
    EXPECT_FALSE(canvasCameraRegistered());
}

struct RefusedCase {
    const char* name;
    QStringList arguments;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Unlike Installer, this fixture does not skip without qemu-i386, since each case is refused
// before anything is registered.
class InstallerRefusesName : public testing::TestWithParam<RefusedCase> {
protected:
    void SetUp() override { registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE"); }
    void TearDown() override { registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE"); }
};

// Nothing is stored and nothing registered: the refusal comes before any change.
TEST_P(InstallerRefusesName, WithCode87AndStoresNothing)
{
    EXPECT_EQ(runInstaller(GetParam().arguments), 87);
    std::u16string name;
    // A successful read would mean the refused name was stored anyway; the streamed text shows
    // what was found.
    EXPECT_FALSE(
        registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &name).ok())
        << QString::fromStdU16String(name).toStdString();
    EXPECT_FALSE(canvasCameraRegistered());
    // The refused name is in the setup log, quoted: no raw control byte splits its lines.
    QFile log(qEnvironmentVariable("CORVANE_MACHINE_CONFIG_DIR") + "/setup.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // Each line must hold no byte from 0x00 to 0x1F and no 0x7F; where char is signed, UTF-8 bytes
    // above 0x7F read as negative and pass the c >= 0 test.
    for (const QByteArray& line : lines.split('\n'))
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }))
            << line.toStdString();
}

// Each case breaks one rule: an option in place of the name, a tab, an escape sequence, a leading
// space, 65 characters, or the language fr. The last argument names each instance after its name
// field, such as Names/InstallerRefusesName.WithCode87AndStoresNothing/Tab.
INSTANTIATE_TEST_SUITE_P(
    Names, InstallerRefusesName,
    testing::Values(RefusedCase{"OptionInPlaceOfName", {"--rename-camera", "--language", "en"}},
                    RefusedCase{"Tab", {"--rename-camera", "a\tb", "--language", "en"}},
                    RefusedCase{"Escape", {"--rename-camera", "a\x1b[31mb", "--language", "zh_CN"}},
                    RefusedCase{"LeadingSpace", {"--rename-camera", " cam", "--language", "en"}},
                    RefusedCase{"TooLong", {"--rename-camera", QString(65, u'x'), "--language", "en"}},
                    RefusedCase{"UnknownLanguage", {"--rename-camera", "cam", "--language", "fr"}}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(InstallerPlacement, SitsBesideTheLauncherWhereItsCallersLookForIt)
{
    const QFileInfo installer(QStringLiteral(CORVANE_INSTALLER));
    EXPECT_EQ(installer.fileName(), "Oskavel");
    // The installer must sit in the same folder as the launcher; both paths come from build-time
    // definitions.
    EXPECT_EQ(installer.absolutePath(), QFileInfo(QStringLiteral(CORVANE_LAUNCHER)).absolutePath());
}

}  // namespace
