#pragma once

#include <string>

// The names that the driver lease and the component installer agree on for one phone,
// from its device instance id (USB\VID_05AC&PID_12A8\<serial>). Qt-free: the installer
// stand-in computes the same names.

// The part after the last backslash (the whole id without one), upper-cased.
std::u16string usb_lease_serial(const std::u16string& instanceId);
// "Global\Corvane.USB." followed by the serial.
std::u16string usb_lease_owner_event(const std::u16string& instanceId);
// "Local\Corvane.USB.Ready." followed by a fresh random identifier of 32 hex digits.
std::u16string usb_lease_new_ready_event();
// <ProgramData>/CorvaneLauncher/<id with letters and digits upper-cased, all else "_">.filter-owned.
// The folder comes from "ProgramData", else CORVANE_MACHINE_CONFIG_DIR, else /var/lib.
std::string usb_lease_marker_path(const std::u16string& instanceId);

std::u16string usb_lease_widen(const std::string& text);
std::string usb_lease_narrow(const std::u16string& text);

// Exit statuses are 8 bits wide here, so the installer reports "removed, restart needed"
// (3010 on the original system) as 3010 mod 256; this gives the code the lease compares.
inline constexpr int kUsbLeaseRestartExitStatus = 3010 % 256;
int usb_lease_exit_code(int status);
