/*
 * Derives the names a USB lease uses from a device instance id: the upper-cased serial after the
 * last backslash, an owner event built on it, and a marker file path. It also makes a random ready
 * event name, converts between the two string types by ASCII only, and maps exit statuses.
 */
#include "platform/installer/usb_lease_names.h"

#include "platform/installer/installer_exit_code.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

}  // namespace

std::u16string usb_lease_serial(const std::u16string& instanceId)
{
    const size_t slash = instanceId.rfind(u'\\');
    // Example: "A\B\xy12" gives "XY12"; an id with no backslash is used whole.
    std::u16string serial = slash == std::u16string::npos ? instanceId : instanceId.substr(slash + 1);
    for (char16_t& c : serial) c = upper(c);
    return serial;
}

std::u16string usb_lease_owner_event(const std::u16string& instanceId)
{
    return u"Global\\Corvane.USB." + usb_lease_serial(instanceId);
}

std::u16string usb_lease_new_ready_event()
{
    std::random_device entropy;
    char hex[33];
    // Four random 32-bit values as eight hex digits each; each snprintf's NUL is overwritten by
    // the next chunk, and the last one fills the 33rd byte.
    for (int i = 0; i < 4; ++i) std::snprintf(hex + 8 * i, 9, "%08x", unsigned(entropy()));
    return u"Local\\Corvane.USB.Ready." + usb_lease_widen(hex);
}

std::string usb_lease_marker_path(const std::u16string& instanceId)
{
    const char* base = std::getenv("ProgramData");
    if (!base || !*base) base = std::getenv("CORVANE_MACHINE_CONFIG_DIR");
    if (!base || !*base) base = "/var/lib";
    std::string name;
    for (char16_t c : instanceId) {
        const char16_t u = upper(c);
        // Anything but an ASCII letter or digit becomes '_': "a\b&1" gives "A_B_1".
        name.push_back((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ? char(u) : '_');
    }
    return std::string(base) + "/CorvaneLauncher/" + name + ".filter-owned";
}

std::u16string usb_lease_widen(const std::string& text)
{
    // Instance ids and event names are ASCII; other bytes are carried as Latin-1.
    std::u16string out;
    for (unsigned char c : text) out.push_back(char16_t(c));
    return out;
}

std::string usb_lease_narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

int usb_lease_exit_code(int status)
{
    // Maps the 8-bit status 194 back to 3010.
    return static_cast<int>(installer_exit_code(status));
}
