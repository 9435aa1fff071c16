#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-16/UTF-8 pair of the Qt-free code (registry values, filter and pin names,
// module paths). Both directions are total: whatever comes in, something shows and
// nothing after a fault is lost. Any thread; no shared state.

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD. The result is cut at
// a character boundary so that it fits `limitBytes` bytes including a terminator (0
// gives an empty string).
std::string utf8_from_utf16(std::u16string_view text, size_t limitBytes);
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 to UTF-16. Each malformed sequence (a stray continuation byte, a sequence cut
// short, an overlong form, an encoded surrogate or a code point past U+10FFFF) becomes
// one U+FFFD, and decoding resumes at the first byte that could not belong to it.
std::u16string utf16_from_utf8(std::string_view text);
