#pragma once

#include <string>
#include <vector>

// The component installer's command line (all but "--usb-session", which has its own):
//
//   --install [--language zh_CN|en]
//   --rename-camera NAME [--language zh_CN|en]
//   --register-library PATH
//
// Positions are fixed, so a name that looks like an option ("--language") is still a
// name, and a missing name is not taken from the option after it. A camera name must
// be valid UTF-8 and pass camera_name_valid; anything else is `Invalid` (exit 87).
struct InstallerCommand {
    enum Kind { Invalid, Install, RenameCamera, RegisterLibrary };
    Kind kind = Invalid;
    std::string argument;  // the camera name (UTF-8) or the library path
    std::string language;  // "zh_CN", "en" or empty when not given
};

InstallerCommand installer_parse(const std::vector<std::string>& arguments);
