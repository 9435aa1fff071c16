/*
 * Describes the five pixel formats the camera offers and derives each format's geometry from its
 * code: width alignment, even-height rounding, image byte size, first-plane stride and display
 * name. Lookup by subtype goes through find, which code builds on, and alignedWidth builds on
 * alignment, so the table order and the switch cases here must stay in step with the code
 * constants.
 */
#include "camera/camera_subtypes.h"

namespace camera {

namespace {

constexpr CameraSubtype kTable[CameraSubtypeTable::kCount] = {
    {MEDIASUBTYPE_NV12, kCodeNv12, 12, kCodeNv12},  {MEDIASUBTYPE_RGB32, kCodeRgb32, 32, BI_RGB},
    {MEDIASUBTYPE_ARGB32, kCodeArgb32, 32, BI_RGB}, {MEDIASUBTYPE_I420, kCodeI420, 12, kCodeI420},
    {MEDIASUBTYPE_YUY2, kCodeYuy2, 16, kCodeYuy2},
};

}  // namespace

// No range check: index must be 0 to kCount - 1.
const CameraSubtype& CameraSubtypeTable::at(int index)
{
    return kTable[index];
}

int CameraSubtypeTable::find(const GUID& subtype)
{
    for (int i = 0; i < kCount; ++i)
        if (kTable[i].subtype == subtype) return i;
    // Linear search over the five entries, so the first match wins if a subtype were ever listed
    // twice.
    return -1;
}

uint32_t CameraSubtypeTable::code(const GUID& subtype)
{
    const int index = find(subtype);
    // A subtype outside the table yields code 0, which every switch below treats as its default
    // case.
    return index < 0 ? 0 : kTable[index].code;
}

int32_t CameraSubtypeTable::alignment(uint32_t code)
{
    switch (code) {
        case kCodeI420:
            return 8;
        case kCodeNv12:
            return 4;
        case kCodeYuy2:
            return 2;
        default:
            return 1;
    }
}

int32_t CameraSubtypeTable::alignedWidth(uint32_t code, int32_t width)
{
    const int32_t a = alignment(code);
    // Rounds up to a multiple of the alignment, which must be a power of two for the mask to work:
    // I420 width 641 with alignment 8 gives (641 + 7) & ~7 = 648, while formats with alignment 1
    // keep their width.
    return (width + a - 1) & ~(a - 1);
}

int32_t CameraSubtypeTable::alignedHeight(uint32_t code, int32_t height)
{
    // For NV12 and I420 an odd height rounds up to even, such as 479 to 480; other formats keep
    // the height as given.
    return evenHeight(code) ? (height + 1) & ~1 : height;
}

uint64_t CameraSubtypeTable::imageSize(uint32_t code, int32_t width, int32_t height)
{
    const uint64_t w = static_cast<uint64_t>(width < 0 ? 0 : width);
    // A negative (top-down) height counts by its magnitude and a negative width as 0: NV12 at 640
    // by -480 gives 640 * 480 * 3 / 2 = 460800 bytes.
    const uint64_t h = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    switch (code) {
        case kCodeNv12:
        case kCodeI420:
            return w * h * 3 / 2;
        case kCodeYuy2:
            return w * 2 * h;
        default:
            return w * 4 * h;
    }
}

int32_t CameraSubtypeTable::stride(uint32_t code, int32_t width)
{
    switch (code) {
        case kCodeNv12:
        case kCodeI420:
            return width;
        case kCodeYuy2:
            return 2 * width;
        default:
            // RGB32, ARGB32 and any unknown code are treated as 4 bytes per pixel.
            return 4 * width;
    }
}

const char* CameraSubtypeTable::name(uint32_t code)
{
    switch (code) {
        case kCodeNv12:
            return "NV12";
        case kCodeI420:
            return "I420";
        case kCodeYuy2:
            return "YUY2";
        case kCodeRgb32:
            return "RGB32";
        case kCodeArgb32:
            return "ARGB32";
        default:
            return "Unknown";
    }
}

}  // namespace camera
