#pragma once

#include <cstdint>

#include "video/transport/camera_frame_layout.h"

namespace camera {

// Fills one sample of the negotiated format `targetCode` from a frame as the shared
// memory handed it over (RGBA, NV12 with or without an RGB32 plane, or RGB32). The
// frame's size, aligned for the target, must equal the sample's; the caller checks that
// first. False when the sample must go out black instead: an RGB32 frame for a YUV
// target (there is no conversion back) or an NV12 frame without an RGB32 plane for an
// RGB target. Called on the pin's streaming thread; allocates nothing.
bool convertPublishedFrame(uint32_t targetCode, const CameraFrameLayout& layout, const uint8_t* pixels,
                           uint8_t* destination);

}  // namespace camera
