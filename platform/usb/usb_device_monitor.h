#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

// Arrival and removal of USB devices, told as the device interface's symbolic link in
// the desktop's form ("\\?\USB#VID_05AC&PID_12A8#<serial>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}").
// The kernel's uevents wake a rescan of the device folder; the difference between two
// scans is what is told, so a missed event only delays the report.
//
// Threads: start and stop on the owner's thread; the callback runs on the monitor's own
// thread and must not call stop.
class UsbDeviceMonitor {
public:
    using Callback = std::function<void(const std::string& link, bool arrived)>;

    explicit UsbDeviceMonitor(std::string sysfsRoot = {});
    ~UsbDeviceMonitor();
    UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
    UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

    // 0 on success, else an error number of the system.
    int start(Callback callback);
    void stop();

    // One scan against the last one, telling every difference; the monitor's thread
    // calls it on each wake-up, tests call it directly.
    void rescan();
    // The link of a device instance id.
    static std::string linkOf(const std::wstring& instanceId);

private:
    void run();

    std::string root_;
    Callback callback_;
    std::map<std::string, bool> known_;  // links seen by the last scan
    int uevents_ = -1;
    int wake_ = -1;
    std::thread thread_;
};
