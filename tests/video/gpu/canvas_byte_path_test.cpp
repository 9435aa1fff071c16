// The canvas layer program's byte form writes the pixels its float form writes, opaque or
// blended over a varied target, for every picture kind, turn, mirror, crop and opacity.
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_canvas_kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

using namespace canvas_test;

enum class Source { Straight, Premultiplied, Nv12 };

struct Case {
    const char* name;
    Source source;
    QRectF viewport;  // in a 70 × 50 target
    QRectF crop;
    bool blend;
    float opacity;
};

QImage pattern(QSize size, int seed) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 37 + y * 11 + seed) % 256, (x * 5 + y * 53) % 256,
                                             (x * y * 7 + seed) % 256, (x * 29 + y * 17 + seed) % 256));
    return image;
}

class ByteFormTest : public ::testing::TestWithParam<Case> {
protected:
    std::shared_ptr<GpuVideoFrame> frame(Source kind) {
        if (kind == Source::Straight) return gpu.rgba(pattern(QSize(41, 23), 0));
        if (kind == Source::Premultiplied)
            return gpu.rgba(pattern(QSize(41, 23), 0).convertToFormat(QImage::Format_RGBA8888_Premultiplied));
        luma.resize(41 * 23);
        chroma.resize(42 * 12);
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(40 + (i * 53) % 180);
        RawCameraVideo raw;
        raw.width = 41;
        raw.height = 23;
        raw.planes[0] = luma.data();
        raw.planes[1] = chroma.data();
        raw.strides[0] = 41;
        raw.strides[1] = 42;
        QString error;
        EXPECT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), error)) << error.toStdString();
        VideoFrame uploaded = uploader.upload(raw, error);
        EXPECT_TRUE(uploaded.gpuFrame) << error.toStdString();
        return uploaded.gpuFrame;
    }

    QImage draw(const GpuVideoFrame& source, const platform::gpu::CompiledShader& shader, const Case& c,
                int rotation, bool mirror) {
        GpuVideoPipeline& pipeline = *source.pipeline;
        GpuContextLock lock(pipeline.context);
        GpuReadback target;
        QString error;
        EXPECT_TRUE(pipeline.target(70, 50, target, error));
        auto& context = *pipeline.context->deviceContext;
        const QImage below = pattern(QSize(70, 50), 91);
        context.updateSubresource(*target.output, 0, below.constBits(), static_cast<int32_t>(below.bytesPerLine()));
        pipeline.draw(source, *target.outputView, c.viewport.x(), c.viewport.y(), c.viewport.width(),
                      c.viewport.height(), shader, 0, rotation, c.blend, c.opacity, c.source == Source::Premultiplied,
                      nullptr, mirror, c.crop);
        context.copyResource(*target.staging, *target.output);
        platform::gpu::Mapped map;
        context.map(*target.staging, 0, map);
        QImage image = QImage(map.data, 70, 50, map.rowPitch, QImage::Format_RGBA8888).copy();
        context.unmap(*target.staging, 0);
        return image;
    }

    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuFrameFixture gpu;
    GpuCameraUploader uploader;
    std::vector<uint8_t> luma, chroma;
};

TEST_P(ByteFormTest, WritesTheFloatFormsPixels) {
    const Case& c = GetParam();
    auto source = frame(c.source);
    ASSERT_TRUE(source);
    const platform::gpu::CompiledShader& bytes = canvasLayerShader(*source->pipeline->previewShader);
    ASSERT_TRUE(bytes.byteKernel);
    platform::gpu::CompiledShader floats = bytes;
    floats.byteKernel = nullptr;
    for (int rotation : {0, 90, 180, 270})
        for (bool mirror : {false, true}) {
            const QImage want = draw(*source, floats, c, rotation, mirror);
            const QImage got = draw(*source, bytes, c, rotation, mirror);
            int worst = 0;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 70 * 4; ++x)
                    worst = std::max(worst, std::abs(got.constScanLine(y)[x] - want.constScanLine(y)[x]));
            EXPECT_LE(worst, 1) << "rotation " << rotation << (mirror ? " mirrored" : "");
        }
}

const QRectF kWhole(0, 0, 1, 1);

INSTANTIATE_TEST_SUITE_P(
    Draws, ByteFormTest,
    ::testing::Values(
        Case{"StraightOpaqueOneToOne", Source::Straight, QRectF(3, 5, 41, 23), kWhole, false, 1.0f},
        Case{"StraightOpaqueEnlarged", Source::Straight, QRectF(-5.5, 3.25, 80.3, 40.7), kWhole, false, 0.7f},
        Case{"StraightBlendedReduced", Source::Straight, QRectF(10, 10, 13.5, 9), kWhole, true, 1.0f},
        Case{"StraightBlendedCropped", Source::Straight, QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7), true,
             0.7f},
        Case{"PremultipliedBlendedEnlarged", Source::Premultiplied, QRectF(-3, 1, 77, 45), kWhole, true, 1.0f},
        Case{"PremultipliedBlendedOneToOne", Source::Premultiplied, QRectF(3, 5, 41, 23), kWhole, true, 0.45f},
        Case{"PremultipliedOpaqueFallsBack", Source::Premultiplied, QRectF(2, 2, 60, 40), kWhole, false, 1.0f},
        Case{"Nv12OpaqueOneToOne", Source::Nv12, QRectF(3, 5, 41, 23), kWhole, false, 1.0f},
        Case{"Nv12OpaqueReduced", Source::Nv12, QRectF(10, 10, 13.5, 9), kWhole, false, 1.0f},
        Case{"Nv12BlendedEnlarged", Source::Nv12, QRectF(-5.5, 3.25, 80.3, 40.7), kWhole, true, 0.7f},
        Case{"Nv12BlendedCropped", Source::Nv12, QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7), true, 0.3f},
        Case{"Nv12BlendedInvisible", Source::Nv12, QRectF(0, 0, 70, 50), kWhole, true, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
