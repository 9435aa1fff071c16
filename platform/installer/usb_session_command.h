#pragma once

#include <string>
#include <vector>

// "--usb-session <instance id> <process id> <ready event>": takes the kernel's drivers
// off the phone's interfaces so that the launcher can claim them, records that in the
// marker file, sets the ready event, and gives the drivers back when the owner event
// "Global\Corvane.USB.<serial>" is set or the launcher's process ends. Drivers that a
// marker left by an earlier session still lists (its process was killed) are given back
// with this session's own.
//
// Exit codes: 0 drivers given back (or none to take), 2 the phone, an event or the
// process is not there, 5 a driver could not be taken off, 1 one could not be given back
// (the marker file then stays).
struct UsbSessionCommand {
    std::string instanceId;
    unsigned long processId = 0;
    std::string readyEvent;
    std::string sysfsRoot;  // the device folder (tests give their own)
};

// Parses the arguments after "--usb-session"; false when they do not fit.
bool usb_session_parse(const std::vector<std::string>& arguments, UsbSessionCommand* command);
int usb_session_run(const UsbSessionCommand& command);
