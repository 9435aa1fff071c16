#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace com {

// 128-bit identifier of classes and interfaces, laid out as on the wire (16 bytes).
struct GUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
std::string guid_to_string(const GUID& guid);
std::u16string guid_to_u16string(const GUID& guid);
// Accepts the brace form in either case; nothing else.
std::optional<GUID> guid_from_string(std::string_view text);

}  // namespace com
