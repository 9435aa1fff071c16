#pragma once

#include <string>

// The component installer's setup log, the place the launcher names when an install
// fails: "setup.log" in the machine-wide data folder of this platform (the folder of
// CORVANE_MACHINE_CONFIG_DIR when set, else $XDG_DATA_HOME/CorvaneLauncher).
std::string installer_log_path();

// Appends one time-stamped line; failures to write are ignored, as a log must never
// change the installer's result. The line goes through installer_log_escape, so
// arguments it quotes cannot break it into forged lines or drive a terminal.
void installer_log(const std::string& line);

// Control bytes (below 0x20 and 0x7F) as "\xNN", and so each byte of the UTF-8 of a
// C1 control (U+0080..U+009F) or of U+2028 and U+2029; other bytes as they are.
std::string installer_log_escape(const std::string& text);
