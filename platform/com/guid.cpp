/*
 * Formats a GUID as upper-case brace text and parses that form back. data1 to data3 are written
 * and read as numbers with the most significant digit first, and data4 as eight single bytes.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace com {

std::string guid_to_string(const GUID& g)
{
    char text[40];
    // 38 characters plus the terminator fit in 40.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3),
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::u16string guid_to_u16string(const GUID& guid)
{
    const std::string narrow = guid_to_string(guid);
    // The text is pure ASCII, so widening each char gives the same characters.
    return std::u16string(narrow.begin(), narrow.end());
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<GUID> guid_from_string(std::string_view text)
{
    // Positions of the 32 hex digits inside the 38-character brace form.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    uint8_t bytes[16];
    size_t pos = 1;
    // The dash positions were checked above; a dash in front of a pair is stepped over, e.g. after
    // the first eight digits pos 9 is a dash and reading goes on at 10.
    for (uint8_t& byte : bytes) {
        if (text[pos] == '-') ++pos;
        const int high = hex_value(text[pos]);
        const int low = hex_value(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        byte = static_cast<uint8_t>(high * 16 + low);
        pos += 2;
    }
    GUID g;
    // The first four bytes are big-endian as in the text: "{01020304-" gives data1 0x01020304.
    g.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
    return g;
}

}  // namespace com
