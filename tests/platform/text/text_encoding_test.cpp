/*
 * Tests utf16_from_utf8 and utf8_from_utf16. Well-formed UTF-8 must convert as glibc's iconv does
 * and come back byte for byte. Malformed UTF-8 must give replacement characters without losing the
 * bytes that follow. UTF-16 with lone surrogates or an output size limit must still give valid
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "platform/text/text_encoding.h"

namespace {

// glibc's converter as the independent reference for well-formed text.
std::u16string iconvUtf16(const std::string& utf8)
{
    // UTF-16LE is named explicitly so iconv writes no byte-order mark and the output can be read
    // as little-endian byte pairs below.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // iconv takes a non-const input pointer, so the text is copied.
    std::string in = utf8;
    // Four output bytes per input byte is ample, since no UTF-8 sequence grows by more than double
    // in UTF-16; the extra 4 keeps the buffer nonempty for empty input.
    std::vector<char> out(in.size() * 4 + 4);
    char* inp = in.data();
    char* outp = out.data();
    // Lengths come from size(), so an embedded NUL is converted like any other character.
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1)) << utf8;
    iconv_close(cd);
    std::u16string result;
    // outp marks where iconv stopped writing; bytes are joined low then high up to there.
    for (char* p = out.data(); p + 1 < outp; p += 2) result.push_back(char16_t(uint8_t(p[0]) | (uint8_t(p[1]) << 8)));
    return result;
}

TEST(TextEncoding, WellFormedTextRoundTripsAsTheReferenceConverts)
{
    // The last entry is built with an explicit length so the NUL and the bytes after it are kept,
    // checking that neither direction stops at a NUL.
    const std::string texts[] = {
        "",
        "Corvane Camera",
        "/opt/Corvane/CorvaneCamera64.so",
        "\xC3\xA9t\xC3\xA9",                                 // two-byte sequences
        "\xE7\x9B\xB4\xE6\x92\xAD\xE6\xA0\x87\xE9\xA2\x98",  // 直播标题
        "\xF0\x9F\x98\x80 smile",                            // needs a surrogate pair
        "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",                      // U+FFFF and U+10FFFF, the last of each length
        "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",              // the first code point of each length
        std::string("nul\0inside", 10),
    };
    for (const std::string& text : texts) {
        const std::u16string utf16 = utf16_from_utf8(text);
        EXPECT_EQ(utf16, iconvUtf16(text)) << text;
        EXPECT_EQ(utf8_from_utf16(utf16), text) << text;
    }
}

TEST(TextEncoding, EachMalformedUtf8SequenceBecomesOneReplacementAndLosesNothingAfter)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string expected;
    };
    // Worked cases: C3 C3 A9 gives one replacement and then é, because the second lead byte starts
    // a fresh sequence with A9; E7 9B then z gives one replacement for both cut bytes, while C0 AF
    // gives two, one per byte, because C0 never starts a valid sequence.
    const Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"two stray continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"three-byte sequence cut short",
         "\xE7\x9B"
         "z",
         u"\uFFFDz"},
        {"cut short at the end", "z\xF0\x9F\x98", u"z\uFFFD"},
        {"lead byte followed by a lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        {"overlong two-byte",
         "\xC0\xAF"
         "z",
         u"\uFFFD\uFFFDz"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate",
         "\xED\xA0\x80"
         "z",
         u"\uFFFD\uFFFD\uFFFDz"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never a lead byte",
         "\xF5\xFF"
         "z",
         u"\uFFFD\uFFFDz"},
        {"ASCII right after a cut sequence",
         "\xE4\xB8"
         "abc",
         u"\uFFFDabc"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16_from_utf8(c.utf8), c.expected) << c.what;
}

TEST(TextEncoding, Utf16WithLoneSurrogatesAndLimitsStaysValidUtf8)
{
    struct Case {
        const char* what;
        std::u16string utf16;
        size_t limit;
        std::string expected;
    };
    // Lone surrogates become EF BF BD, U+FFFD in UTF-8. The limit counts a terminator, so limit 4
    // leaves room for 3 bytes: abcd becomes abc. U+76F4 takes three bytes, so after a it fits only
    // with limit 5. A surrogate pair needs four bytes, so with limit 4 nothing is written, and
    // conversion stops there without going on to z.
    const Case cases[] = {
        {"lone high surrogate", u"a\xD83Dz", SIZE_MAX, "a\xEF\xBF\xBDz"},
        {"lone low surrogate", u"\xDE00", SIZE_MAX, "\xEF\xBF\xBD"},
        {"high surrogate at the end", u"a\xD83D", SIZE_MAX, "a\xEF\xBF\xBD"},
        {"limit counts the terminator", u"abcd", 4, "abc"},
        {"limit cuts before a character", u"a\u76F4", 4, "a"},
        {"limit just fits a character", u"a\u76F4", 5, "a\xE7\x9B\xB4"},
        {"pair never split", u"\xD83D\xDE00z", 4, ""},
        {"zero limit", u"abc", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_from_utf16(c.utf16, c.limit), c.expected) << c.what;
}

}  // namespace
