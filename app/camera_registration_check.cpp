/*
 * Checks and edits the registry entries that make the canvas camera visible, for both camera
 * identifiers. registrationComplete reads the class key's server subkey and the camera's instance
 * key under the video input category, and canvasCameraRegistered requires that for each
 * identifier. renameCanvasCamera works only through a CameraRegistryAccess, whose store() binds it
 * to the registry store: it checks the keys, saves the old values, writes the new name and, after
 * a failed write, restores what it already wrote.
 */
#include "app/camera_registration_check.h"

#include "platform/com/guid.h"
#include "platform/dshow/guids.h"
#include "video/transport/camera_channels.h"

#include <QFileInfo>
#include <QString>

#include <array>
#include <vector>

namespace {

// The canvas camera of the 64-bit and of the 32-bit library: the identifiers differ
// only in their last byte. Our registry store has no separate 32-bit view, so the two
// registrations live side by side under their own identifiers.
constexpr std::array<com::GUID, 2> kCanvasCameraIds = {
    com::GUID{0x8FE84A64, 0xD837, 0x4E03, {0x92, 0x27, 0xB1, 0xD9, 0x2A, 0x54, 0x00, 0x15}},
    com::GUID{0x8FE84A64, 0xD837, 0x4E03, {0x92, 0x27, 0xB1, 0xD9, 0x2A, 0x54, 0x00, 0x25}},
};
constexpr char16_t kClasses[] = u"SOFTWARE\\Classes\\CLSID\\";
constexpr char16_t kLauncherKey[] = u"SOFTWARE\\CorvaneLauncher";
constexpr char16_t kDevicePath[] = u"corvane:canvas:camera";
constexpr uint32_t kProtocol = 8;

std::u16string classKey(const com::GUID& id)
{
    return kClasses + com::guid_to_u16string(id);
}

// The camera's entry under the video input device category, where its FriendlyName and DevicePath
// are checked.
std::u16string instanceKey(const com::GUID& id)
{
    return kClasses + com::guid_to_u16string(dshow::CLSID_VideoInputDeviceCategory) + u"\\Instance\\" +
           com::guid_to_u16string(id);
}

// The first failing check returns false: server key, a non-empty library path naming an existing
// file, protocol equal to kProtocol, instance key, FriendlyName equal to the configured name, and
// DevicePath equal to kDevicePath.
bool registrationComplete(const com::GUID& id, const std::u16string& expectedName)
{
    const std::u16string server = classKey(id) + u"\\InprocServer32";
    if (!registry_key_exists(RegistryHive::LocalMachine, server)) return false;
    std::u16string path;
    if (!registry_read_string(RegistryHive::LocalMachine, server, u"", &path) || path.empty()) return false;
    if (!QFileInfo::exists(QStringView(path).toString())) return false;
    uint32_t protocol = 0;
    if (!registry_read_dword(RegistryHive::LocalMachine, server, u"CorvaneProtocol", &protocol) ||
        protocol != kProtocol)
        return false;
    const std::u16string instance = instanceKey(id);
    if (!registry_key_exists(RegistryHive::LocalMachine, instance)) return false;
    std::u16string friendly;
    if (!registry_read_string(RegistryHive::LocalMachine, instance, u"FriendlyName", &friendly) ||
        friendly != expectedName)
        return false;
    std::u16string device;
    return registry_read_string(RegistryHive::LocalMachine, instance, u"DevicePath", &device) && device == kDevicePath;
}

}  // namespace

bool canvasCameraRegistered()
{
    // Read once and compared against the registration of each identifier; one incomplete
    // registration is enough to report false.
    const std::u16string expected = CameraChannels::Name();
    for (const com::GUID& id : kCanvasCameraIds) {
        if (!registrationComplete(id, expected)) return false;
    }
    return true;
}

// A read first tries a string and falls back to a DWORD only when the store reports the wrong
// type; any other code is returned as it is.
CameraRegistryAccess CameraRegistryAccess::store()
{
    CameraRegistryAccess access;
    access.openKey = [](RegistryHive hive, const std::u16string& key) -> uint32_t {
        return registry_key_exists(hive, key) ? kRegistryOk : kRegistryNotFound;
    };
    access.read = [](RegistryHive hive, const std::u16string& key, const std::u16string& name,
                     CameraRegistryValue* out) -> uint32_t {
        *out = CameraRegistryValue{};
        const RegistryResult text = registry_read_string(hive, key, name, &out->text);
        if (text.ok()) {
            out->present = true;
            return kRegistryOk;
        }
        if (text.code != kRegistryWrongType) return text.code;
        const RegistryResult number = registry_read_dword(hive, key, name, &out->dword);
        if (!number.ok()) return number.code;
        out->present = true;
        out->isDword = true;
        return kRegistryOk;
    };
    access.write = [](RegistryHive hive, const std::u16string& key, const std::u16string& name,
                      const CameraRegistryValue& value) -> uint32_t {
        // Each value is written in the type it was read in, so a restored DWORD stays a DWORD.
        return value.isDword ? registry_write_dword(hive, key, name, value.dword).code
                             : registry_write_string(hive, key, name, value.text).code;
    };
    access.remove = [](RegistryHive hive, const std::u16string& key, const std::u16string& name) -> uint32_t {
        return registry_delete_value(hive, key, name).code;
    };
    return access;
}

uint32_t renameCanvasCamera(const std::u16string& name, uint32_t* rollbackError, const CameraRegistryAccess& access)
{
    if (rollbackError) *rollbackError = 0;
    // The name is checked before any registry call, so an invalid name leaves the registry
    // untouched.
    if (!CameraChannels::Usable(name)) return kRenameInvalidName;

    struct Target {
        std::u16string key;
        std::u16string value;
        CameraRegistryValue old;
    };
    // Class key and FriendlyName of each identifier, in that order, four targets in all.
    std::vector<Target> targets;
    for (const com::GUID& id : kCanvasCameraIds) {
        targets.push_back({classKey(id), u"", {}});
        targets.push_back({instanceKey(id), u"FriendlyName", {}});
    }
    // All four keys must open before anything is read or written; the first failing code is
    // returned with the registry untouched.
    for (const Target& target : targets) {
        if (const uint32_t code = access.openKey(RegistryHive::LocalMachine, target.key)) return code;
    }
    targets.push_back({kLauncherKey, u"CameraName", {}});  // created by its write when missing

    // A value that is not found counts as absent, so a rollback removes it instead of writing it
    // back.
    for (Target& target : targets) {
        const uint32_t code = access.read(RegistryHive::LocalMachine, target.key, target.value, &target.old);
        if (code == kRegistryNotFound)
            target.old = CameraRegistryValue{};
        else if (code != kRegistryOk)
            return code;
    }

    CameraRegistryValue next;
    next.present = true;
    next.text = name;
    // Writes run in order. Example: the third write fails (k = 2), so the first two targets are
    // restored and the failing one is left alone.
    for (size_t k = 0; k < targets.size(); ++k) {
        const uint32_t code = access.write(RegistryHive::LocalMachine, targets[k].key, targets[k].value, next);
        if (code == kRegistryOk) continue;
        for (size_t undo = 0; undo < k; ++undo) {
            const Target& target = targets[undo];
            const uint32_t undone = target.old.present
                                        ? access.write(RegistryHive::LocalMachine, target.key, target.value, target.old)
                                        : access.remove(RegistryHive::LocalMachine, target.key, target.value);
            // Only the first rollback failure is reported; the remaining restores are still tried.
            if (undone != kRegistryOk && rollbackError && *rollbackError == 0) *rollbackError = undone;
        }
        // The failing write's code is returned, even when the rollback failed as well.
        return code;
    }
    return kRegistryOk;
}
