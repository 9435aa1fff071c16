#pragma once

#include <string>

// The virtual camera's display name.
struct CameraChannels {
    static constexpr const char16_t* kDefaultName = u"Corvane Camera";
    static constexpr size_t kMaxNameUnits = 64;

    // "CameraName" under HKEY_LOCAL_MACHINE "SOFTWARE\CorvaneLauncher" when it is 1..64
    // characters without surrounding white space or control characters, else the default.
    static std::u16string Name();
    // The rule alone, for a value already read.
    static bool Usable(const std::u16string& value);
};
