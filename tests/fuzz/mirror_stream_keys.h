#pragma once
// The stream key and connection id of the mirror-stream harness, which its seeds encrypt with.

#include <cstdint>

namespace mirror_stream_keys {

inline constexpr unsigned char kStreamKey[16] = {0x51, 0x2c, 0x07, 0x9e, 0x33, 0xd0, 0x4a, 0x18,
                                                 0xb6, 0x70, 0xe2, 0x5f, 0x91, 0x0d, 0xc4, 0x26};
inline constexpr uint64_t kConnectionId = 987654321ULL;

}  // namespace mirror_stream_keys
