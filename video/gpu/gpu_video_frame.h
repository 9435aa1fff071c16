#pragma once

#include "platform/gpu/device.h"
#include "video/gpu/gpu_video_pipeline.h"
#include "video/transport/camera_frame_layout.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

struct GpuFloat4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// Stage times of one camera read-back (monotonic ns).
struct GpuDownloadTiming {
    int64_t startNs = 0;
    int64_t lockedNs = 0;
    int64_t copyIssuedNs = 0;
    int64_t mappedNs = 0;
    int64_t bytesCopiedNs = 0;
    int64_t unmappedNs = 0;
    uint32_t rowPitch = 0;
    bool directCopy = false;
};

// A picture held in GPU textures with what the shaders need to turn it into RGB.
// Written only by its maker while no one else holds it; never changed afterwards.
class GpuVideoFrame {
public:
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<GpuVideoPipeline> pipeline;
    std::shared_ptr<platform::gpu::Texture> textures[2];
    std::shared_ptr<platform::gpu::ShaderResourceView> views[2];
    GpuFloat4 size;
    GpuFloat4 range;
    GpuFloat4 coefficients;
    float chroma[3] = {0, 0, 0};  // horizontal offset, vertical offset, mode

    platform::gpu::Device* device() const;
    bool render(const platform::gpu::RenderTargetView& target, int targetWidth, int targetHeight, QString& error,
                platform::gpu::Query* query = nullptr, const GpuVideoFrame* overlay = nullptr) const;
    platform::gpu::HResult completionStatus(const platform::gpu::Query& query) const;
    // Packs the frame for the virtual camera as NV12, RGB32 or NV12 followed by RGB32.
    bool download(bool rgb, CameraFrameLayout& layout, QByteArray& bytes, QString& error,
                  GpuDownloadTiming* timing = nullptr, bool nv12 = true, GpuReadback* readback = nullptr) const;
    static std::shared_ptr<GpuVideoFrame> createRgba(const std::shared_ptr<GpuVideoPipeline>& pipeline,
                                                     const QSize& size,
                                                     std::shared_ptr<platform::gpu::RenderTargetView>* targetView,
                                                     QString& error);
    void updateImage(const QImage& image, bool premultiplied);
    std::shared_ptr<GpuVideoFrame> uploadImage(const QImage& image, QString& error) const;
    // The frame as the preview program draws it, RGBA8888 at the frame's size.
    QImage readImage(QString& error, GpuReadback* readback = nullptr) const;
};
