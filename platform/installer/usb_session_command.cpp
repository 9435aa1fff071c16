#include "platform/installer/usb_session_command.h"

#include "platform/ipc/named_event.h"
#include "platform/process/process_info.h"
#include "platform/usb/usb_device_tree.h"
#include "platform/installer/usb_lease_names.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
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

// The real folder of a path, empty when it does not resolve.
std::string real_folder(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// What a session that did not end its own way (its process was killed) left in the
// marker: the interfaces it took from their drivers. Only entries that still need their
// driver are kept, and only those naming an interface of this phone and a driver of the
// USB bus: the file decides what this elevated program writes where.
std::vector<Detached> left_behind(const std::string& marker, const UsbDeviceScan& scan, const UsbDeviceNode& phone,
                                  const std::string& sysfsRoot)
{
    std::vector<Detached> out;
    std::ifstream in(marker);
    if (!in) return out;
    const std::string drivers = real_folder(sysfsRoot + "/../drivers");
    if (drivers.empty()) return out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Detached d;
        std::string rest;
        if (!(fields >> d.interfaceName >> d.driverFolder) || (fields >> rest)) continue;
        bool mine = false;
        for (const UsbDeviceNode& node : scan.nodes)
            mine = mine || (node.parentName == phone.sysfsName && node.sysfsName == d.interfaceName &&
                            node.instanceId.find(L"&MI_") != std::wstring::npos);
        const std::string driver = real_folder(d.driverFolder);
        const size_t slash = driver.rfind('/');
        if (!mine || slash == std::string::npos || driver.substr(0, slash) != drivers ||
            driver.substr(slash + 1) == "usbfs")
            continue;
        // An interface that has a driver again (the phone was plugged in anew) needs none.
        if (!driver_folder(sysfsRoot + "/" + d.interfaceName).empty()) continue;
        out.push_back(d);
    }
    return out;
}

// Replaces the marker as a whole, so that a reader never sees half a list.
bool write_marker(const std::string& marker, const std::vector<Detached>& list)
{
    if (!make_folders(marker)) return false;
    std::string text;
    for (const Detached& d : list) text += d.interfaceName + " " + d.driverFolder + "\n";
    const std::string temporary = marker + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), marker.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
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
    // Decimal digits only, of a value a process id can have: the session follows the
    // process it names until it ends, and a larger value would name another process once
    // cut down to an id.
    const std::string& number = arguments[1];
    uint32_t pid = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    if (error != std::errc() || end != number.data() + number.size() || pid == 0) return false;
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

    // A marker that is still there lists drivers that an earlier session took and never
    // gave back; this session gives them back with its own.
    const std::string marker = usb_lease_marker_path(instanceId);
    std::vector<Detached> detached = left_behind(marker, scan, *phone, command.sysfsRoot);

    // Every interface a kernel driver holds is taken from it; one that a userspace
    // program holds through usbfs is somebody else's claim and stays.
    std::vector<Detached> planned;
    for (const UsbDeviceNode& node : scan.nodes) {
        if (node.parentName != phone->sysfsName || node.instanceId.find(L"&MI_") == std::wstring::npos) continue;
        const std::string folder = command.sysfsRoot + "/" + node.sysfsName;
        const std::string driver = driver_folder(folder);
        if (driver.empty() || (driver.size() >= 6 && driver.compare(driver.size() - 6, 6, "/usbfs") == 0)) continue;
        planned.push_back({node.sysfsName, driver});
    }

    auto undo = [&] {
        if (give_back(detached)) ::unlink(marker.c_str());
    };
    // The marker is written before the first driver goes, so that a session killed at
    // any point leaves a record of every driver it may have taken.
    if (!detached.empty() || !planned.empty()) {
        std::vector<Detached> all = detached;
        all.insert(all.end(), planned.begin(), planned.end());
        if (!write_marker(marker, all)) {
            undo();
            return kExitDetachFailed;
        }
    }
    for (const Detached& d : planned) {
        if (!write_text(d.driverFolder + "/unbind", d.interfaceName)) {
            undo();
            return kExitDetachFailed;
        }
        detached.push_back(d);
    }
    ready.set();

    for (;;) {
        if (owner.waitMs(kOwnerWaitMs)) break;
        if (process_query(uint32_t(command.processId)).presence != ProcessPresence::Running) break;
    }

    if (!give_back(detached)) return kExitGiveBackFailed;
    ::unlink(marker.c_str());  // also a marker whose drivers came back without us
    return kExitOk;
}
