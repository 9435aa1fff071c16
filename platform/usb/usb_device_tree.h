#pragma once

#include <string>
#include <vector>

// One USB device or interface as the desktop's device tree names it. The instance id is
// synthesised in the form "USB\VID_xxxx&PID_xxxx\<serial>" for a device and
// "USB\VID_xxxx&PID_xxxx&MI_xx\<port>:<config>.<interface>" for one of its interfaces.
struct UsbDeviceNode {
    std::wstring instanceId;
    std::wstring friendlyName;       // the product string; empty when the device has none
    std::wstring deviceDescription;  // always set
    // Driver bindings: the node's own driver, and the filters stacked above and below it.
    // A userspace claim of an interface (libusb through usbfs) is reported as "libusb0"
    // in the parent's upper filters and as the interface's service.
    std::vector<std::wstring> service;
    std::vector<std::wstring> upperFilters;
    std::vector<std::wstring> lowerFilters;
    bool present = true;
    // Raw facts behind the names.
    unsigned vendorId = 0;
    unsigned productId = 0;
    std::string serial;      // the device's serial string, empty when it has none
    std::string sysfsName;   // "1-1.2" for a device, "1-1.2:1.0" for an interface
    std::string parentName;  // sysfs name of the parent hub or device; empty at a root
};

struct UsbDeviceScan {
    bool opened = false;               // the device folder could be read
    std::vector<UsbDeviceNode> nodes;  // in folder-name order (stable between scans)
    std::vector<std::string> skipped;  // "<name>: <reason>" for every entry left out
};

// The system's USB device folder.
const char* usb_default_sysfs_root();

// Reads every device and interface below `root` (a folder laid out like
// /sys/bus/usb/devices). Entries that cannot be read or carry nonsense are skipped with
// a reason; nothing here throws. The kernel forgets unplugged devices, so with
// presentOnly false the list is the same as with true.
UsbDeviceScan usb_scan_devices(const std::string& root, bool presentOnly);
