#pragma once

#include "platform/registry/registry_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Whether capture programs can see the canvas camera, judged from the registration
// that both filter builds write; the launcher never loads the filter itself.
// Calling thread; no state.

// True when the 64-bit and the 32-bit registrations are both complete: library file
// present, protocol 8, instance key with the configured camera name and device path.
bool canvasCameraRegistered();

// One registry value as the rename saves and restores it.
struct CameraRegistryValue {
    bool present = false;
    bool isDword = false;
    std::u16string text;
    uint32_t dword = 0;
};

// The registry calls the rename makes, replaceable by tests.
struct CameraRegistryAccess {
    std::function<uint32_t(RegistryHive, const std::u16string& key)> openKey;  // 0 when usable
    std::function<uint32_t(RegistryHive, const std::u16string& key, const std::u16string& name,
                           CameraRegistryValue* out)>
        read;  // kRegistryNotFound for an absent value
    std::function<uint32_t(RegistryHive, const std::u16string& key, const std::u16string& name,
                           const CameraRegistryValue& value)>
        write;
    std::function<uint32_t(RegistryHive, const std::u16string& key, const std::u16string& name)> remove;

    static CameraRegistryAccess store();
};

inline constexpr uint32_t kRenameInvalidName = 87;

// Writes `name` as the class name and friendly name of both registrations and as
// "CameraName". Returns 0, 87 for a name that breaks the camera-name rule (counted in
// UTF-16 units), or the code of the failing registry call; after a failed write the
// values written before are put back. When putting one back fails too, the registry is
// no longer as it was: `rollbackError` receives that code (else 0).
uint32_t renameCanvasCamera(const std::u16string& name, uint32_t* rollbackError = nullptr,
                            const CameraRegistryAccess& access = CameraRegistryAccess::store());
