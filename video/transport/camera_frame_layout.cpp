/*
 * Derives the byte count a frame layout implies and checks that a layout, as read from a shared
 * header, matches exactly one of three shapes: padded RGBA, tight RGB32, or NV12 with an optional
 * RGB32 plane after its chroma. The factories build the shapes that valid accepts. For example,
 * NV12 at 6x5 with the plane gives stride 8, chroma offset 48, plane offset 72, plane stride 24
 * and 192 bytes.
 */
#include "camera_frame_layout.h"

namespace {

int64_t chromaRows(int32_t height)
{
    return (int64_t(height) + 1) / 2;
}
int64_t evenLumaRows(int32_t height)
{
    // Rounds an odd height up to even: height 5 gives 6. The chroma plane then starts after an
    // even number of luma rows.
    return (int64_t(height) + 1) & ~int64_t(1);
}
int32_t nv12Stride(int32_t width)
{
    // Rounds the width up to a multiple of 4: 6 gives 8, and 8 stays 8.
    return (width + 3) & ~3;
}

bool inRange(int32_t v)
{
    return v >= 1 && v <= CameraFrameLayout::kMaxDimension;
}

}  // namespace

uint64_t CameraFrameLayout::payloadBytes() const
{
    // Computed in 64 bits: a hostile header must not wrap into a small, "valid" size.
    if (rgbStride != 0) return uint64_t(int64_t(rgbStride) * height + rgbOffset);
    if (format == kFormatNv12) return uint64_t(int64_t(stride1) * chromaRows(height) + offset1);
    return uint64_t(int64_t(stride0) * height);
}

bool CameraFrameLayout::valid(uint64_t bytes) const
{
    // A first plane not at offset 0 is refused in every format.
    if (!inRange(width) || !inRange(height) || offset0 != 0) return false;
    switch (format) {
        case kFormatRgba:
            if (stride0 < 4 * width || stride0 > kMaxRgbaStride) return false;
            if (stride1 || offset1 || chromaShiftX || chromaShiftY || rgbOffset || rgbStride) return false;
            return bytes == uint64_t(int64_t(stride0) * height);
        case kFormatRgb32:
            if (stride0 != 4 * width || rgbStride != stride0) return false;
            if (stride1 || offset1 || chromaShiftX || chromaShiftY || rgbOffset) return false;
            return bytes == uint64_t(int64_t(rgbStride) * height);
        case kFormatNv12: {
            if (stride0 != nv12Stride(width) || stride1 != stride0) return false;
            // The chroma offset must equal the even luma row count times the stride, exactly as
            // nv12 builds it.
            if (int64_t(offset1) != int64_t(stride1) * evenLumaRows(height)) return false;
            if (chromaShiftX != 1 || chromaShiftY != 1) return false;
            const int64_t nv12Bytes = int64_t(stride1) * chromaRows(height) + offset1;
            if (rgbStride == 0 && rgbOffset == 0) return bytes == uint64_t(nv12Bytes);
            // With only one of rgbStride and rgbOffset set, this test fails, because 4 * width is
            // at least 4.
            if (rgbStride != 4 * width || int64_t(rgbOffset) != nv12Bytes) return false;
            return bytes == uint64_t(int64_t(rgbStride) * height + rgbOffset);
        }
        default:
            return false;
    }
}

CameraFrameLayout CameraFrameLayout::rgba(int32_t width, int32_t height, int32_t stride)
{
    CameraFrameLayout l;
    l.format = kFormatRgba;
    l.width = width;
    l.height = height;
    // The stride is not checked here; valid refuses one below 4 * width or above kMaxRgbaStride.
    l.stride0 = stride;
    return l;
}

CameraFrameLayout CameraFrameLayout::rgb32(int32_t width, int32_t height)
{
    CameraFrameLayout l;
    l.format = kFormatRgb32;
    l.width = width;
    l.height = height;
    l.stride0 = 4 * width;
    l.rgbStride = l.stride0;
    return l;
}

CameraFrameLayout CameraFrameLayout::nv12(int32_t width, int32_t height, bool withRgb32Plane)
{
    CameraFrameLayout l;
    l.format = kFormatNv12;
    l.width = width;
    l.height = height;
    l.stride0 = nv12Stride(width);
    l.stride1 = l.stride0;
    // Fits in 32 bits for every dimension valid accepts: 4096 * 4096 is 16777216.
    l.offset1 = int32_t(int64_t(l.stride1) * evenLumaRows(height));
    l.chromaShiftX = 1;
    l.chromaShiftY = 1;
    if (withRgb32Plane) {
        l.rgbOffset = int32_t(int64_t(l.stride1) * chromaRows(height) + l.offset1);
        l.rgbStride = 4 * width;
    }
    return l;
}
