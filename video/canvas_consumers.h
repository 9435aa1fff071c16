#pragma once

#include "video/transport/camera_usage_memory.h"

#include <QSize>

#include <vector>

// Which read-back formats the running virtual cameras need from a canvas.
struct CanvasConsumerFormats {
    bool rgb = false;  // an RGB32 or ARGB32 consumer runs at the canvas size
    bool yuv = false;  // an I420, NV12 or YUY2 consumer runs at the canvas size

    bool any() const { return rgb || yuv; }
    bool operator==(const CanvasConsumerFormats&) const = default;
};

// A table entry worth looking at: a live consumer process with a plausible format.
bool canvas_consumer_plausible(const CameraUsageMemory::Entry& entry);

// The entry runs the camera at a size that this canvas fills: the filter pads YUV rows
// (I420 width to 8, NV12 width to 4, YUY2 width to 2, I420/NV12 height to even), RGB is exact.
bool canvas_consumer_matches(const CameraUsageMemory::Entry& entry, const QSize& canvas);

// The formats wanted by the running consumers among `entries` that match the canvas.
CanvasConsumerFormats canvas_consumers_wanted(const std::vector<CameraUsageMemory::Entry>& entries,
                                              const QSize& canvas);
