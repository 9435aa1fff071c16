#pragma once

#include <cstdint>

#include "camera/camera_com.h"
#include "platform/dshow/media_type.h"

namespace camera {

constexpr int64_t kAvgTimePerFrame = 10'000'000 / 60;  // 166,666 (100-ns units)
constexpr uint32_t kVideoInfoBytes = sizeof(VIDEOINFO);

// The canvas size the camera offers, fixed when its pin is made.
struct CanvasSize {
    int32_t width = 1080;
    int32_t height = 1920;
};

// Reads "landscape" and "outputSize" from the main program's per-user "canvas"
// settings (the test settings key when CORVANE_CAMERA_TEST is exactly "1").
CanvasSize camera_read_canvas_size();

// Media type `index` of the camera at the canvas size: S_OK, VFW_S_NO_MORE_ITEMS past
// the list, E_INVALIDARG for a negative index, E_OUTOFMEMORY without a format block.
HRESULT camera_build_media_type(int index, CanvasSize canvas, CMediaType* type);
// The one acceptance rule: an offered type, exactly, at 60 frames per second.
bool camera_type_acceptable(const AM_MEDIA_TYPE* type, CanvasSize canvas);
// Recomputes the derived fields of an accepted type (image size, bit rate, sample size).
void camera_complete_media_type(AM_MEDIA_TYPE& type);
// Frame rate of an interval in 100-ns units, rounded (60 for 166,666); 0 for none.
uint32_t camera_frame_rate(int64_t interval);

}  // namespace camera
