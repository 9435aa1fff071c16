// The tabled form of the preview program gives the preview program's pixels for every
// layer draw and for the opaque draws of preview windows and read-backs.
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu/layer_draw_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_canvas_kernel.h"

#include <gtest/gtest.h>

namespace {

using namespace canvas_test;

// Straight and Premultiplied upload the same noise image as RGBA and differ only in the
// premultiplied flag given to the draw; Nv12 uploads through the `nv12` source instead.
enum class Picture { Straight, Premultiplied, Nv12 };

// `viewport` is in target pixels and may reach past the target's edges; `crop` is (0, 0, 1, 1) in
// every uncropped case below.
struct Geometry {
    const char* name;
    QRectF viewport;  // in a 64 × 48 target
    QRectF crop;
};

// Each channel mixes x and y differently modulo 256, and alpha varies too, so neighbouring pixels
// differ in colour and coverage and any sampling or blending mismatch shows. For example, pixel
// (1, 1) is rgba(48, 58, 7, 46).
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(
                x, y,
                QColor((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7) % 256, (x * 29 + y * 17) % 256));
    return image;
}

class LayerProgramTest : public ::testing::TestWithParam<std::tuple<Picture, Geometry>> {
protected:
    // The 38 × 22 source does not divide evenly into the 64 × 48 target, so every geometry
    // resamples.
    std::shared_ptr<GpuVideoFrame> frame(Picture kind)
    {
        return kind == Picture::Nv12 ? nv12.upload(38, 22, 38) : gpu.rgba(noise(QSize(38, 22)));
    }

    // A fresh mid-grey target on each call gives both programs identical pixels to blend over, and
    // the fixed `true` and 0.7 leave the shader as the only difference between the two draws.
    QImage draw(const GpuVideoFrame& source, const platform::gpu::CompiledShader& shader, const Geometry& g,
                int rotation, bool mirror, bool premultiplied)
    {
        QImage grey(64, 48, QImage::Format_RGBA8888);
        grey.fill(QColor(128, 128, 128));
        return layer_draw::drawOver(source, shader, grey,
                                    layer_draw::Draw{g.viewport, g.crop, rotation, mirror, true, 0.7f, premultiplied});
    }

    // Members are built in declaration order, so the one-AMD machine exists before `gpu` and
    // `nv12` create anything and is torn down after them.
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuFrameFixture gpu;
    layer_draw::Nv12Source nv12;
};

TEST_P(LayerProgramTest, MatchesThePreviewProgramForEveryTurnAndMirror)
{
    const auto& [kind, geometry] = GetParam();
    auto source = frame(kind);
    ASSERT_TRUE(source);
    const platform::gpu::CompiledShader& preview = *source->pipeline->previewShader;
    const platform::gpu::CompiledShader& tabled = tabledPreviewShader(preview);
    // A tabled shader that shared the preview kernel would only compare the program with itself.
    ASSERT_NE(tabled.kernel, preview.kernel);
    // Including 45 covers a turn that is not a right angle; each parameter set makes 5 × 2 = 10
    // draws per program.
    for (int rotation : {0, 90, 180, 270, 45})
        for (bool mirror : {false, true}) {
            const bool premultiplied = kind == Picture::Premultiplied;
            const QImage want = draw(*source, preview, geometry, rotation, mirror, premultiplied);
            const QImage got = draw(*source, tabled, geometry, rotation, mirror, premultiplied);
            // One step per channel allows for rounding differences between the two programs.
            EXPECT_LE(layer_draw::worstDifference(got, want), 1)
                << "rotation " << rotation << (mirror ? " mirrored" : "");
        }
}

// Preview windows and image read-backs draw the whole picture opaque, unturned, over
// whatever the target held: every target pixel the draw covers must be the program's.
TEST_P(LayerProgramTest, MatchesThePreviewProgramForOpaquePreviewDraws)
{
    const auto& [kind, geometry] = GetParam();
    auto source = frame(kind);
    ASSERT_TRUE(source);
    const platform::gpu::CompiledShader& preview = *source->pipeline->previewShader;
    QImage below(64, 48, QImage::Format_RGBA8888);
    below.fill(QColor(12, 21, 37));
    // Rotation 0, no mirror, the flag false and 1.0 match the opaque draw; the dark target colour
    // differs from the grey used above.
    const layer_draw::Draw opaque{
        geometry.viewport, geometry.crop, 0, false, false, 1.0f, kind == Picture::Premultiplied};
    const QImage want = layer_draw::drawOver(*source, preview, below, opaque);
    const QImage got = layer_draw::drawOver(*source, tabledPreviewShader(preview), below, opaque);
    EXPECT_LE(layer_draw::worstDifference(got, want), 1);
}

void PrintTo(Picture p, std::ostream* os)
{
    *os << (p == Picture::Nv12 ? "Nv12" : p == Picture::Premultiplied ? "Premultiplied" : "Straight");
}
void PrintTo(const Geometry& g, std::ostream* os)
{
    *os << g.name;
}

// Three pictures times four geometries gives 12 instances, each running both tests. Enlarged
// starts at x −5.5 and is 70.3 wide, and Cropped starts at y −4 and is 60 tall, so both reach past
// the 64 × 48 target.
INSTANTIATE_TEST_SUITE_P(
    Draws, LayerProgramTest,
    ::testing::Combine(::testing::Values(Picture::Straight, Picture::Premultiplied, Picture::Nv12),
                       ::testing::Values(Geometry{"Enlarged", QRectF(-5.5, 3.25, 70.3, 40.7), QRectF(0, 0, 1, 1)},
                                         Geometry{"Reduced", QRectF(10, 10, 20.5, 13), QRectF(0, 0, 1, 1)},
                                         Geometry{"Cropped", QRectF(2, -4, 50, 60), QRectF(0.2, 0.1, 0.5, 0.7)},
                                         Geometry{"OneToOne", QRectF(3, 5, 38, 22), QRectF(0, 0, 1, 1)})),
    [](const auto& info) {
        // Names come out as, for example, "Nv12_Cropped".
        std::ostringstream name;
        PrintTo(std::get<0>(info.param), &name);
        return name.str() + "_" + std::get<1>(info.param).name;
    });

}  // namespace
