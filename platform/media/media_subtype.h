#pragma once

#include "platform/com/guid.h"

#include <cstdint>

namespace platform::media {

// A native format's subtype identifier. Formats known by a four-character code carry it
// in `data1` with the fixed tail 0000-0010-8000-00AA00389B71.
using MediaSubtype = com::GUID;

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr MediaSubtype media_subtype_from_fourcc(uint32_t code)
{
    return MediaSubtype{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace platform::media
