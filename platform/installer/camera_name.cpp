/*
 * Checks a camera name against the rule in the header, with a code-unit test for control
 * characters and a table-plus-range test for white space.
 */
#include "platform/installer/camera_name.h"

#include <algorithm>
#include <iterator>

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isSpace(char16_t c)
{
    constexpr char16_t kSpaces[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x2000 && c <= 0x200A) || std::find(std::begin(kSpaces), std::end(kSpaces), c) != std::end(kSpaces);
}

}  // namespace

bool camera_name_valid(std::u16string_view name)
{
    if (name.empty() || name.size() > 64) return false;
    // Only the ends are checked: white space inside the name is allowed.
    if (isSpace(name.front()) || isSpace(name.back())) return false;
    for (const char16_t c : name)
        if (isControl(c)) return false;
    return true;
}
