/*
 * Reads and writes fixed-size values at byte offsets. The plain getters copy bytes in host order,
 * and the _be functions assemble or split values most significant byte first. The NTP pair
 * converts between the 64-bit NTP format and nanoseconds since 1970.
 */
#include "airplay/byteutils.h"

#include <cstring>

namespace {

constexpr uint64_t SECONDS_1900_TO_1970 = 2208988800ULL;
constexpr uint64_t NS_PER_SECOND = 1000000000ULL;

// memcpy allows any offset, with no alignment requirement on b + offset.
template <typename T>
T load(const unsigned char* b, int offset)
{
    T value;
    std::memcpy(&value, b + offset, sizeof value);
    return value;
}

uint64_t load_be(const unsigned char* b, int offset, int bytes)
{
    uint64_t value = 0;
    // Example: the bytes 01 02 give 0x0102, which is 258.
    for (int i = 0; i < bytes; ++i) value = (value << 8) | b[offset + i];
    return value;
}

void store_be(unsigned char* b, int offset, uint64_t value, int bytes)
{
    // Fills from the last byte backwards, so the low byte lands at the highest address.
    for (int i = bytes - 1; i >= 0; --i) {
        b[offset + i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

int16_t byteutils_get_short(const unsigned char* b, int offset)
{
    return load<int16_t>(b, offset);
}
uint32_t byteutils_get_int(const unsigned char* b, int offset)
{
    return load<uint32_t>(b, offset);
}
uint64_t byteutils_get_long(const unsigned char* b, int offset)
{
    return load<uint64_t>(b, offset);
}
float byteutils_get_float(const unsigned char* b, int offset)
{
    return load<float>(b, offset);
}

uint16_t byteutils_get_short_be(const unsigned char* b, int offset)
{
    return static_cast<uint16_t>(load_be(b, offset, 2));
}

uint32_t byteutils_get_int_be(const unsigned char* b, int offset)
{
    return static_cast<uint32_t>(load_be(b, offset, 4));
}

uint64_t byteutils_get_long_be(const unsigned char* b, int offset)
{
    return load_be(b, offset, 8);
}

void byteutils_put_long_be(unsigned char* b, int offset, uint64_t value)
{
    store_be(b, offset, value, 8);
}

uint64_t byteutils_get_ntp_timestamp(const unsigned char* b, int offset)
{
    uint64_t seconds = byteutils_get_int_be(b, offset);
    uint64_t fraction = byteutils_get_int_be(b, offset + 4);
    // A fraction of 2^31 gives 2^31 * 1e9 >> 32 = 500,000,000 ns. The product stays below 2^64 for
    // any 32-bit fraction.
    return (seconds - SECONDS_1900_TO_1970) * NS_PER_SECOND + ((fraction * NS_PER_SECOND) >> 32);
}

void byteutils_put_ntp_timestamp(unsigned char* b, int offset, uint64_t ns_since_1970)
{
    uint64_t seconds = (ns_since_1970 / NS_PER_SECOND + SECONDS_1900_TO_1970) & 0xffffffffULL;
    // (ns mod 1e9) * 2^32 / 1e9, reduced so that the product stays within 64 bits.
    uint64_t fraction = ((ns_since_1970 % NS_PER_SECOND) << 23) / 1953125ULL;
    // 500,000,000 ns gives (5e8 << 23) / 1953125 = 2^31, the half-second fraction. The seconds are
    // masked to 32 bits.
    store_be(b, offset, seconds, 4);
    store_be(b, offset + 4, fraction, 4);
}
