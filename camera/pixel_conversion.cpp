#include "camera/pixel_conversion.h"

#include <algorithm>
#include <cstring>

#include "camera/camera_subtypes.h"

namespace camera {

namespace {

struct Rgb {
    int r, g, b;
};

inline Rgb pixel(const uint8_t* p) { return {p[0], p[1], p[2]}; }

// Rows of BGRA, bottom row first, from top-down RGBA: red and blue trade places in
// each 32-bit pixel (byte order independent of the host, which is little-endian).
void rgbaToBgraFlipped(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* in = src + static_cast<size_t>(height - 1 - r) * stride * 4;
        uint8_t* out = dst + static_cast<size_t>(r) * width * 4;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, in + 4 * x, 4);
            p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
            std::memcpy(out + 4 * x, &p, 4);
        }
    }
}

void rgbaToYuy2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride)
{
    const int32_t w = (width + 1) & ~1;
    const int32_t whole = width & ~1;  // pairs with both pixels inside the picture
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * stride * 4;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        for (int32_t x = 0; x < whole; x += 2) {
            const uint8_t* a = in + 4 * x;
            const uint8_t* b = a + 4;
            const int r = (a[0] + b[0] + 1) >> 1, g = (a[1] + b[1] + 1) >> 1, bl = (a[2] + b[2] + 1) >> 1;
            out[2 * x + 0] = rgb_to_y(a[0], a[1], a[2]);
            out[2 * x + 1] = rgb_to_u(r, g, bl);
            out[2 * x + 2] = rgb_to_y(b[0], b[1], b[2]);
            out[2 * x + 3] = rgb_to_v(r, g, bl);
        }
        if (whole < w) {  // odd width: the last pixel stands in for its missing neighbour
            const Rgb p = pixel(in + 4 * (width - 1));
            out[2 * whole + 0] = rgb_to_y(p.r, p.g, p.b);
            out[2 * whole + 1] = rgb_to_u(p.r, p.g, p.b);
            out[2 * whole + 2] = rgb_to_y(p.r, p.g, p.b);
            out[2 * whole + 3] = rgb_to_v(p.r, p.g, p.b);
        }
    }
}

// One 2x2 block: four luma samples and the chroma of their average.
inline void block(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11, uint8_t* y0,
                  uint8_t* y1, uint8_t* u, uint8_t* v)
{
    y0[0] = rgb_to_y(p00[0], p00[1], p00[2]);
    y0[1] = rgb_to_y(p01[0], p01[1], p01[2]);
    y1[0] = rgb_to_y(p10[0], p10[1], p10[2]);
    y1[1] = rgb_to_y(p11[0], p11[1], p11[2]);
    const int r = (p00[0] + p01[0] + p10[0] + p11[0] + 2) >> 2;
    const int g = (p00[1] + p01[1] + p10[1] + p11[1] + 2) >> 2;
    const int b = (p00[2] + p01[2] + p10[2] + p11[2] + 2) >> 2;
    *u = rgb_to_u(r, g, b);
    *v = rgb_to_v(r, g, b);
}

// NV12 (interleaved chroma, step 2) or I420 (planar chroma, step 1).
void rgbaTo420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride, bool planar)
{
    const uint32_t code = planar ? kCodeI420 : kCodeNv12;
    const int32_t w = CameraSubtypeTable::alignedWidth(code, width);
    const int32_t evenHeight = (height + 1) & ~1;
    uint8_t* lumaPlane = dst;
    uint8_t* chromaPlane = dst + static_cast<size_t>(w) * evenHeight;
    const size_t planeV = static_cast<size_t>(w) * evenHeight / 4;
    const int32_t whole = width & ~1;
    for (int32_t y = 0; y < evenHeight; y += 2) {
        const uint8_t* row0 = src + static_cast<size_t>(y) * stride * 4;
        const uint8_t* row1 = src + static_cast<size_t>(std::min(y + 1, height - 1)) * stride * 4;
        uint8_t* luma0 = lumaPlane + static_cast<size_t>(y) * w;
        uint8_t* luma1 = luma0 + w;
        uint8_t* chromaRow = chromaPlane + static_cast<size_t>(y / 2) * (planar ? w / 2 : w);
        uint8_t* u = chromaRow;
        uint8_t* v = planar ? chromaRow + planeV : chromaRow + 1;
        const int step = planar ? 1 : 2;
        int32_t x = 0;
        for (; x < whole; x += 2, u += step, v += step)
            block(row0 + 4 * x, row0 + 4 * x + 4, row1 + 4 * x, row1 + 4 * x + 4, luma0 + x, luma1 + x, u, v);
        for (; x < w; x += 2, u += step, v += step) {
            const int32_t c0 = std::min(x, width - 1) * 4, c1 = std::min(x + 1, width - 1) * 4;
            block(row0 + c0, row0 + c1, row1 + c0, row1 + c1, luma0 + x, luma1 + x, u, v);
        }
    }
}

void nv12ToYuy2(const uint8_t* src, uint8_t* dst, const CameraFrameLayout& l)
{
    const int32_t w = (l.width + 1) & ~1;
    const uint8_t* chroma = src + l.offset1;
    for (int32_t y = 0; y < l.height; ++y) {
        const uint8_t* luma = src + static_cast<size_t>(y) * l.stride0;
        const uint8_t* uv = chroma + static_cast<size_t>(y / 2) * l.stride1;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        for (int32_t x = 0; x < w; x += 2) {
            out[2 * x + 0] = luma[x];
            out[2 * x + 1] = uv[x];
            out[2 * x + 2] = luma[std::min(x + 1, l.width - 1)];
            out[2 * x + 3] = uv[x + 1];
        }
    }
}

void nv12ToI420(const uint8_t* src, uint8_t* dst, const CameraFrameLayout& l)
{
    const int32_t w = (l.width + 7) & ~7;
    const int32_t evenHeight = (l.height + 1) & ~1;
    for (int32_t y = 0; y < evenHeight; ++y) {
        const uint8_t* luma = src + static_cast<size_t>(y) * l.stride0;
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        std::memcpy(out, luma, static_cast<size_t>(l.width));
        std::memset(out + l.width, luma[l.width - 1], static_cast<size_t>(w - l.width));
    }
    uint8_t* planeU = dst + static_cast<size_t>(w) * evenHeight;
    uint8_t* planeV = planeU + static_cast<size_t>(w) * evenHeight / 4;
    const int32_t lastPair = (l.width - 1) & ~1;
    const int32_t half = w / 2;
    for (int32_t j = 0; j < evenHeight / 2; ++j) {
        const uint8_t* uv = src + l.offset1 + static_cast<size_t>(j) * l.stride1;
        uint8_t* u = planeU + static_cast<size_t>(j) * half;
        uint8_t* v = planeV + static_cast<size_t>(j) * half;
        for (int32_t i = 0; i < half; ++i) {
            const int32_t at = 2 * i < l.width ? 2 * i : lastPair;
            u[i] = uv[at];
            v[i] = uv[at + 1];
        }
    }
}

}  // namespace

void convertRgbaFrame(uint32_t targetCode, const uint8_t* rgba, uint8_t* destination, int32_t width, int32_t height,
                      int32_t stridePixels)
{
    switch (targetCode) {
    case kCodeNv12: rgbaTo420(rgba, destination, width, height, stridePixels, false); break;
    case kCodeI420: rgbaTo420(rgba, destination, width, height, stridePixels, true); break;
    case kCodeYuy2: rgbaToYuy2(rgba, destination, width, height, stridePixels); break;
    default: rgbaToBgraFlipped(rgba, destination, width, height, stridePixels); break;
    }
}

bool convertNv12Frame(uint32_t targetCode, const uint8_t* nv12, uint8_t* destination, const CameraFrameLayout& l)
{
    switch (targetCode) {
    case kCodeNv12:
        std::memcpy(destination, nv12, static_cast<size_t>(l.offset1) + static_cast<size_t>((l.height + 1) >> 1) * l.stride1);
        return true;
    case kCodeYuy2: nv12ToYuy2(nv12, destination, l); return true;
    case kCodeI420: nv12ToI420(nv12, destination, l); return true;
    default:
        if (l.rgbStride <= 0) return false;
        std::memcpy(destination, nv12 + l.rgbOffset, static_cast<size_t>(l.height) * l.rgbStride);
        return true;
    }
}

void fillBlackFrame(uint32_t targetCode, uint8_t* destination, uint64_t bytes, int32_t width, int32_t height)
{
    switch (targetCode) {
    case kCodeNv12:
    case kCodeI420: {
        const uint64_t luma = std::min<uint64_t>(bytes, static_cast<uint64_t>(width) * height);
        std::memset(destination, 16, luma);
        std::memset(destination + luma, 128, bytes - luma);
        break;
    }
    case kCodeYuy2:
        for (uint64_t i = 0; i + 1 < bytes; i += 2) {
            destination[i] = 16;
            destination[i + 1] = 128;
        }
        if (bytes % 2) destination[bytes - 1] = 16;
        break;
    default:
        std::memset(destination, 0, bytes);
        for (uint64_t i = 3; i < bytes; i += 4) destination[i] = 255;
        break;
    }
}

}  // namespace camera
