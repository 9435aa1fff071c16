// The driver lease against a scripted component installer: exclusivity per phone, the
// installer's command line, its exit codes, cancelling, and a release that cannot hang.
#include "sources/usb/usb_driver_lease.h"

#include "platform/installer/usb_lease_names.h"
#include "tests/support/ipc_namespace_objects.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The last segment is the lowercase serial; the LeaseNames test shows that the owner event uses it
// uppercased.
const wchar_t kInstanceId[] = L"USB\\VID_05AC&PID_12A8\\00008030001a2d3e0c00802e";

PhoneDevice phone(bool libusbFilter = false)
{
    PhoneDevice p;
    p.instanceId = kInstanceId;
    p.serial = L"00008030001a2d3e0c00802e";
    // libusbFilter marks a phone that already carries a filter; with no marker file, acquire then
    // runs no installer.
    p.libusbFilter = libusbFilter;
    return p;
}

class LeaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A per-process folder and IPC namespace keep test processes that run in parallel from
        // sharing lease files or names.
        folder = fs::temp_directory_path() / ("corvane-lease-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        ::setenv("ProgramData", folder.c_str(), 1);
        ::setenv("CORVANE_IPC_NAMESPACE", ("lease-test-" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("CORVANE_TEST_INSTALLER_LOG", (folder / "arguments").c_str(), 1);
        ::unsetenv("CORVANE_TEST_INSTALLER_MARKER");
        // Default script: the installer signals ready and exits with 0 at release; a test
        // overrides it with script() before acquiring.
        script("ready:0");
        options.installer = SCRIPTED_INSTALLER;
        // The long release wait applies to every test except the hang test, which lowers it to 50
        // ms.
        options.releaseWaitMs = 20'000;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Removal errors are ignored, so a failed cleanup does not fail the test.
        fs::remove_all(folder, ignored);
        // The claim on a phone's name stays behind its last holder by design.
        ipc_remove_namespace_objects();
    }
    void script(const char* mode) { ::setenv("CORVANE_TEST_INSTALLER", mode, 1); }
    // Reads the lines the scripted installer wrote to its log file; the result is empty when no
    // installer ran, because the file is then missing.
    std::vector<std::string> arguments()
    {
        std::vector<std::string> lines;
        std::ifstream in(folder / "arguments");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string marker()
    {
        // This is the same instance id as kInstanceId, passed as a narrow string and widened for
        // the lease-name helpers.
        return usb_lease_marker_path(usb_lease_widen("USB\\VID_05AC&PID_12A8\\00008030001a2d3e0c00802e"));
    }

    fs::path folder;
    UsbDriverLease::Options options;
};

TEST(LeaseNames, OwnerEventAndMarkerFileOfAPhone)
{
    const std::u16string id = usb_lease_widen("USB\\VID_05AC&PID_12A8\\00008030001a2d3e0c00802e");
    // The owner event is global and names the phone only by its uppercased serial.
    EXPECT_EQ(usb_lease_owner_event(id), u"Global\\Corvane.USB.00008030001A2D3E0C00802E");
    ::setenv("ProgramData", "/pd", 1);
    EXPECT_EQ(usb_lease_marker_path(id),
              "/pd/CorvaneLauncher/USB_VID_05AC_PID_12A8_00008030001A2D3E0C00802E.filter-owned");
    // An id with no backslash is its own serial.
    EXPECT_EQ(usb_lease_serial(u"NOBACKSLASH"), u"NOBACKSLASH");
    const std::u16string ready = usb_lease_new_ready_event();
    // A ready event name is a fixed prefix plus 32 characters, and two calls give different names.
    ASSERT_EQ(ready.size(), std::u16string(u"Local\\Corvane.USB.Ready.").size() + 32);
    EXPECT_NE(ready, usb_lease_new_ready_event());
}

TEST_F(LeaseTest, InstallerReadyGivesTheLeaseAndReleaseEndsIt)
{
    UsbDriverLease lease(options);
    QString error;
    // {} passes no cancel check to acquire.
    ASSERT_TRUE(lease.acquire(phone(), error, {})) << error.toStdString();
    EXPECT_TRUE(lease.active());
    const std::vector<std::string> args = arguments();
    // There are four arguments: the session switch, the instance id, this process id and a fresh
    // ready event name.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--usb-session");
    EXPECT_EQ(args[1], "USB\\VID_05AC&PID_12A8\\00008030001a2d3e0c00802e");
    EXPECT_EQ(args[2], std::to_string(::getpid()));
    EXPECT_EQ(args[3].rfind("Local\\Corvane.USB.Ready.", 0), 0u);
    EXPECT_TRUE(lease.release(error));
    EXPECT_FALSE(lease.holdsOwnerEvent());
}

TEST_F(LeaseTest, SecondLeaseOnThePhoneIsBusyUntilTheFirstIsReleased)
{
    UsbDriverLease first(options), second(options);
    QString error;
    ASSERT_TRUE(first.acquire(phone(), error, {}));
    EXPECT_FALSE(second.acquire(phone(), error, {}));
    // The busy text comes back while the first lease holds the phone's owner event.
    EXPECT_EQ(error, QStringLiteral("这部 iPhone 正在被另一个 Corvane 会话使用或释放，请稍后重试。"));
    QString ignored;
    EXPECT_TRUE(first.release(ignored));
    error.clear();
    // Releasing the first lease frees the owner event, so the same phone can be leased again.
    EXPECT_TRUE(second.acquire(phone(), error, {})) << error.toStdString();
}

TEST_F(LeaseTest, ForeignFilterWithoutMarkerIsUsedWithoutTheInstaller)
{
    UsbDriverLease lease(options);
    QString error;
    ASSERT_TRUE(lease.acquire(phone(true), error, {}));
    // active() stays false when no installer ran, yet acquire and release both succeed.
    EXPECT_FALSE(lease.active());
    EXPECT_TRUE(arguments().empty()) << "no installer ran";
    EXPECT_TRUE(lease.release(error));
}

TEST_F(LeaseTest, LeftOverMarkerStartsTheInstallerAsUsual)
{
    // A marker left by an earlier run makes acquire start the installer even for a filtered phone.
    fs::create_directories(fs::path(marker()).parent_path());
    std::ofstream(marker()) << "left over\n";
    UsbDriverLease lease(options);
    QString error;
    ASSERT_TRUE(lease.acquire(phone(true), error, {}));
    EXPECT_TRUE(lease.active());
    EXPECT_EQ(arguments().size(), 4u);
}

// One installer scenario: its script, whether the marker variable is set, and what acquire and
// release return, with their texts; an empty text means none.
struct ExitCase {
    const char* name;
    const char* script;
    bool marker;
    bool acquired;
    const char* acquireError;
    bool released;
    const char* releaseError;
};

// Lets gtest print a case by its name only.
void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallerExit : public LeaseTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(InstallerExit, IsReportedAsThePartsSay)
{
    const ExitCase& c = GetParam();
    script(c.script);
    // The marker variable is set only for the cases that list marker as true.
    if (c.marker) ::setenv("CORVANE_TEST_INSTALLER_MARKER", "1", 1);
    UsbDriverLease lease(options);
    QString error;
    EXPECT_EQ(lease.acquire(phone(), error, {}), c.acquired);
    EXPECT_EQ(error.toStdString(), c.acquireError);
    // Release is checked only when acquire was expected to succeed.
    if (c.acquired) {
        QString releaseError;
        EXPECT_EQ(lease.release(releaseError), c.released);
        EXPECT_EQ(releaseError.toStdString(), c.releaseError);
    }
}

// "exit:N" ends the installer with N before it is ready; "ready:N" signals ready and ends with N
// at release. The code shows in parentheses in the texts, except 3010, which has a text of its
// own.
INSTANTIATE_TEST_SUITE_P(Codes, InstallerExit,
                         ::testing::Values(ExitCase{"ExitFiveBeforeReadyWithoutMarker", "exit:5", false, false,
                                                    "USB 临时访问未就绪 (5)。请查看组件日志。", true, ""},
                                           ExitCase{"ReleaseNeedsARestart", "ready:3010", false, true, "", false,
                                                    "USB 临时过滤器已移除，需要重启电脑才能完成释放。"},
                                           ExitCase{"ReleaseFails", "ready:7", true, true, "", false,
                                                    "USB 临时过滤器未能移除 (7)，请从组件菜单修复后再使用伴侣。"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeaseTest, EarlyFailureWithAMarkerLeftReportsBothMessages)
{
    // An installer that fails before it is ready, after an earlier run left its marker:
    // the phone may still carry a filter, so the release reports it too.
    script("exit:4");
    fs::create_directories(fs::path(marker()).parent_path());
    std::ofstream(marker()) << "left over\n";
    UsbDriverLease lease(options);
    QString error;
    // acquire returns both texts joined by one space, each carrying exit code 4.
    EXPECT_FALSE(lease.acquire(phone(), error, {}));
    EXPECT_EQ(error.toStdString(),
              "USB 临时访问未就绪 (4)。请查看组件日志。 "
              "USB 临时过滤器未能移除 (4)，请从组件菜单修复后再使用伴侣。");
}

TEST_F(LeaseTest, CancelWhileWaitingTellsTheInstallerAndLeavesNoText)
{
    script("quiet:0");
    UsbDriverLease lease(options);
    QString error = QStringLiteral("stale");
    int asked = 0;
    // The cancel check returns true on its third call (asked goes 1, 2, 3), so acquire gives up
    // while the quiet installer has not signalled ready.
    EXPECT_FALSE(lease.acquire(phone(), error, [&] { return ++asked > 2; }));
    // A cancelled acquire clears error; the stale text does not survive.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(lease.holdsOwnerEvent());
}

TEST_F(LeaseTest, MissingInstallerCannotPrepareTheAccess)
{
    // An installer path that does not exist makes acquire fail and leaves the phone free.
    options.installer = (folder / "no-such-installer").string();
    UsbDriverLease lease(options);
    QString error;
    EXPECT_FALSE(lease.acquire(phone(), error, {}));
    EXPECT_EQ(error.toStdString(), "无法准备 USB 临时访问 (2)，请使用完整安装包。");
    EXPECT_FALSE(lease.holdsOwnerEvent()) << "the phone is free again";
}

TEST_F(LeaseTest, ReleaseDoesNotHangOnAnInstallerThatNeverEnds)
{
    script("hang");
    // A 50 ms wait against an installer that never exits makes release give up with a coded text,
    // yet it still drops the owner event.
    options.releaseWaitMs = 50;
    UsbDriverLease lease(options);
    QString error;
    ASSERT_TRUE(lease.acquire(phone(), error, {}));
    EXPECT_FALSE(lease.release(error));
    EXPECT_EQ(error.toStdString(), "USB 临时过滤器未能移除 (1460)，请从组件菜单修复后再使用伴侣。");
    EXPECT_FALSE(lease.holdsOwnerEvent());
}

}  // namespace
