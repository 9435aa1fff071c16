#pragma once

#include <cstdint>

#include "video/transport/camera_frame_layout.h"

namespace camera {

// BT.601 limited-range colour conversion, integer arithmetic (identical bytes on
// every build and in every code path).
inline uint8_t rgb_to_y(int r, int g, int b)
{
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline uint8_t rgb_to_u(int r, int g, int b)
{
    return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t rgb_to_v(int r, int g, int b)
{
    return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Fills a target buffer (NV12, I420, YUY2, else bottom-up BGRA) of the target's
// aligned size from a top-down RGBA image of width x height with a row pitch of
// `stridePixels` pixels. Padding columns and the padding row repeat the last ones.
void convertRgbaFrame(uint32_t targetCode, const uint8_t* rgba, uint8_t* destination, int32_t width, int32_t height,
                      int32_t stridePixels);

// The widest vector code the processor allows is used; tests and benchmarks can ask
// for a narrower one (all give the same bytes).
enum class VectorLevel { Plain, Sse2, Avx2 };
void convertRgbaTo420With(VectorLevel level, uint32_t targetCode, const uint8_t* rgba, uint8_t* destination,
                          int32_t width, int32_t height, int32_t stridePixels);

// Fills a target buffer from an NV12 frame described by `layout`; false when the
// target is RGB and the frame carries no RGB32 companion plane.
bool convertNv12Frame(uint32_t targetCode, const uint8_t* nv12, uint8_t* destination, const CameraFrameLayout& layout);

// Fills a target buffer with black of the format, over `bytes` bytes.
void fillBlackFrame(uint32_t targetCode, uint8_t* destination, uint64_t bytes, int32_t width, int32_t height);

}  // namespace camera
