#pragma once

#include <string>

// The component installer's setup log, the place the launcher names when an install
// fails: "setup.log" in the machine-wide data folder of this platform (the folder of
// CORVANE_MACHINE_CONFIG_DIR when set, else $XDG_DATA_HOME/CorvaneLauncher).
std::string installer_log_path();

// Appends one time-stamped line; failures to write are ignored, as a log must never
// change the installer's result.
void installer_log(const std::string& line);
