#pragma once

#include "video/transport/shared_image_header.h"

#include <cstdint>
#include <cstring>
#include <random>

// Damage as another program may leave it in a frame header: one to four changes, each
// either a flipped bit anywhere or a 32-bit field overwritten (mostly with a plausible
// size, sometimes with anything). The frame's age is kept, so that staleness does not
// hide the rest.
inline SharedImageHeader damagedHeader(const SharedImageHeader& good, std::mt19937& random)
{
    SharedImageHeader damaged = good;
    auto* bytes = reinterpret_cast<uint8_t*>(&damaged);
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
        if (random() % 2) {
            bytes[random() % sizeof damaged] ^= uint8_t(1u << (random() % 8));
        } else {
            const uint32_t value = random() % 3 == 0 ? uint32_t(random()) : uint32_t(random() % 8200);
            std::memcpy(bytes + 4 * (random() % (sizeof damaged / 4)), &value, 4);
        }
    }
    damaged.tickMs = good.tickMs;
    return damaged;
}
