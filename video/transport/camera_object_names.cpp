/*
 * Builds the UTF-16 names of a camera's shared objects. Each name is a common prefix, an optional
 * test infix, a versioned kind and the decimal camera index, and the event name adds a pid and a
 * token. build joins the parts, refusing an out-of-range camera or an overlong name.
 */
#include "video/transport/camera_object_names.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

std::u16string widen(std::string_view ascii)
{
    // Each char becomes one UTF-16 unit, which is right for the decimal digits that std::to_string
    // yields.
    return std::u16string(ascii.begin(), ascii.end());
}

bool build(int camera, std::initializer_list<std::u16string_view> parts, std::u16string* out)
{
    if (camera < 0 || camera > CameraObjectNames::kMaxCamera) return false;
    std::u16string name;
    for (std::u16string_view part : parts) name += part;
    // On failure `out` keeps its old contents; it is written only when the name fits.
    if (name.size() > CameraObjectNames::kMaxNameUnits) return false;
    *out = std::move(name);
    return true;
}

}  // namespace

std::u16string CameraObjectNames::testInfix()
{
    // Read as through a two-character buffer: only the single character "1" counts.
    const char* value = std::getenv("CORVANE_CAMERA_TEST");
    // The infix comes before the version part, so a test run and a normal run never open the same
    // objects.
    return value && std::strcmp(value, "1") == 0 ? u"Test." : u"";
}

bool CameraObjectNames::frameMutex(int camera, std::u16string* out)
{
    const std::u16string index = widen(std::to_string(camera));
    return build(camera, {u"Local\\Corvane.Camera.", testInfix(), u"v7.", index, u".Mutex"}, out);
}

bool CameraObjectNames::frameMapping(int camera, std::u16string* out)
{
    const std::u16string index = widen(std::to_string(camera));
    return build(camera, {u"Local\\Corvane.Camera.", testInfix(), u"v7.", index, u".Frame"}, out);
}

bool CameraObjectNames::usageMapping(int camera, std::u16string* out)
{
    const std::u16string index = widen(std::to_string(camera));
    return build(camera, {u"Local\\Corvane.Camera.", testInfix(), u"Usage.v3.", index}, out);
}

bool CameraObjectNames::usageMutex(int camera, std::u16string* out)
{
    std::u16string table;
    // The mutex name is the table name plus a suffix, so its length limit is checked on the longer
    // name as well.
    return usageMapping(camera, &table) && build(camera, {table, u".Mutex"}, out);
}

bool CameraObjectNames::frameReadyEvent(int camera, uint32_t pid, uint64_t token, std::u16string* out)
{
    const std::u16string index = widen(std::to_string(camera));
    const std::u16string pidText = widen(std::to_string(pid));
    const std::u16string tokenText = widen(std::to_string(token));
    // The pid and token make the name unique for each registering object in each process, so every
    // consumer gets its own event.
    return build(camera,
                 {u"Local\\Corvane.Camera.", testInfix(), u"FrameReady.v3.", index, u".", pidText, u".", tokenText},
                 out);
}
