// A frame header's layout and payload size as a hostile writer may leave them: whatever
// the layout check accepts must describe planes that lie inside the payload.
#include "video/transport/camera_frame_layout.h"
#include "video/transport/shared_image_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CameraFrameLayout layout;
    uint32_t payload = 0;
    if (size < sizeof layout + sizeof payload) return 0;
    std::memcpy(&layout, data, sizeof layout);
    std::memcpy(&payload, data + sizeof layout, sizeof payload);
    if (payload > SharedImageHeader::kPayloadLimit || !layout.valid(payload)) return 0;
    const int64_t h = layout.height;
    if (layout.payloadBytes() != payload || layout.width < 1 || h < 1) std::abort();
    // Every plane's last row ends within the payload.
    auto inside = [&](int64_t offset, int64_t stride, int64_t rows, int64_t row_bytes) {
        return offset >= 0 && stride >= row_bytes && offset + stride * (rows - 1) + row_bytes <= int64_t(payload);
    };
    const int64_t w = layout.width;
    bool ok = true;
    if (layout.format == CameraFrameLayout::kFormatNv12) {
        ok = inside(layout.offset0, layout.stride0, h, w) &&
             inside(layout.offset1, layout.stride1, (h + 1) / 2, (w + 1) & ~int64_t(1));
        if (layout.rgbStride) ok = ok && inside(layout.rgbOffset, layout.rgbStride, h, 4 * w);
    } else {
        ok = inside(layout.offset0, layout.stride0, h, 4 * w);
    }
    if (!ok) std::abort();
    return 0;
}
