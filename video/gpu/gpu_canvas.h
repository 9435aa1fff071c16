#pragma once

#include "video/canvas_records.h"
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/gpu/gpu_video_pipeline.h"
#include "video/video_frame.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <memory>

// What the composer hands to a render: the newest frame and its sequence number per
// input channel (index = channel), and the current picture and frame counter of each
// background clip, keyed by the clip's media record.
using CanvasChannelFrames = std::array<VideoFrame, 4>;
using CanvasChannelSequences = std::array<uint64_t, 4>;
using CanvasClipFrames = QHash<const CanvasMedia*, VideoFrame>;
using CanvasClipCounters = QHash<const CanvasMedia*, uint64_t>;

// The composition thread's GPU state: draws a layout's layers into one of four reusable
// RGBA targets. Used by one thread only.
class GpuCanvas {
public:
    struct Target {
        std::shared_ptr<GpuVideoFrame> frame;
        std::shared_ptr<platform::gpu::RenderTargetView> view;
    };
    // A channel's CPU picture on the GPU, and the cache key of the picture last put there.
    struct Upload {
        std::shared_ptr<GpuVideoFrame> frame;
        int64_t cacheKey = 0;
    };
    // An asset card's picture (premultiplied). The entry does not keep the asset alive:
    // it is dropped once the asset record is gone.
    struct UploadedAsset {
        std::shared_ptr<GpuVideoFrame> frame;
        std::weak_ptr<const Assets::Asset> asset;
    };

    GpuCanvas();
    GpuCanvas(const GpuCanvas&) = delete;
    GpuCanvas& operator=(const GpuCanvas&) = delete;
    ~GpuCanvas();

    // The composed canvas, an RGBA frame of the layout's size over opaque black, or null
    // with `error`. The result is one of the targets; it is not drawn into again while
    // anyone else holds it. Layers whose settings cannot be drawn are left out.
    std::shared_ptr<GpuVideoFrame> compose(const CanvasLayout& layout, const CanvasChannelFrames& frames,
                                           QString& error, const CanvasClipFrames& clipFrames = {});

    std::array<Target, 4> targets;
    std::array<Upload, 4> uploads;
    std::map<int64_t, UploadedAsset> assets;     // by the picture's cache key
    std::shared_ptr<GpuVideoPipeline> pipeline;  // the canvas's own, for scenes without GPU video
    std::shared_ptr<GpuDevice> device;           // the device of that pipeline
    bool attempted = false;                      // the own pipeline was tried
    QString error;                               // why that try failed
};
