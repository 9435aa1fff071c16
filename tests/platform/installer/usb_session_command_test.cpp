// The installer stand-in's "--usb-session": the phone's interface drivers are taken off
// while the lease holds and given back when it ends, with the marker file in between.
#include "platform/installer/usb_session_command.h"

#include "platform/ipc/named_event.h"
#include "platform/installer/usb_lease_names.h"
#include "tests/platform/usb/fake_sysfs_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/case_name.h"

namespace fs = std::filesystem;

namespace {

// Its vendor, product and serial match the fake device "1-1" that SetUp builds.
const char kId[] = "USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802E";

// A missing or empty file gives "", which the tests read as nothing written.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct UsbSessionCommandTest : ::testing::Test {
    // A namespace per process keeps these named events apart from other runs. ProgramData is
    // pointed beside the fake tree.
    void SetUp() override
    {
        ::setenv("CORVANE_IPC_NAMESPACE", ("installer-test-" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("ProgramData", (tree.devicesPath() + "/../programdata").c_str(), 1);
        // One phone whose three interfaces are held by usbmux, ipheth and usbfs.
        tree.device("1-1", "05ac", "12a8", "00008030001A2D3E0C00802E", "iPhone");
        tree.interface("1-1:1.0", "00", "usbmux");
        tree.interface("1-1:1.1", "01", "ipheth");
        tree.interface("1-1:1.2", "02", "usbfs");
        drivers = fs::path(tree.devicesPath()) / ".." / "drivers";
        // Empty bind and unbind files for each driver. The session's writes land here and are read
        // back with slurp.
        for (const char* d : {"usbmux", "ipheth", "usbfs"}) {
            std::ofstream(drivers / d / "bind");
            std::ofstream(drivers / d / "unbind");
        }
        command.instanceId = kId;
        command.processId = unsigned(::getpid());
        // The session sets this event once the drivers are off, and the tests wait on it before
        // checking.
        command.readyEvent = "Local\\Corvane.USB.Ready.0123456789abcdef0123456789abcdef";
        // The session works on the fake tree instead of the real sysfs.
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
    // Both events must exist before the session starts. It runs on another thread because it
    // blocks until the owner event is set.
    auto run = std::async(std::launch::async, [&] { return usb_session_run(command); });
    ASSERT_TRUE(ready.waitMs(60'000));

    const std::string marker = usb_lease_marker_path(usb_lease_widen(kId));
    EXPECT_TRUE(fs::exists(marker)) << "the filter is recorded while it stands";
    EXPECT_EQ(slurp(drivers / "usbmux" / "unbind"), "1-1:1.0");
    EXPECT_EQ(slurp(drivers / "ipheth" / "unbind"), "1-1:1.1");
    // The interface held by usbfs is never unbound.
    EXPECT_EQ(slurp(drivers / "usbfs" / "unbind"), "") << "a userspace claim is left alone";
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "") << "nothing given back yet";

    // Setting the owner event ends the lease, and with it the session.
    owner.set();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "1-1:1.0");
    EXPECT_EQ(slurp(drivers / "ipheth" / "bind"), "1-1:1.1");
    EXPECT_FALSE(fs::exists(marker));
}

// A session whose process is killed leaves the drivers off and its marker behind; the
// next session reads the marker and gives those drivers back with its own.
TEST_F(UsbSessionCommandTest, NextSessionGivesBackTheDriversOfAKilledOne)
{
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    // The child leaves through _exit, so no gtest teardown runs in it. SIGKILL then ends it before
    // it can give anything back.
    if (killed == 0) ::_exit(usb_session_run(command));
    ASSERT_TRUE(ready.waitMs(60'000));
    ::kill(killed, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    const std::string marker = usb_lease_marker_path(usb_lease_widen(kId));
    ASSERT_TRUE(fs::exists(marker));
    // What the kernel did with the two unbind writes: the interfaces have no driver now.
    fs::remove(fs::path(tree.devicesPath()) / "1-1:1.0" / "driver");
    fs::remove(fs::path(tree.devicesPath()) / "1-1:1.1" / "driver");

    IpcNamedEvent next;
    // The second session gets a ready event name of its own.
    command.readyEvent = "Local\\Corvane.USB.Ready.fedcba9876543210fedcba9876543210";
    ASSERT_TRUE(next.create(usb_lease_widen(command.readyEvent), nullptr));
    auto run = std::async(std::launch::async, [&] { return usb_session_run(command); });
    ASSERT_TRUE(next.waitMs(60'000));
    EXPECT_TRUE(fs::exists(marker)) << "still recorded while this session holds the phone";
    // While the second session holds the phone, it has not bound the drivers back yet.
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "");
    owner.set();
    EXPECT_EQ(run.get(), 0);
    // The drivers the killed session took off are bound again along with this session's own.
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "1-1:1.0");
    EXPECT_EQ(slurp(drivers / "ipheth" / "bind"), "1-1:1.1");
    EXPECT_FALSE(fs::exists(marker));
}

// A marker line left behind, with the driver folder that should get the interface back.
struct MarkerCase {
    const char* name;
    std::string line;     // {drivers} stands for the bus's driver folder
    const char* boundTo;  // the driver folder that gets the interface back; null none
};

void PrintTo(const MarkerCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeftBehindMarker : public UsbSessionCommandTest, public ::testing::WithParamInterface<MarkerCase> {};

// The marker decides what this elevated program writes where: only an interface of this
// phone that has no driver goes back, and only to a driver of the USB bus.
TEST_P(LeftBehindMarker, GivesBackOnlyWhatBelongsToThePhone)
{
    // After this, 1-1:1.0 is the only interface of this phone without a driver; 1-1:1.1 keeps its
    // own.
    fs::remove(fs::path(tree.devicesPath()) / "1-1:1.0" / "driver");
    // A second phone with another serial. It is the one that has the interface named in the
    // InterfaceOfAnotherPhone line.
    tree.device("2-1", "05ac", "12a8", "OTHERPHONE", "iPhone");
    tree.interface("2-1:1.0", "00");
    // A bind file outside the drivers folder, so that any write that escapes through ".." would
    // show up here.
    fs::create_directories(drivers / ".." / "elsewhere");
    std::ofstream(drivers / ".." / "elsewhere" / "bind");
    const std::string marker = usb_lease_marker_path(usb_lease_widen(kId));
    fs::create_directories(fs::path(marker).parent_path());
    std::string line = GetParam().line;
    const std::string key = "{drivers}";
    // Puts the real drivers path in place of the placeholder. A line without {drivers} would make
    // find return npos, and replace would then throw std::out_of_range.
    line.replace(line.find(key), key.size(), drivers.string());
    std::ofstream(marker) << line << "\n";

    IpcNamedEvent owner, ready;
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    // usb_session_run is called directly here, so the owner event is set first and the session
    // ends as soon as it has started.
    owner.set();
    EXPECT_EQ(usb_session_run(command), 0);
    for (const char* d : {"usbmux", "usbfs", "../elsewhere"}) {
        // A folder counts as bound only if its bind file names either interface. It should be
        // bound only when boundTo names that folder.
        const bool bound = GetParam().boundTo && std::string(GetParam().boundTo) == d;
        EXPECT_EQ(slurp(drivers / d / "bind").find("1-1:1.0") != std::string::npos ||
                      slurp(drivers / d / "bind").find("2-1:1.0") != std::string::npos,
                  bound)
            << d;
    }
    EXPECT_FALSE(fs::exists(marker)) << "the stale marker goes with the session";
}

// Only the first line should bind anything back. A ".." escape, the usbfs folder, the other
// phone's interface and an extra field each leave every bind file untouched.
INSTANTIATE_TEST_SUITE_P(
    Markers, LeftBehindMarker,
    ::testing::Values(MarkerCase{"InterfaceWithoutItsDriver", "1-1:1.0 {drivers}/usbmux", "usbmux"},
                      MarkerCase{"DriverFolderOutsideTheBus", "1-1:1.0 {drivers}/../elsewhere", nullptr},
                      MarkerCase{"UserspaceClaimIsNoDriver", "1-1:1.0 {drivers}/usbfs", nullptr},
                      MarkerCase{"InterfaceOfAnotherPhone", "2-1:1.0 {drivers}/usbmux", nullptr},
                      MarkerCase{"ExtraField", "1-1:1.0 {drivers}/usbmux now", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Exit code 2 for each missing piece, checked one at a time: the ready event, then the owner
// event, then the phone.
TEST_F(UsbSessionCommandTest, MissingPhoneOrEventsEndWithNotFound)
{
    EXPECT_EQ(usb_session_run(command), 2) << "no ready event";
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    EXPECT_EQ(usb_session_run(command), 2) << "no owner event";
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    command.instanceId = "USB\\VID_05AC&PID_12A8\\SOMEBODYELSE";
    // The owner event is created for the unknown id as well, so that only the phone is missing.
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(command.instanceId)), nullptr));
    EXPECT_EQ(usb_session_run(command), 2) << "no such phone";
}

TEST_F(UsbSessionCommandTest, DriverThatCannotBeTakenOffFailsAndGivesTheOthersBack)
{
    // Without an unbind file, ipheth cannot be taken off.
    fs::remove(drivers / "ipheth" / "unbind");
    IpcNamedEvent owner, ready;
    ASSERT_TRUE(owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr));
    ASSERT_TRUE(ready.create(usb_lease_widen(command.readyEvent), nullptr));
    // Exit code 5. usbmux, already taken off by then, is bound back.
    EXPECT_EQ(usb_session_run(command), 5);
    EXPECT_EQ(slurp(drivers / "usbmux" / "bind"), "1-1:1.0");
    // waitMs(0) only polls. The event was never set.
    EXPECT_FALSE(ready.waitMs(0)) << "never reported ready";
}

// The arguments are the instance id, the process id and the ready event name.
struct ArgumentCase {
    std::vector<std::string> arguments;
    bool valid;
};

class UsbSessionArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(UsbSessionArguments, AreCheckedBeforeAnythingHappens)
{
    UsbSessionCommand parsed;
    ASSERT_EQ(usb_session_parse(GetParam().arguments, &parsed), GetParam().valid);
    if (GetParam().valid) {
        // On a valid line, the process id read back as decimal text matches the argument exactly.
        EXPECT_EQ(std::to_string(parsed.processId), GetParam().arguments[1]);
    }
}

// Only a three-argument line with a nonempty id and a process id of plain decimal digits from 1 to
// 4294967295 is accepted. Zero, signs, spaces, hex letters, an empty string and values past 32
// bits are refused.
INSTANTIATE_TEST_SUITE_P(Lines, UsbSessionArguments,
                         ::testing::Values(ArgumentCase{{kId, "1234", "Local\\Corvane.USB.Ready.x"}, true},
                                           ArgumentCase{{kId, "-5", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "12ab", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "0", "Local\\Corvane.USB.Ready.x"}, false},
                                           ArgumentCase{{kId, "1234"}, false}, ArgumentCase{{"", "1234", "r"}, false},
                                           ArgumentCase{{kId, "99999999999999999999999", "r"}, false},
                                           // Cut down to 32 bits it would be process 1.
                                           ArgumentCase{{kId, "4294967297", "r"}, false},
                                           ArgumentCase{{kId, "4294967295", "r"}, true},
                                           ArgumentCase{{kId, " 1234", "r"}, false},
                                           ArgumentCase{{kId, "+1234", "r"}, false},
                                           ArgumentCase{{kId, "", "r"}, false}),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                             std::string text;
                             for (const std::string& argument : info.param.arguments)
                                 text += (argument == kId ? std::string("id") : argument) + " ";
                             return numberedCaseName(info.index, text);
                         });

}  // namespace
