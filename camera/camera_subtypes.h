#pragma once

#include <cstdint>

#include "camera/camera_com.h"

namespace camera {

// Format codes written into the consumer table and requested from the frame source.
constexpr uint32_t kCodeNv12 = 0x3231564Eu;
constexpr uint32_t kCodeRgb32 = 0xE436EB7Eu;
constexpr uint32_t kCodeArgb32 = 0x20u;
constexpr uint32_t kCodeI420 = 0x30323449u;
constexpr uint32_t kCodeYuy2 = 0x32595559u;

struct CameraSubtype {
    GUID subtype;
    uint32_t code;
    uint16_t bitCount;
    uint32_t compression;
};

// The five pixel formats the camera offers, in media type order.
struct CameraSubtypeTable {
    static constexpr int kCount = 5;
    static const CameraSubtype& at(int index);
    // Index of a subtype, or -1 when the camera does not offer it.
    static int find(const GUID& subtype);
    // Format code of a subtype; 0 when it is not in the table.
    static uint32_t code(const GUID& subtype);

    // Width alignment of a format: 8 for I420, 4 for NV12, 2 for YUY2, else 1.
    static int32_t alignment(uint32_t code);
    static bool evenHeight(uint32_t code) { return code == kCodeNv12 || code == kCodeI420; }
    static int32_t alignedWidth(uint32_t code, int32_t width);
    static int32_t alignedHeight(uint32_t code, int32_t height);
    // Bytes of one image of the format (4 bytes per pixel for codes not in the table).
    static uint64_t imageSize(uint32_t code, int32_t width, int32_t height);
    // Bytes per row of the first plane.
    static int32_t stride(uint32_t code, int32_t width);
    // "NV12", "I420", "YUY2", "RGB32", "ARGB32" or "Unknown".
    static const char* name(uint32_t code);
};

}  // namespace camera
