#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Frame contents that show whether a copy is whole: frame number n in the first four
// bytes, and every following byte a function of n and its position, so a copy mixing
// two frames (or two halves of one) fails the check.
inline uint8_t transport_pattern_byte(uint32_t n, size_t i)
{
    return uint8_t(n * 31u + uint32_t(i) * 7u + (i >> 12));
}

inline void transport_pattern_fill(uint8_t* p, size_t size, uint32_t n)
{
    for (size_t i = 0; i < size; ++i) p[i] = transport_pattern_byte(n, i);
    if (size >= 4) std::memcpy(p, &n, 4);
}

inline uint32_t transport_pattern_number(const uint8_t* p)
{
    uint32_t n = 0;
    std::memcpy(&n, p, 4);
    return n;
}

inline bool transport_pattern_check(const uint8_t* p, size_t size)
{
    if (size < 4) return false;
    const uint32_t n = transport_pattern_number(p);
    for (size_t i = 4; i < size; ++i)
        if (p[i] != transport_pattern_byte(n, i)) return false;
    return true;
}
