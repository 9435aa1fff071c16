/*
 * Reads the virtual camera's name from the registry and falls back to the default name unless the
 * value passes Usable.
 */
#include "video/transport/camera_channels.h"

#include "platform/registry/registry_store.h"

namespace {

// Unicode white-space code points of the basic plane: tab to carriage return, space, next line,
// no-break space and the others listed.
bool isSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isControl(char16_t c)
{
    // C0 controls, DEL and the C1 controls.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

bool CameraChannels::Usable(const std::u16string& value)
{
    // The limit counts UTF-16 units, so a character outside the basic plane counts twice.
    if (value.empty() || value.size() > kMaxNameUnits) return false;
    if (isSpace(value.front()) || isSpace(value.back())) return false;
    for (char16_t c : value)
        if (isControl(c)) return false;
    return true;
}

std::u16string CameraChannels::Name()
{
    std::u16string value;
    if (registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &value) &&
        Usable(value))
        return value;
    return kDefaultName;
}
