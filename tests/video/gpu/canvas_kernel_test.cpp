// The canvas's tabled layer program gives the preview program's pixels for every layer draw.
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_canvas_kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace canvas_test;

enum class Picture { Straight, Premultiplied, Nv12 };

struct Geometry {
    const char* name;
    QRectF viewport;  // in a 64 × 48 target
    QRectF crop;
};

QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7) % 256,
                                             (x * 29 + y * 17) % 256));
    return image;
}

class LayerProgramTest : public ::testing::TestWithParam<std::tuple<Picture, Geometry>> {
protected:
    std::shared_ptr<GpuVideoFrame> frame(Picture kind) {
        if (kind != Picture::Nv12) return gpu.rgba(noise(QSize(38, 22)));
        luma.resize(38 * 22);
        chroma.resize(38 * 11);
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(40 + (i * 53) % 180);
        RawCameraVideo raw;
        raw.width = 38;
        raw.height = 22;
        raw.planes[0] = luma.data();
        raw.planes[1] = chroma.data();
        raw.strides[0] = raw.strides[1] = 38;
        QString error;
        EXPECT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), error)) << error.toStdString();
        VideoFrame uploaded = uploader.upload(raw, error);
        EXPECT_TRUE(uploaded.gpuFrame) << error.toStdString();
        return uploaded.gpuFrame;
    }

    QImage draw(const GpuVideoFrame& source, const platform::gpu::CompiledShader& shader, const Geometry& g,
                int rotation, bool mirror, bool premultiplied) {
        GpuVideoPipeline& pipeline = *source.pipeline;
        GpuContextLock lock(pipeline.context);
        GpuReadback target;
        QString error;
        EXPECT_TRUE(pipeline.target(64, 48, target, error));
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        pipeline.context->deviceContext->clearRenderTarget(*target.outputView, grey);
        pipeline.draw(source, *target.outputView, g.viewport.x(), g.viewport.y(), g.viewport.width(),
                      g.viewport.height(), shader, 0, rotation, true, 0.7f, premultiplied, nullptr, mirror, g.crop);
        auto& context = *pipeline.context->deviceContext;
        context.copyResource(*target.staging, *target.output);
        platform::gpu::Mapped map;
        context.map(*target.staging, 0, map);
        QImage image = QImage(map.data, 64, 48, map.rowPitch, QImage::Format_RGBA8888).copy();
        context.unmap(*target.staging, 0);
        return image;
    }

    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuFrameFixture gpu;
    GpuCameraUploader uploader;
    std::vector<uint8_t> luma, chroma;
};

TEST_P(LayerProgramTest, MatchesThePreviewProgramForEveryTurnAndMirror) {
    const auto& [kind, geometry] = GetParam();
    auto source = frame(kind);
    ASSERT_TRUE(source);
    const platform::gpu::CompiledShader& preview = *source->pipeline->previewShader;
    const platform::gpu::CompiledShader& tabled = canvasLayerShader(preview);
    ASSERT_NE(tabled.kernel, preview.kernel);
    for (int rotation : {0, 90, 180, 270, 45})
        for (bool mirror : {false, true}) {
            const bool premultiplied = kind == Picture::Premultiplied;
            const QImage want = draw(*source, preview, geometry, rotation, mirror, premultiplied);
            const QImage got = draw(*source, tabled, geometry, rotation, mirror, premultiplied);
            int worst = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64 * 4; ++x)
                    worst = std::max(worst, std::abs(got.constScanLine(y)[x] - want.constScanLine(y)[x]));
            EXPECT_LE(worst, 1) << "rotation " << rotation << (mirror ? " mirrored" : "");
        }
}

void PrintTo(Picture p, std::ostream* os) {
    *os << (p == Picture::Nv12 ? "Nv12" : p == Picture::Premultiplied ? "Premultiplied" : "Straight");
}
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

INSTANTIATE_TEST_SUITE_P(
    Draws, LayerProgramTest,
    ::testing::Combine(::testing::Values(Picture::Straight, Picture::Premultiplied, Picture::Nv12),
                       ::testing::Values(Geometry{"Enlarged", QRectF(-5.5, 3.25, 70.3, 40.7), QRectF(0, 0, 1, 1)},
                                         Geometry{"Reduced", QRectF(10, 10, 20.5, 13), QRectF(0, 0, 1, 1)},
                                         Geometry{"Cropped", QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7)},
                                         Geometry{"OneToOne", QRectF(3, 5, 38, 22), QRectF(0, 0, 1, 1)})),
    [](const auto& info) {
        std::ostringstream name;
        PrintTo(std::get<0>(info.param), &name);
        return name.str() + "_" + std::get<1>(info.param).name;
    });

}  // namespace
