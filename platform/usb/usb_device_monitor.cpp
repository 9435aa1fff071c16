/*
 * Reports USB devices as they come and go by comparing successive scans of the sysfs device
 * folder. start takes a baseline scan, opens an eventfd for waking and, when the kernel allows it,
 * a netlink uevent socket, then starts a thread that runs rescan after each uevent or after each
 * second without one. stop signals the eventfd, joins the thread and closes both descriptors.
 */
#include "platform/usb/usb_device_monitor.h"

#include "platform/usb/usb_device_tree.h"

#include <cerrno>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The device class of USB devices in the desktop's interface links.
constexpr char kUsbDeviceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr int kRescanIntervalMs = 1000;

}  // namespace

UsbDeviceMonitor::UsbDeviceMonitor(std::string sysfsRoot)
    : root_(sysfsRoot.empty() ? std::string(usb_default_sysfs_root()) : std::move(sysfsRoot))
{}

UsbDeviceMonitor::~UsbDeviceMonitor()
{
    stop();
}

std::string UsbDeviceMonitor::linkOf(const std::wstring& instanceId)
{
    std::string link = "\\\\?\\";
    // Backslashes become '#' and characters outside ASCII become '?', so USB\VID_05AC&PID_12A8\ABC
    // becomes \\?\USB#VID_05AC&PID_12A8#ABC# followed by the class.
    for (wchar_t c : instanceId) link.push_back(c == L'\\' ? '#' : (c < 0x80 ? char(c) : '?'));
    return link + "#" + kUsbDeviceClass;
}

int UsbDeviceMonitor::start(Callback callback)
{
    stop();
    callback_ = std::move(callback);
    known_.clear();
    for (const UsbDeviceNode& node : usb_scan_devices(root_, true).nodes)
        if (node.instanceId.find(L"&MI_") == std::wstring::npos) known_[linkOf(node.instanceId)] = true;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return errno;
    // Kernel uevents only speed the reports up; without them (a sandbox may refuse the
    // socket) the periodic rescan still tells every change.
    uevents_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (uevents_ >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        if (::bind(uevents_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(uevents_);
            uevents_ = -1;
        }
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        ::close(wake_);
        wake_ = -1;
        return e.code().value();
    }
    return 0;
}

void UsbDeviceMonitor::stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (uevents_ >= 0) ::close(uevents_);
    if (wake_ >= 0) ::close(wake_);
    uevents_ = wake_ = -1;
}

void UsbDeviceMonitor::run()
{
    for (;;) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {uevents_, POLLIN, 0}};
        const int n = ::poll(fds, uevents_ >= 0 ? 2 : 1, kRescanIntervalMs);
        // A timeout (n == 0) or EINTR falls through to a rescan, so changes are still found about
        // once a second when no uevent arrives.
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) return;
        if (uevents_ >= 0 && (fds[1].revents & POLLIN)) {
            char drain[8192];
            // The messages are not parsed; draining empties the socket so the next poll blocks
            // again until new events arrive.
            while (::recv(uevents_, drain, sizeof drain, MSG_DONTWAIT) > 0) {}
        }
        rescan();
    }
}

void UsbDeviceMonitor::rescan()
{
    std::map<std::string, bool> now;
    for (const UsbDeviceNode& node : usb_scan_devices(root_, true).nodes)
        if (node.instanceId.find(L"&MI_") == std::wstring::npos) now[linkOf(node.instanceId)] = true;
    // Removals are told before arrivals, each group in the map's link order.
    for (const auto& [link, present] : known_)
        if (!now.count(link) && callback_) callback_(link, false);
    for (const auto& [link, present] : now)
        if (!known_.count(link) && callback_) callback_(link, true);
    known_ = std::move(now);
}
