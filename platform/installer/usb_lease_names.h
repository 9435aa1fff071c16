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

// The component installer's code for its exit status ("removed, restart needed" comes
// back as 3010), the code the lease compares; see installer_exit_code.
int usb_lease_exit_code(int status);
