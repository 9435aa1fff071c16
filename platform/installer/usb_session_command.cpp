#include "platform/installer/usb_session_command.h"

#include "platform/ipc/named_event.h"
#include "platform/process/process_info.h"
#include "platform/usb/usb_device_tree.h"
#include "platform/installer/usb_lease_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitGiveBackFailed = 1;
constexpr int kExitNotFound = 2;
constexpr int kExitDetachFailed = 5;
constexpr uint32_t kOwnerWaitMs = 250;

struct Detached {
    std::string interfaceName;  // sysfs name, "1-1:1.0"
    std::string driverFolder;   // the driver's folder that holds bind and unbind
};

bool equal_ignoring_case(const std::wstring& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = wchar_t(static_cast<unsigned char>(b[i]));
        if (x >= L'a' && x <= L'z') x = wchar_t(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = wchar_t(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

std::string driver_folder(const std::string& node)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink((node + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    std::string link(target);
    if (!link.empty() && link[0] == '/') return link;
    return node + "/" + link;
}

bool make_folders(const std::string& file)
{
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool give_back(const std::vector<Detached>& detached)
{
    bool ok = true;
    for (const Detached& d : detached) ok = write_text(d.driverFolder + "/bind", d.interfaceName) && ok;
    return ok;
}

}  // namespace

bool usb_session_parse(const std::vector<std::string>& arguments, UsbSessionCommand* command)
{
    if (arguments.size() != 3 || arguments[0].empty() || arguments[2].empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long pid = std::strtoul(arguments[1].c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || arguments[1].empty() || arguments[1][0] == '-' || pid == 0) return false;
    command->instanceId = arguments[0];
    command->processId = pid;
    command->readyEvent = arguments[2];
    const char* root = std::getenv("CORVANE_USB_SYSFS_ROOT");
    command->sysfsRoot = root && *root ? root : usb_default_sysfs_root();
    return true;
}

int usb_session_run(const UsbSessionCommand& command)
{
    const std::u16string instanceId = usb_lease_widen(command.instanceId);
    IpcNamedEvent ready, owner;
    uint32_t error = 0;
    if (!ready.openExisting(usb_lease_widen(command.readyEvent), &error)) return kExitNotFound;
    if (!owner.openExisting(usb_lease_owner_event(instanceId), &error)) return kExitNotFound;

    const UsbDeviceScan scan = usb_scan_devices(command.sysfsRoot, true);
    const UsbDeviceNode* phone = nullptr;
    for (const UsbDeviceNode& node : scan.nodes)
        if (node.instanceId.find(L"&MI_") == std::wstring::npos &&
            equal_ignoring_case(node.instanceId, command.instanceId))
            phone = &node;
    if (!phone) return kExitNotFound;

    // Every interface a kernel driver holds is taken from it; one that a userspace
    // program holds through usbfs is somebody else's claim and stays.
    std::vector<Detached> detached;
    for (const UsbDeviceNode& node : scan.nodes) {
        if (node.parentName != phone->sysfsName || node.instanceId.find(L"&MI_") == std::wstring::npos) continue;
        const std::string folder = command.sysfsRoot + "/" + node.sysfsName;
        const std::string driver = driver_folder(folder);
        if (driver.empty() || (driver.size() >= 6 && driver.compare(driver.size() - 6, 6, "/usbfs") == 0)) continue;
        if (!write_text(driver + "/unbind", node.sysfsName)) {
            give_back(detached);
            return kExitDetachFailed;
        }
        detached.push_back({node.sysfsName, driver});
    }

    const std::string marker = usb_lease_marker_path(instanceId);
    if (!detached.empty()) {
        std::string list;
        for (const Detached& d : detached) list += d.interfaceName + " " + d.driverFolder + "\n";
        if (!make_folders(marker)) {
            give_back(detached);
            return kExitDetachFailed;
        }
        if (FILE* f = std::fopen(marker.c_str(), "w")) {
            std::fputs(list.c_str(), f);
            std::fclose(f);
        }
    }
    ready.set();

    for (;;) {
        if (owner.waitMs(kOwnerWaitMs)) break;
        if (process_query(uint32_t(command.processId)).presence != ProcessPresence::Running) break;
    }

    if (!give_back(detached)) return kExitGiveBackFailed;
    if (!detached.empty()) ::unlink(marker.c_str());
    return kExitOk;
}
