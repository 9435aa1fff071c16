#pragma once

// The registry entries of a registered canvas camera, written as the component installer
// writes them, for tests that need the camera installed or one entry of it changed.
#include "platform/registry/registry_store.h"

#include <string>

namespace camera_registration_entries {

// The camera of the 64-bit (0) and of the 32-bit (1) library.
inline const std::u16string kIds[] = {u"{8FE84A64-D837-4E03-9227-B1D92A540015}",
                                      u"{8FE84A64-D837-4E03-9227-B1D92A540025}"};
inline const std::u16string kClasses = u"SOFTWARE\\Classes\\CLSID\\";
inline const std::u16string kCategory = u"{860BB310-5D01-11D0-BD3B-00A0C911CE86}";

inline std::u16string serverKey(int build)
{
    return kClasses + kIds[build] + u"\\InprocServer32";
}

inline std::u16string instanceKey(int build)
{
    return kClasses + kCategory + u"\\Instance\\" + kIds[build];
}

// Registers one build with `library` as its server; the check wants the file to exist.
inline void write(int build, const std::u16string& library, const std::u16string& friendlyName = u"Corvane Camera")
{
    registry_write_string(RegistryHive::LocalMachine, serverKey(build), u"", library);
    registry_write_dword(RegistryHive::LocalMachine, serverKey(build), u"CorvaneProtocol", 8);
    registry_write_string(RegistryHive::LocalMachine, instanceKey(build), u"FriendlyName", friendlyName);
    registry_write_string(RegistryHive::LocalMachine, instanceKey(build), u"DevicePath", u"corvane:canvas:camera");
}

}  // namespace camera_registration_entries
