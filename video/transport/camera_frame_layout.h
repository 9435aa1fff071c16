#pragma once

#include <cstddef>
#include <cstdint>

// Pixel layout of one frame. The record is copied byte for byte into the shared frame
// header that the 32- and 64-bit camera filters read, so its layout is fixed.
struct CameraFrameLayout {
    static constexpr uint32_t kFormatRgba = 0x41424752u;   // 'RGBA'
    static constexpr uint32_t kFormatNv12 = 0x3231564Eu;   // 'NV12'
    static constexpr uint32_t kFormatRgb32 = 0xE436EB7Eu;  // BGRA, bottom-up rows
    static constexpr int32_t kMaxDimension = 4096;
    static constexpr int32_t kMaxRgbaStride = 16384;

    uint32_t format = kFormatRgba;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride0 = 0;
    int32_t stride1 = 0;
    int32_t offset0 = 0;
    int32_t offset1 = 0;
    int32_t chromaShiftX = 0;
    int32_t chromaShiftY = 0;
    int32_t rgbOffset = 0;
    int32_t rgbStride = 0;
    uint32_t reserved = 0;
    int64_t timestampNs = 0;

    // The byte count this layout implies.
    uint64_t payloadBytes() const;
    // True when every field is consistent with the format and `bytes` is exactly payloadBytes().
    bool valid(uint64_t bytes) const;

    // Fully formed layouts of each kind, as the producers write them.
    static CameraFrameLayout rgba(int32_t width, int32_t height, int32_t stride);
    static CameraFrameLayout rgb32(int32_t width, int32_t height);
    static CameraFrameLayout nv12(int32_t width, int32_t height, bool withRgb32Plane);
};

static_assert(sizeof(CameraFrameLayout) == 56, "CameraFrameLayout is a 56-byte wire record");
static_assert(offsetof(CameraFrameLayout, format) == 0);
static_assert(offsetof(CameraFrameLayout, width) == 4);
static_assert(offsetof(CameraFrameLayout, height) == 8);
static_assert(offsetof(CameraFrameLayout, stride0) == 12);
static_assert(offsetof(CameraFrameLayout, stride1) == 16);
static_assert(offsetof(CameraFrameLayout, offset0) == 20);
static_assert(offsetof(CameraFrameLayout, offset1) == 24);
static_assert(offsetof(CameraFrameLayout, chromaShiftX) == 28);
static_assert(offsetof(CameraFrameLayout, chromaShiftY) == 32);
static_assert(offsetof(CameraFrameLayout, rgbOffset) == 36);
static_assert(offsetof(CameraFrameLayout, rgbStride) == 40);
static_assert(offsetof(CameraFrameLayout, timestampNs) == 48);
