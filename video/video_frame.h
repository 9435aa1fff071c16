#pragma once

#include "video/transport/camera_frame_layout.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>

class GpuVideoFrame;

// One picture passed by value between channels, decoder, composer and previews.
// Copies share the image, GPU frame and bytes; a moved-from frame keeps none of them.
struct VideoFrame {
    QImage image;                             // CPU picture; null when on the GPU or absent
    std::shared_ptr<GpuVideoFrame> gpuFrame;  // picture held in GPU textures
    QByteArray bytes;                         // packed pixels arranged as `layout` says
    CameraFrameLayout layout;
    int64_t inputNs = 0;    // access unit handed to the decoder; 0 = unknown
    int64_t decodedNs = 0;  // decoder returned the picture; 0 = not decoded
    int64_t readyNs = 0;    // converted and handed on; 0 = not set
    int32_t rotation = 0;   // clockwise degrees to turn the picture by when drawn (clips only)

    VideoFrame() = default;
    VideoFrame(const VideoFrame&) = default;
    VideoFrame& operator=(const VideoFrame&) = default;
    VideoFrame(VideoFrame&& other) noexcept = default;
    VideoFrame& operator=(VideoFrame&& other) noexcept = default;
    ~VideoFrame() = default;

    bool hasPicture() const { return gpuFrame != nullptr || !image.isNull(); }
};
