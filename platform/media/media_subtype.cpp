/*
 * Builds subtype identifiers from four-character codes with the fixed tail, and renders any
 * identifier as braced upper-case hexadecimal text.
 */
#include "platform/media/media_subtype.h"

#include <cstdio>

namespace platform::media {

MediaSubtype MediaSubtype::fromFourcc(uint32_t code)
{
    return MediaSubtype{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

std::string media_subtype_text(const MediaSubtype& s)
{
    char text[40];
    // 40 bytes hold the 38 characters of the braced form plus the terminator.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(s.data1), unsigned(s.data2),
                  unsigned(s.data3), s.data4[0], s.data4[1], s.data4[2], s.data4[3], s.data4[4], s.data4[5], s.data4[6],
                  s.data4[7]);
    return text;
}

}  // namespace platform::media
