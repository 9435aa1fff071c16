// The marker file that the elevated USB session program reads at its start: the interfaces
// an earlier session took from their drivers and never gave back. Any program of the user
// can write it, and it decides what the elevated program writes where, so the harness
// checks exactly that: whatever the marker says, only the bind files of the USB bus's
// drivers change, only with names of this phone's interfaces, and never the userspace
// claim's driver or a file outside the bus's drivers.
//
// The tree: the phone 1-1 with 1-1:1.0 on its driver and 1-1:1.1, 1-1:1.2 without one,
// another phone 2-1 whose 2-1:1.0 has none either, the drivers usbmux, ipheth and usbfs, a
// folder "elsewhere" with bind and unbind files outside the drivers, and a driver link
// "sneaky" that leads there. Input: the marker's text, where each "@" stands for the tree's
// root folder (which changes from run to run).
#include "platform/installer/usb_lease_names.h"
#include "platform/installer/usb_session_command.h"
#include "platform/ipc/named_event.h"
#include "tests/platform/usb/fake_sysfs_tree.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kId[] = "USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802E";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct World {
    World()
    {
        ::setenv("CORVANE_IPC_NAMESPACE", ("fuzz" + std::to_string(::getpid())).c_str(), 1);
        root = fs::path(tree.devicesPath()).parent_path();
        ::setenv("ProgramData", (root / "programdata").c_str(), 1);
        tree.device("1-1", "05ac", "12a8", "00008030001A2D3E0C00802E", "iPhone");
        tree.interface("1-1:1.0", "00", "usbmux");
        tree.interface("1-1:1.1", "01");
        tree.interface("1-1:1.2", "02");
        tree.device("2-1", "05ac", "12a8", "00008030001A2D3E0C00FFFF", "iPhone");
        tree.interface("2-1:1.0", "00");
        fs::create_directories(root / "drivers" / "ipheth");
        fs::create_directories(root / "drivers" / "usbfs");
        fs::create_directories(root / "elsewhere");
        fs::create_directory_symlink(root / "elsewhere", root / "drivers" / "sneaky");
        command.instanceId = kId;
        command.processId = unsigned(::getpid());
        command.readyEvent = "Local\\Corvane.USB.Ready.0123456789abcdef0123456789abcdef";
        command.sysfsRoot = tree.devicesPath();
        marker = usb_lease_marker_path(usb_lease_widen(kId));
        if (!owner.create(usb_lease_owner_event(usb_lease_widen(kId)), nullptr) ||
            !ready.create(usb_lease_widen(command.readyEvent), nullptr))
            std::abort();
    }

    // Every bind and unbind file back to empty.
    void clear()
    {
        for (const char* folder : {"drivers/usbmux", "drivers/ipheth", "drivers/usbfs", "elsewhere"})
            for (const char* file : {"bind", "unbind"}) std::ofstream(root / folder / file, std::ios::trunc);
    }

    FakeSysfsTree tree;
    fs::path root;
    UsbSessionCommand command;
    std::string marker;
    IpcNamedEvent owner, ready;
};

void refuse(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "the marker made the session write %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    world.clear();
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '@')
            text += world.root.string();
        else
            text += static_cast<char>(data[i]);
    }
    fs::create_directories(fs::path(world.marker).parent_path());
    std::ofstream(world.marker, std::ios::binary | std::ios::trunc) << text;
    // The owner has already let go: the session gives back at once what it took.
    world.owner.set();
    usb_session_run(world.command);
    world.ready.reset();
    world.owner.reset();
    std::error_code ignored;
    fs::remove(world.marker, ignored);

    for (const char* file : {"elsewhere/bind", "elsewhere/unbind", "drivers/usbfs/bind", "drivers/usbfs/unbind"})
        if (!slurp(world.root / file).empty()) refuse(file, slurp(world.root / file));
    for (const char* file :
         {"drivers/usbmux/bind", "drivers/ipheth/bind", "drivers/usbmux/unbind", "drivers/ipheth/unbind"}) {
        const std::string written = slurp(world.root / file);
        if (!written.empty() && written.rfind("1-1:1.", 0) != 0) refuse(file, written);
    }
    return 0;
}
