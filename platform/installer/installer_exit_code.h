#pragma once

#include <cstdint>

// Exit statuses hold 8 bits on this platform, so the component installer reports "done,
// restart needed" (3010 on the original system) as 3010 mod 256. Callers turn a status
// into the installer's own code with this before they compare or show it.
inline constexpr int kInstallerRestartExitStatus = 3010 % 256;
inline constexpr uint32_t kInstallerRestartNeeded = 3010;

inline uint32_t installer_exit_code(int status)
{
    return status == kInstallerRestartExitStatus ? kInstallerRestartNeeded : static_cast<uint32_t>(status);
}
