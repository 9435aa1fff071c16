/*
 * Nv12Source uploads a patterned NV12 picture through GpuCameraUploader. drawOver renders one Draw
 * onto a target preloaded with a background picture and reads it back, and worstDifference
 * measures how far two results differ. Failures are reported through gtest expectations, not
 * return values.
 */
#pragma once

// Pictures and single layer draws for comparing two forms of the canvas layer program.
#include "tests/video/gpu/gpu_frame_fixture.h"
#include "video/gpu/gpu_camera_uploader.h"

#include <gtest/gtest.h>

#include <QRectF>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace layer_draw {

// An NV12 camera picture with texture in both planes; keeps its bytes and uploader.
struct Nv12Source {
    // Luma is 16 + (i*37) % 220 (16 to 235) and chroma is 40 + (i*53) % 180 (40 to 219), so both
    // planes vary. The chroma plane has (height + 1) / 2 rows of chromaStride bytes; height 5
    // gives 3 rows.
    std::shared_ptr<GpuVideoFrame> upload(int width, int height, int chromaStride)
    {
        luma.resize(static_cast<size_t>(width) * height);
        chroma.resize(static_cast<size_t>(chromaStride) * ((height + 1) / 2));
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(40 + (i * 53) % 180);
        // raw points into the member vectors, so the bytes live as long as the source.
        RawCameraVideo raw;
        raw.width = width;
        raw.height = height;
        raw.planes[0] = luma.data();
        raw.planes[1] = chroma.data();
        raw.strides[0] = width;
        raw.strides[1] = chromaStride;
        QString error;
        EXPECT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), error)) << error.toStdString();
        VideoFrame uploaded = uploader.upload(raw, error);
        EXPECT_TRUE(uploaded.gpuFrame) << error.toStdString();
        return uploaded.gpuFrame;
    }

    GpuCameraUploader uploader;
    std::vector<uint8_t> luma, chroma;
};

// The viewport is in target pixels. The crop is in fractions of the picture and defaults to all of
// it.
struct Draw {
    QRectF viewport;
    QRectF crop{0, 0, 1, 1};
    int rotation = 0;
    bool mirror = false;
    bool blend = true;
    float opacity = 1.0f;
    bool premultiplied = false;
};

// One layer draw over `below` (an RGBA8888 picture of the target's size), read back.
inline QImage drawOver(const GpuVideoFrame& source, const platform::gpu::CompiledShader& shader, const QImage& below,
                       const Draw& d)
{
    GpuVideoPipeline& pipeline = *source.pipeline;
    GpuContextLock lock(pipeline.context);
    GpuReadback target;
    QString error;
    EXPECT_TRUE(pipeline.target(below.width(), below.height(), target, error)) << error.toStdString();
    auto& context = *pipeline.context->deviceContext;
    // Loads below into the output with its own bytesPerLine as the pitch, so the layer is drawn
    // over that picture.
    context.updateSubresource(*target.output, 0, below.constBits(), static_cast<int32_t>(below.bytesPerLine()));
    pipeline.draw(source, *target.outputView, d.viewport.x(), d.viewport.y(), d.viewport.width(), d.viewport.height(),
                  shader, 0, d.rotation, d.blend, d.opacity, d.premultiplied, nullptr, d.mirror, d.crop);
    // The output is mapped through the staging texture. The image is copied before unmap because
    // the QImage only wraps the mapped memory at its rowPitch.
    context.copyResource(*target.staging, *target.output);
    platform::gpu::Mapped map;
    context.map(*target.staging, 0, map);
    QImage image = QImage(map.data, below.width(), below.height(), map.rowPitch, QImage::Format_RGBA8888).copy();
    context.unmap(*target.staging, 0);
    return image;
}

// The largest difference of any channel of any pixel.
inline int worstDifference(const QImage& a, const QImage& b)
{
    // Compares raw bytes, alpha included; both pictures must have the same size and format.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            worst = std::max(worst, std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]));
    return worst;
}

}  // namespace layer_draw
