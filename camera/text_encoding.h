#pragma once

#include <string>
#include <string_view>

namespace camera {

// UTF-16 to UTF-8, cut at a character boundary so that it fits `limitBytes` bytes
// including a terminator.
std::string utf8_from_utf16(std::u16string_view text, size_t limitBytes);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace camera
