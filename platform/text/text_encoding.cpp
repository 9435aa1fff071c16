/*
 * Converts between UTF-16 and UTF-8 by hand, with no library call. The UTF-16 direction first
 * joins each valid surrogate pair into one code point and then writes the shortest UTF-8 form
 * through appendUtf8. The UTF-8 direction checks each sequence byte by byte, turns each malformed
 * sequence into one U+FFFD, and writes code points above U+FFFF as a surrogate pair.
 */
#include "platform/text/text_encoding.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes c in its shortest UTF-8 form and returns the byte count, so the caller's buffer must hold
// four bytes; U+00E9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
size_t appendUtf8(char32_t c, char* encoded)
{
    if (c < 0x80) {
        encoded[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        encoded[0] = static_cast<char>(0xC0 | (c >> 6));
        encoded[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        encoded[0] = static_cast<char>(0xE0 | (c >> 12));
        encoded[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        encoded[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    encoded[0] = static_cast<char>(0xF0 | (c >> 18));
    encoded[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    encoded[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    encoded[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text, size_t limitBytes)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacement;
        }
        char encoded[4];
        const size_t n = appendUtf8(c, encoded);
        // Checking before appending keeps a multi-byte character whole, and the >= leaves one byte
        // for the terminator, so a limit of 4 keeps at most 3 bytes.
        if (out.size() + n >= limitBytes) break;
        out.append(encoded, n);
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view text)
{
    return utf8_from_utf16(text, SIZE_MAX);
}

std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // Length and the allowed range of the second byte, which rules out overlong
        // forms, surrogates and code points past U+10FFFF.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        size_t taken = 1;
        bool valid = length != 0;
        // taken counts the lead and each continuation byte that passed, and a break leaves it
        // unincremented, so decoding resumes at the byte that failed; an unknown lead gives length
        // 0 and consumes one byte.
        for (; valid && taken < length; ++taken) {
            if (i + taken >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<uint8_t>(text[i + taken]);
            const bool inRange = taken == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
            if (!inRange) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        i += taken;
        if (!valid) {
            out.push_back(static_cast<char16_t>(kReplacement));
        } else if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}
