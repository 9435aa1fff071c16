#pragma once

#include <string>
#include <vector>

// One iPhone on USB as the channel's USB source is given it.
struct PhoneDevice {
    std::wstring instanceId;    // e.g. USB\VID_05AC&PID_12A8\<serial>, exactly as the device tree reports it
    std::wstring name;          // friendly name, else the device description
    std::wstring serial;        // instanceId after its last backslash, letter case kept
    bool libusbFilter = false;  // "libusb0" is the device's service or one of its filters
};

// True when the instance id names the parent USB device of an accepted Apple phone
// (not one of its interfaces, not another Apple product).
bool isPhoneParent(const std::wstring& instanceId);

// The phones on the USB device tree, in enumeration order. Never fails: whatever cannot
// be read is left out.
std::vector<PhoneDevice> connectedPhones(bool presentOnly);
// The same over a device folder laid out like the system's (tests give their own).
std::vector<PhoneDevice> connectedPhones(bool presentOnly, const std::string& sysfsRoot);
