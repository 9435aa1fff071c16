/*
 * Routes one published frame to the conversion that matches its stored format. RGB32 frames are
 * copied byte for byte, NV12 frames go to convertNv12Frame, and every other format is read as
 * top-down RGBA.
 */
#include "camera/published_frame.h"

#include <cstring>

#include "camera/camera_subtypes.h"
#include "camera/pixel_conversion.h"

namespace camera {

bool convertPublishedFrame(uint32_t targetCode, const CameraFrameLayout& layout, const uint8_t* pixels,
                           uint8_t* destination)
{
    const bool yuvTarget = targetCode == kCodeNv12 || targetCode == kCodeI420 || targetCode == kCodeYuy2;
    switch (layout.format) {
        case CameraFrameLayout::kFormatRgb32:
            // RGB32 has no path to NV12, I420 or YUY2, so false makes the caller send black.
            if (yuvTarget) return false;
            std::memcpy(destination, pixels, layout.payloadBytes());
            return true;
        case CameraFrameLayout::kFormatNv12:
            return convertNv12Frame(targetCode, pixels, destination, layout);
        default:
            // stride0 is in bytes and RGBA takes four bytes per pixel, so a 7680-byte row gives a
            // pitch of 1920 pixels.
            convertRgbaFrame(targetCode, pixels, destination, layout.width, layout.height, layout.stride0 / 4);
            return true;
    }
}

}  // namespace camera
