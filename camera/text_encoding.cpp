/*
 * Converts text between UTF-16 and UTF-8 by hand, one code point at a time. The UTF-8 direction
 * stops at the first character that would leave no byte free within the limit. The UTF-16
 * direction turns each undecodable lead byte into U+FFFD and resumes at the next byte.
 */
#include "camera/text_encoding.h"

#include <cstdint>

namespace camera {

std::string utf8_from_utf16(std::u16string_view text, size_t limitBytes)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one becomes one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate falls through and is written
        // as three bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        char encoded[4];
        size_t n;
        if (c < 0x80) {
            encoded[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            encoded[0] = static_cast<char>(0xC0 | (c >> 6));
            encoded[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            encoded[0] = static_cast<char>(0xE0 | (c >> 12));
            encoded[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            encoded[0] = static_cast<char>(0xF0 | (c >> 18));
            encoded[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        // Using >= keeps one byte free for the terminator. With limitBytes 4 a 3-byte character
        // fits but a 4-byte one stops the loop; with limitBytes 0 the result is empty.
        if (out.size() + n >= limitBytes) break;
        out.append(encoded, n);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // The sequence length comes from the lead byte's top bits: 110xxxxx gives 2, 1110xxxx
        // gives 3 and 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0.
        const size_t n = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= text.size();
        uint32_t c = n == 1 ? byte : n == 2 ? byte & 0x1F : n == 3 ? byte & 0x0F : byte & 0x07;
        for (size_t k = 1; ok && k < n; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Only the lead byte is consumed on failure, so each remaining byte of a broken or
        // truncated sequence is decoded on its own and usually adds its own U+FFFD.
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Above the BMP a surrogate pair is needed: 0x1F600 - 0x10000 = 0xF600 gives D800 + 0x3D =
        // D83D and DC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

}  // namespace camera
