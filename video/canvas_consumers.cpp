/*
 * Decides which read-back formats a canvas must produce for the virtual cameras in the camera
 * usage table. canvas_consumer_plausible screens out entries with impossible values or dead
 * processes. canvas_consumer_matches keeps running entries whose size the canvas fills once the
 * YUV padding is applied, and canvas_consumers_wanted sorts the matching entries into YUV and RGB
 * needs.
 */
#include "video/canvas_consumers.h"

#include "platform/media/media_subtype.h"

namespace {

using platform::media::fourcc;

constexpr uint32_t kI420 = fourcc('I', '4', '2', '0');
constexpr uint32_t kNv12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kYuy2 = fourcc('Y', 'U', 'Y', '2');

// Rounds up to a positive multiple: roundUp(1918, 8) gives 1920.
int64_t roundUp(int64_t value, int64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

bool isYuv(uint32_t format)
{
    return format == kI420 || format == kNv12 || format == kYuy2;
}

}  // namespace

bool canvas_consumer_plausible(const CameraUsageMemory::Entry& entry)
{
    return entry.pid != 0 && entry.token != 0 && entry.state >= CameraUsageMemory::kStateStopped &&
           entry.state <= CameraUsageMemory::kStatePaused && entry.width >= 4 && entry.width <= 4096 &&
           entry.height >= 4 && entry.height <= 4096 && entry.fps >= 1 && entry.fps <= 120 && entry.format != 0 &&
           CameraUsageMemory::Alive(entry);
}

bool canvas_consumer_matches(const CameraUsageMemory::Entry& entry, const QSize& canvas)
{
    // Stopped and paused consumers need nothing, however their size compares.
    if (entry.state != CameraUsageMemory::kStateRunning) return false;
    const int64_t w = canvas.width(), h = canvas.height();
    int64_t wantW = w, wantH = h;
    // A 1918 × 1079 canvas matches an I420 camera only at 1920 × 1080, and a YUY2 camera at 1918 ×
    // 1079. Any other format needs the exact canvas size.
    switch (entry.format) {
        case kI420:
            wantW = roundUp(w, 8);
            wantH = roundUp(h, 2);
            break;
        case kNv12:
            wantW = roundUp(w, 4);
            wantH = roundUp(h, 2);
            break;
        case kYuy2:
            wantW = roundUp(w, 2);
            break;
        default:
            break;
    }
    return int64_t(entry.width) == wantW && int64_t(entry.height) == wantH;
}

CanvasConsumerFormats canvas_consumers_wanted(const std::vector<CameraUsageMemory::Entry>& entries, const QSize& canvas)
{
    CanvasConsumerFormats wanted;
    for (const CameraUsageMemory::Entry& entry : entries) {
        if (!canvas_consumer_matches(entry, canvas)) continue;
        // Every format code outside the three YUV ones counts as RGB.
        if (isYuv(entry.format))
            wanted.yuv = true;
        else
            wanted.rgb = true;
    }
    return wanted;
}
