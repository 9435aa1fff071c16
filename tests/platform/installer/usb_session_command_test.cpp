// The installer stand-in's "--usb-session": the phone's interface drivers are taken off
// while the lease holds and given back when it ends, with the marker file in between.
#include "platform/installer/usb_session_command.h"

#include "platform/ipc/named_event.h"
#include "platform/installer/usb_lease_names.h"
#include "tests/platform/usb/fake_sysfs_tree.h"

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>
#include "tests/support/case_name.h"

namespace fs = std::filesystem;

namespace {

const char kId[] = "USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802E";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct UsbSessionCommandTest : ::testing::Test {
    void SetUp() override
    {
        ::setenv("CORVANE_IPC_NAMESPACE", ("installer-test-" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("ProgramData", (tree.devicesPath() + "/../programdata").c_str(), 1);
        tree.device("1-1", "05ac", "12a8", "00008030001A2D3E0C00802E", "iPhone");
        tree.interface("1-1:1.0", "00", "usbmux");
        tree.interface("1-1:1.1", "01", "ipheth");
        tree.interface("1-1:1.2", "02", "usbfs");
        drivers = fs::path(tree.devicesPath()) / ".." / "drivers";
        for (const char* d : {"usbmux", "ipheth", "usbfs"}) {
            std::ofstream(drivers / d / "bind");
            std::ofstream(drivers / d / "unbind");
        }
        command.instanceId = kId;
        command.processId = unsigned(::getpid());
        command.readyEvent = "Local\\Corvane.USB.Ready.0123456789abcdef0123456789abcdef";
        command.sysfsRoot = tree.devicesPath();
    }

    FakeSysfsTree tree;
    fs::path drivers;
    UsbSessionCommand command;
};

TEST_F(UsbSessionCommandTest, TakesTheKernelDriversOffAndGivesThemBack)
{
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    auto run = std::async(std::launch::async, [&] { return usb_session_run(command); });
    ASSERT_TRUE(ready.waitMs(60'000));

    const std::string marker = usb_lease_marker_path(usb_lease_widen(kId));
    EXPECT_TRUE(fs::exists(marker)) << "the filter is recorded while it stands";
    EXPECT_EQ(slurp(drivers / "usbmux" / "unbind"), "1-1:1.0");
    EXPECT_EQ(slurp(drivers / "ipheth" / "unbind"), "1-1:1.1");
    EXPECT_EQ(slurp(drivers / "usbfs" / "unbind"), "") << "a userspace claim is left alone";
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "") << "nothing given back yet";

    owner.set();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "1-1:1.0");
    EXPECT_EQ(slurp(drivers / "ipheth" / "bind"), "1-1:1.1");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UsbSessionCommandTest, MissingPhoneOrEventsEndWithNotFound)
{
    EXPECT_EQ(usb_session_run(command), 2) << "no ready event";
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    EXPECT_EQ(usb_session_run(command), 2) << "no owner event";
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    command.instanceId = "USB\\VID_05AC&PID_12A8\\SOMEBODYELSE";
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(command.instanceId)), nullptr));
    EXPECT_EQ(usb_session_run(command), 2) << "no such phone";
}

TEST_F(UsbSessionCommandTest, DriverThatCannotBeTakenOffFailsAndGivesTheOthersBack)
{
    fs::remove(drivers / "ipheth" / "unbind");
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    EXPECT_EQ(usb_session_run(command), 5);
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "1-1:1.0");
    EXPECT_FALSE(ready.waitMs(0)) << "never reported ready";
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    bool valid;
};

class UsbSessionArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(UsbSessionArguments, AreCheckedBeforeAnythingHappens)
{
    UsbSessionCommand parsed;
    EXPECT_EQ(usb_session_parse(GetParam().arguments, &parsed), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Lines, UsbSessionArguments,
                         ::testing::Values(ArgumentCase{{kId, "1234", "Local\\Corvane.USB.Ready.x"}, true},
                                           ArgumentCase{{kId, "-5", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "12ab", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "0", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "1234"}, false}, ArgumentCase{{"", "1234", "r"}, false},
                                           ArgumentCase{{kId, "99999999999999999999999", "r"}, false}),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                             std::string text;
                             for (const std::string& argument : info.param.arguments)
                                 text += (argument == kId ? std::string("id") : argument) + " ";
                             return numberedCaseName(info.index, text);
                         });

}  // namespace
