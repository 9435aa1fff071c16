// A reused canvas target never shows the previous frame: it starts black unless its first
// layer replaces every pixel.
#include "tests/video/gpu/canvas_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace canvas_test;

struct ClearCase {
    const char* name;
    int scale;    // of the red channel picture, which covers the canvas at 100
    int opacity;  // below 100 the layer blends
    QColor corner;
    QColor centre;
};

void PrintTo(const ClearCase& c, std::ostream* os)
{
    *os << c.name;
}

class CanvasStartTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(CanvasStartTest, ShowsNothingOfTheFrameBefore)
{
    const ClearCase& c = GetParam();
    GpuFrameFixture gpu;
    GpuCanvas canvas;
    QString error;
    CanvasChannelFrames frames;
    frames[0] = gpuVideo(gpu, filled(kCanvas, kWhite));
    frames[1] = gpuVideo(gpu, filled(kCanvas, kRed));
    // The white frame is dropped at once, so the next composition draws into its target.
    ASSERT_TRUE(canvas.compose(layoutOf({channelLayer(0)}), frames, error)) << error.toStdString();

    CanvasLayer red = channelLayer(1);
    red.scale = c.scale;
    red.opacity = c.opacity;
    auto frame = canvas.compose(layoutOf({red}), frames, error);
    ASSERT_TRUE(frame) << error.toStdString();
    const QImage image = readBack(frame);
    EXPECT_TRUE(near(image, QPoint(0, 0), c.corner));
    EXPECT_TRUE(near(image, QPoint(kCanvas.width() - 1, kCanvas.height() - 1), c.corner));
    EXPECT_TRUE(near(image, QPoint(kCanvas.width() / 2, kCanvas.height() / 2), c.centre));
}

INSTANTIATE_TEST_SUITE_P(FirstLayers, CanvasStartTest,
                         ::testing::Values(ClearCase{"OpaqueCovering", 100, 100, kRed, kRed},
                                           ClearCase{"OpaqueSmaller", 50, 100, kBlack, kRed},
                                           ClearCase{"HalfOpacityCovering", 100, 50, QColor(128, 0, 0),
                                                     QColor(128, 0, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
