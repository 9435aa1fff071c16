#pragma once

#include "video/video_frame.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class GpuDevice;
class GpuVideoPipeline;
class GpuVideoFrame;

// One raw local-camera picture in CPU memory; it does not own its pixels.
struct RawCameraVideo {
    int32_t format = 0;  // 0 NV12, 1 YUY2
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* planes[2] = {nullptr, nullptr};
    int32_t strides[2] = {0, 0};  // negative: each following row lies at a lower address
    bool fullRange = false;
    bool bt709 = false;
    bool chromaCenteredX = false;
    bool chromaCositedY = false;
};

// Uploads raw NV12/YUY2 camera pictures into GPU frames on an adapter's shared device.
class GpuCameraUploader {
public:
    GpuCameraUploader();
    GpuCameraUploader(const GpuCameraUploader&) = delete;
    GpuCameraUploader& operator=(const GpuCameraUploader&) = delete;
    ~GpuCameraUploader();

    bool open(const QString& adapterLuid, QString& error);
    VideoFrame upload(const RawCameraVideo& picture, QString& error);

    struct State {
        std::shared_ptr<GpuDevice> device;
        std::shared_ptr<GpuVideoPipeline> pipeline;
        std::vector<std::shared_ptr<GpuVideoFrame>> frames;
        QByteArray scratch[2];
    };

private:
    std::unique_ptr<State> state;
};
