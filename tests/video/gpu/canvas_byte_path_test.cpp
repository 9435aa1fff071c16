// The canvas layer program's byte form writes the pixels its float form writes, opaque or
// blended over a varied target, for every picture kind, turn, mirror, crop and opacity.
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu/layer_draw_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_canvas_kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace canvas_test;

// Picture kinds under test: straight RGBA, straight RGBA with every alpha opaque, premultiplied
// RGBA, and NV12 at an odd (41 × 23) and an even (40 × 24) size.
enum class Source { Straight, StraightOpaque, Premultiplied, Nv12, Nv12Even };

// viewport is in target pixels and crop is a fraction of the source picture; blend chooses
// blending over replacing, and opacity scales the layer.
struct Case {
    const char* name;
    Source source;
    QRectF viewport;  // in a 70 × 50 target
    QRectF crop;
    bool blend;
    float opacity;
};

// The four channels vary independently with position, so alpha takes many values and a swapped
// channel or misplaced texel changes the result; seed shifts red, blue and alpha.
QImage pattern(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y,
                                QColor((x * 37 + y * 11 + seed) % 256, (x * 5 + y * 53) % 256, (x * y * 7 + seed) % 256,
                                       (x * 29 + y * 17 + seed) % 256));
    return image;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ByteFormTest : public ::testing::TestWithParam<Case> {
protected:
    std::shared_ptr<GpuVideoFrame> frame(Source kind)
    {
        if (kind == Source::Straight) return gpu.rgba(pattern(QSize(41, 23), 0));
        // The round trip through RGBX sets every alpha to 255 and keeps the colours.
        if (kind == Source::StraightOpaque)
            return gpu.rgba(pattern(QSize(41, 23), 0)
                                .convertToFormat(QImage::Format_RGBX8888)
                                .convertToFormat(QImage::Format_RGBA8888));
        if (kind == Source::Premultiplied)
            return gpu.rgba(pattern(QSize(41, 23), 0).convertToFormat(QImage::Format_RGBA8888_Premultiplied));
        if (kind == Source::Nv12Even) return nv12.upload(40, 24, 42);
        return nv12.upload(41, 23, 42);
    }

    // Installs a machine with one AMD adapter for the lifetime of each test.
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuFrameFixture gpu;
    layer_draw::Nv12Source nv12;
};

TEST_P(ByteFormTest, WritesTheFloatFormsPixels)
{
    const Case& c = GetParam();
    auto source = frame(c.source);
    ASSERT_TRUE(source);
    // The tabled preview shader carries the byte kernel under test; a copy with byteKernel cleared
    // is the same program run in its float form, which serves as the reference.
    const platform::gpu::CompiledShader& bytes = tabledPreviewShader(*source->pipeline->previewShader);
    ASSERT_TRUE(bytes.byteKernel);
    platform::gpu::CompiledShader floats = bytes;
    floats.byteKernel = nullptr;
    const QImage below = pattern(QSize(70, 50), 91);
    // Each case is drawn in all four quarter turns, both plain and mirrored, over the same varied
    // target.
    for (int rotation : {0, 90, 180, 270})
        for (bool mirror : {false, true}) {
            const layer_draw::Draw draw{
                c.viewport, c.crop, rotation, mirror, c.blend, c.opacity, c.source == Source::Premultiplied};
            const QImage want = layer_draw::drawOver(*source, floats, below, draw);
            const QImage got = layer_draw::drawOver(*source, bytes, below, draw);
            // Rounding may let the byte form differ from the float form by at most one level in
            // any channel.
            EXPECT_LE(layer_draw::worstDifference(got, want), 1)
                << "rotation " << rotation << (mirror ? " mirrored" : "");
        }
}

// The whole source picture as a crop, in fractions of its size.
const QRectF kWhole(0, 0, 1, 1);

// OneToOne viewports match the source size, so each texel lands on one pixel; Turned ones swap it
// to 23 × 41; negative origins or sizes beyond 70 × 50 push part of the layer outside the target;
// test names come from Case::name.
INSTANTIATE_TEST_SUITE_P(
    Draws, ByteFormTest,
    ::testing::Values(
        Case{"StraightOpaqueOneToOne", Source::Straight, QRectF(3, 5, 41, 23), kWhole, false, 1.0f},
        Case{"StraightOpaqueEnlarged", Source::Straight, QRectF(-5.5, 3.25, 80.3, 40.7), kWhole, false, 0.7f},
        Case{"StraightBlendedReduced", Source::Straight, QRectF(10, 10, 13.5, 9), kWhole, true, 1.0f},
        Case{"StraightBlendedCropped", Source::Straight, QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7), true, 0.7f},
        Case{"PremultipliedBlendedEnlarged", Source::Premultiplied, QRectF(-3, 1, 77, 45), kWhole, true, 1.0f},
        Case{"PremultipliedBlendedOneToOne", Source::Premultiplied, QRectF(3, 5, 41, 23), kWhole, true, 0.45f},
        Case{"PremultipliedOpaqueFallsBack", Source::Premultiplied, QRectF(2, 2, 60, 40), kWhole, false, 1.0f},
        Case{"Nv12OpaqueOneToOne", Source::Nv12, QRectF(3, 5, 41, 23), kWhole, false, 1.0f},
        Case{"Nv12OpaqueReduced", Source::Nv12, QRectF(10, 10, 13.5, 9), kWhole, false, 1.0f},
        Case{"Nv12BlendedEnlarged", Source::Nv12, QRectF(-5.5, 3.25, 80.3, 40.7), kWhole, true, 0.7f},
        Case{"Nv12BlendedCropped", Source::Nv12, QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7), true, 0.3f},
        Case{"Nv12BlendedInvisible", Source::Nv12, QRectF(0, 0, 70, 50), kWhole, true, 0.0f},
        // One texel per pixel, upright and turned, partly outside the target, at odd offsets.
        Case{"StraightBlendedOneToOne", Source::Straight, QRectF(3, 5, 41, 23), kWhole, true, 1.0f},
        Case{"StraightBlendedOneToOneTurned", Source::Straight, QRectF(30, 12, 23, 41), kWhole, true, 1.0f},
        Case{"OpaqueTexelsBlendedOneToOneTurned", Source::StraightOpaque, QRectF(8, 4, 23, 41), kWhole, true, 1.0f},
        Case{"StraightOpaqueOneToOneTurnedClipped", Source::Straight, QRectF(55, -7, 23, 41), kWhole, false, 1.0f},
        Case{"Nv12OpaqueOneToOneClipped", Source::Nv12, QRectF(-7, 31, 41, 23), kWhole, false, 1.0f},
        Case{"Nv12OpaqueOneToOneTurned", Source::Nv12, QRectF(9, 3, 23, 41), kWhole, false, 0.6f},
        Case{"Nv12BlendedOneToOne", Source::Nv12, QRectF(11, 7, 41, 23), kWhole, true, 0.7f},
        Case{"Nv12EvenOpaqueOneToOne", Source::Nv12Even, QRectF(3, 5, 40, 24), kWhole, false, 1.0f},
        Case{"Nv12EvenOpaqueOneToOneClipped", Source::Nv12Even, QRectF(45, -3, 40, 24), kWhole, false, 1.0f},
        Case{"Nv12EvenBlendedOneToOne", Source::Nv12Even, QRectF(17, 20, 40, 24), kWhole, true, 0.35f},
        Case{"Nv12EvenBlendedOneToOneTurned", Source::Nv12Even, QRectF(1, 9, 24, 40), kWhole, true, 0.8f},
        Case{"Nv12EvenOpaqueOneToOneCropped", Source::Nv12Even, QRectF(5, 5, 20, 12), QRectF(0.25, 0.25, 0.5, 0.5),
             false, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
