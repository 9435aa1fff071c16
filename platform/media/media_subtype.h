#pragma once

#include <cstdint>
#include <string>

namespace platform::media {

// A native format's subtype identifier, laid out as the desktop's 128-bit identifiers.
// Formats known by a four-character code carry it in `data1` with the fixed tail
// 0000-0010-8000-00AA00389B71.
struct MediaSubtype {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend bool operator==(const MediaSubtype&, const MediaSubtype&) = default;

    static MediaSubtype fromFourcc(uint32_t code);
};

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
std::string media_subtype_text(const MediaSubtype& subtype);

}  // namespace platform::media
