// Where layers land: the layer rectangle, and the picture it produces on each composition path.
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/canvas_layer_geometry.h"
#include "video/gpu/rendered_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace canvas_test;

// ---- The rectangle ----

struct RectCase {
    const char* name;
    QSize canvas;
    QSizeF source;
    std::function<void(CanvasLayer&)> set;
    // The turn given to canvasLayerRect as its own argument, apart from the layer's settings.
    int rotation;
    // Expected rectangle in canvas pixels, compared within 0.01 on each coordinate.
    QRectF want;
};

void PrintTo(const RectCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayerRectTest : public ::testing::TestWithParam<RectCase> {};

// No GPU is involved here; the rectangle comes straight from canvasLayerRect.
TEST_P(LayerRectTest, PlacesTheFittedScaledSourceAroundTheLayerCentre)
{
    const RectCase& c = GetParam();
    CanvasLayer layer = channelLayer(0);
    if (c.set) c.set(layer);
    const QRectF got = canvasLayerRect(c.canvas, c.source, layer, c.rotation);
    EXPECT_NEAR(got.x(), c.want.x(), 0.01);
    EXPECT_NEAR(got.y(), c.want.y(), 0.01);
    EXPECT_NEAR(got.width(), c.want.width(), 0.01);
    EXPECT_NEAR(got.height(), c.want.height(), 0.01);
}

const QSize kPortrait(1080, 1920);
// Crop 0.5 wide leaves 960 × 1080, which 1080/960 = 1.125 fits to 1080 × 1215 at y 352.5; a
// quarter turn transposes the source to 1080 × 1920, which fills the canvas exactly.
const QSizeF kLandscapeSource(1920, 1080);

// Fit scales 1920 × 1080 by 1080/1920 = 0.5625 to 1080 × 607.5, centred at y (1920 − 607.5)/2 =
// 656.25; Fill scales by 1920/1080 instead, to 3413.33 wide at x (1080 − 3413.33)/2 = −1166.67.
INSTANTIATE_TEST_SUITE_P(
    Canvas, LayerRectTest,
    ::testing::Values(
        RectCase{"Fit", kPortrait, kLandscapeSource, nullptr, 0, QRectF(0, 656.25, 1080, 607.5)},
        RectCase{"Fill", kPortrait, kLandscapeSource, [](CanvasLayer& l) { l.fill = true; }, 0,
                 QRectF(-1166.6667, 0, 3413.3333, 1920)},
        RectCase{"QuarterTurnTransposesTheSource", kPortrait, kLandscapeSource, nullptr, 90, QRectF(0, 0, 1080, 1920)},
        RectCase{"HalfTurnKeepsTheShape", kPortrait, kLandscapeSource, nullptr, 180, QRectF(0, 656.25, 1080, 607.5)},
        RectCase{"ThreeQuarterTurn", kPortrait, kLandscapeSource, nullptr, 270, QRectF(0, 0, 1080, 1920)},
        RectCase{"CropNarrowsTheSource", kPortrait, kLandscapeSource,
                 [](CanvasLayer& l) { l.crop = QRectF(0.25, 0, 0.5, 1); }, 0, QRectF(0, 352.5, 1080, 1215)},
        RectCase{"ScaledAndMoved", kPortrait, kLandscapeSource,
                 [](CanvasLayer& l) {
                     // Scale 50 halves 1080 × 607.5 to 540 × 303.75; x 0 and y 1000 put the centre
                     // on the left and bottom edges, giving x −270 and y 1920 − 151.875 =
                     // 1768.125.
                     l.scale = 50;
                     l.x = 0;
                     l.y = 1000;
                 },
                 0, QRectF(-270, 1768.125, 540, 303.75)},
        RectCase{"DoubleSizeExtendsBeyondTheCanvas", kPortrait, kLandscapeSource, [](CanvasLayer& l) { l.scale = 200; },
                 0, QRectF(-540, 352.5, 2160, 1215)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Settings a damaged file may hold ----

struct ProblemCase {
    const char* name;
    std::function<void(CanvasLayer&)> set;
    const char* mentions;  // empty: the layer can be drawn
};

void PrintTo(const ProblemCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayerProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(LayerProblemTest, NamesTheSettingThatCannotBeDrawn)
{
    const ProblemCase& c = GetParam();
    CanvasLayer layer = channelLayer(1);
    c.set(layer);
    const QString problem = canvasLayerProblem(layer);
    // An empty mentions string means no problem is expected at all.
    if (*c.mentions == '\0')
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    else
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.mentions))) << problem.toStdString();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Crop 0.5 + 0.6 runs past the right edge, and a width of 0.001 is thinner than allowed, whereas
// the 0.01 above passes.
INSTANTIATE_TEST_SUITE_P(
    Settings, LayerProblemTest,
    ::testing::Values(
        ProblemCase{"Defaults", [](CanvasLayer&) {}, ""},
        ProblemCase{"EdgesOfEveryRange",
                    [](CanvasLayer& l) {
                        // Each value sits at one end of its allowed range.
                        l.x = 0, l.y = 1000, l.scale = 200, l.rotation = 270, l.opacity = 100;
                        // The crop's right edge lands exactly on 1.0 and its height passes 1.0 by
                        // 1e-12, so the range check must allow rounding noise.
                        l.crop = QRectF(0.99, 0, 0.01, 1.0 + 1e-12);
                    },
                    ""},
        ProblemCase{"CropNaN", [](CanvasLayer& l) { l.crop = QRectF(kNaN, 0, 1, 1); }, "crop"},
        ProblemCase{"CropInfinite", [](CanvasLayer& l) { l.crop = QRectF(0, 0, kInf, 1); }, "crop"},
        ProblemCase{"CropOutsideThePicture", [](CanvasLayer& l) { l.crop = QRectF(0.5, 0, 0.6, 1); }, "crop"},
        ProblemCase{"CropNegative", [](CanvasLayer& l) { l.crop = QRectF(-0.2, 0, 0.5, 1); }, "crop"},
        ProblemCase{"CropTooThin", [](CanvasLayer& l) { l.crop = QRectF(0, 0, 0.001, 1); }, "crop"},
        ProblemCase{"PositionBeyondTheCanvas", [](CanvasLayer& l) { l.x = 1500; }, "x 1500"},
        ProblemCase{"NegativePosition", [](CanvasLayer& l) { l.y = -1; }, "y -1"},
        ProblemCase{"ScaleZero", [](CanvasLayer& l) { l.scale = 0; }, "scale 0"},
        ProblemCase{"ScaleHuge", [](CanvasLayer& l) { l.scale = 100000; }, "scale 100000"},
        ProblemCase{"RotationNotAQuarterTurn", [](CanvasLayer& l) { l.rotation = 45; }, "rotation 45"},
        ProblemCase{"RotationFullTurn", [](CanvasLayer& l) { l.rotation = 360; }, "rotation 360"},
        ProblemCase{"OpacityAboveFull", [](CanvasLayer& l) { l.opacity = 150; }, "opacity 150"},
        ProblemCase{"ChannelBeyondTheFour", [](CanvasLayer& l) { l.channel = 7; }, "channel 7"},
        ProblemCase{"UnknownType", [](CanvasLayer& l) { l.type = static_cast<CanvasLayerType>(9); }, "type 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasSizeProblem, AcceptsOneToTheLargestSourceSize)
{
    EXPECT_TRUE(canvasSizeProblem(QSize(1, 1)).isEmpty());
    EXPECT_TRUE(canvasSizeProblem(QSize(4096, 4096)).isEmpty());
    EXPECT_FALSE(canvasSizeProblem(QSize(0, 1920)).isEmpty());
    EXPECT_FALSE(canvasSizeProblem(QSize(-1, -1)).isEmpty());
    // 4097 is one past the largest side accepted.
    EXPECT_FALSE(canvasSizeProblem(QSize(1080, 4097)).isEmpty());
}

// ---- Pixels on every path ----

struct Probe {
    QPoint at;
    QColor colour;
};

struct PixelCase {
    const char* name;
    std::function<void(CanvasLayer&)> set;
    std::vector<Probe> probes;
};

void PrintTo(const PixelCase& c, std::ostream* os)
{
    *os << c.name;
}

// How the channel's picture reaches the canvas.
enum class Path {
    GpuTexture,  // a decoded frame drawn from its texture
    GpuUpload,   // a CPU picture uploaded by the canvas
    CpuPainter,  // no usable GPU: painted with QPainter
};

// Used in generated test names; the final return covers values outside the enum.
std::string pathName(Path p)
{
    switch (p) {
        case Path::GpuTexture:
            return "GpuTexture";
        case Path::GpuUpload:
            return "GpuUpload";
        case Path::CpuPainter:
            return "CpuPainter";
    }
    return "?";
}

void PrintTo(Path p, std::ostream* os)
{
    *os << pathName(p);
}

// The canvas picture of a one-layer layout on the given path.
QImage composed(Path path, const CanvasLayer& layer, const QImage& picture)
{
    // The fixture's device carries GpuTexture frames, and the canvas composes on it even when the
    // machine offers no adapter.
    GpuFrameFixture gpu;
    // An adapter the probe selects gives the canvas a pipeline of its own for uploads.
    // Without one (the CPU painter's case) nothing composes on the GPU.
    fixtures::ScopedMachine machine(path == Path::GpuUpload ? fixtures::machineWith({fixtures::amd()})
                                                            : platform::gpu::softwareOnlyMachine());
    CanvasChannelFrames frames;
    // The picture goes on whichever channel the layer names; only GpuTexture gets a decoded GPU
    // frame.
    frames[layer.channel] = path == Path::GpuTexture ? gpuVideo(gpu, picture) : cpuVideo(picture);
    GpuCanvas canvas;
    RenderedCanvas slot;
    // Errors are ignored here; success is judged by render's result.
    EXPECT_TRUE(slot.render(layoutOf({layer}), frames, {1, 1, 1, 1}, canvas, [](const QString&) {}));
    // Only the CPU painter path yields an image instead of a GPU frame.
    EXPECT_EQ(slot.snapshot.frame != nullptr, path != Path::CpuPainter);
    return slot.snapshot.frame ? readBack(slot.snapshot.frame) : slot.snapshot.image;
}

class LayerPixelsTest : public ::testing::TestWithParam<std::tuple<PixelCase, Path>> {};

// As the Fit probes show, quadrants() is red top-left, green top-right, blue bottom-left and white
// bottom-right; each case moves these colours.
TEST_P(LayerPixelsTest, ShowTheQuadrantsWhereTheLayerPutsThem)
{
    const auto& [c, path] = GetParam();
    CanvasLayer layer = channelLayer(2);
    if (c.set) c.set(layer);
    const QImage image = composed(path, layer, quadrants());
    ASSERT_EQ(image.size(), kCanvas);
    for (const Probe& probe : c.probes) EXPECT_TRUE(near(image, probe.at, probe.colour));
}

// Probe points sit well inside the quadrants, away from edges that sampling blurs.
const std::vector<PixelCase> kPixelCases = {
    {"Fit",
     nullptr,
     {{{27, 80}, kRed},
      {{81, 80}, kGreen},
      {{27, 115}, kBlue},
      {{81, 115}, kWhite},
      {{54, 20}, kBlack},
      {{54, 175}, kBlack}}},
    {"Fill",
     [](CanvasLayer& l) { l.fill = true; },
     {{{10, 48}, kRed}, {{98, 48}, kGreen}, {{10, 150}, kBlue}, {{98, 150}, kWhite}}},
    {"Rotation90",
     [](CanvasLayer& l) { l.rotation = 90; },
     {{{27, 48}, kBlue}, {{81, 48}, kRed}, {{27, 144}, kWhite}, {{81, 144}, kGreen}}},
    {"Rotation180",
     [](CanvasLayer& l) { l.rotation = 180; },
     {{{27, 80}, kWhite}, {{81, 80}, kBlue}, {{27, 115}, kGreen}, {{81, 115}, kRed}, {{54, 20}, kBlack}}},
    {"Rotation270",
     [](CanvasLayer& l) { l.rotation = 270; },
     {{{27, 48}, kGreen}, {{81, 48}, kWhite}, {{27, 144}, kRed}, {{81, 144}, kBlue}}},
    {"Mirrored",
     [](CanvasLayer& l) { l.mirrored = true; },
     {{{27, 80}, kGreen}, {{81, 80}, kRed}, {{27, 115}, kWhite}, {{81, 115}, kBlue}}},
    {"MirroredAfterTheTurn",
     [](CanvasLayer& l) {
         // Rotation 90 alone gives blue, red over white, green; mirroring that swaps the columns
         // into the probes below, so the mirror applies after the turn.
         l.mirrored = true;
         l.rotation = 90;
     },
     {{{27, 48}, kRed}, {{81, 48}, kBlue}, {{27, 144}, kGreen}, {{81, 144}, kWhite}}},
    {"ScaledAndPlaced",
     [](CanvasLayer& l) {
         // Centre a quarter of the way across and down at half size, so the quadrants surround
         // that point and the probes further out stay black.
         l.x = 250;
         l.y = 250;
         l.scale = 50;
     },
     {{{13, 40}, kRed},
      {{40, 40}, kGreen},
      {{13, 56}, kBlue},
      {{40, 56}, kWhite},
      {{81, 150}, kBlack},
      {{27, 20}, kBlack}}},
    {"CropRightHalf",
     [](CanvasLayer& l) { l.crop = QRectF(0.5, 0, 0.5, 1); },
     {{{27, 60}, kGreen},
      {{81, 60}, kGreen},
      {{27, 140}, kWhite},
      {{81, 140}, kWhite},
      {{54, 20}, kBlack},
      {{54, 170}, kBlack}}},
    {"HalfOpacity",
     [](CanvasLayer& l) { l.opacity = 50; },
     {{{27, 80}, QColor(128, 0, 0)}, {{81, 115}, QColor(128, 128, 128)}, {{54, 20}, kBlack}}},
    {"CropTopLeftQuarter",
     [](CanvasLayer& l) { l.crop = QRectF(0, 0, 0.5, 0.5); },
     {{{4, 70}, kRed}, {{104, 122}, kRed}, {{54, 50}, kBlack}}},
};

// Every pixel case runs on all three paths and is held to the same probes; names read like
// Fit_CpuPainter.
INSTANTIATE_TEST_SUITE_P(Layers, LayerPixelsTest,
                         ::testing::Combine(::testing::ValuesIn(kPixelCases),
                                            ::testing::Values(Path::GpuTexture, Path::GpuUpload, Path::CpuPainter)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + pathName(std::get<1>(info.param));
                         });

// A clip picture carries its own turn, which adds to the layer's.
struct ClipTurnCase {
    const char* name;
    // The turn carried by the clip frame itself, given to gpuVideo.
    int clipRotation;
    int layerRotation;
    std::vector<Probe> probes;
};

void PrintTo(const ClipTurnCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClipTurnTest : public ::testing::TestWithParam<ClipTurnCase> {};

TEST_P(ClipTurnTest, AddsTheClipsTurnToTheLayers)
{
    const ClipTurnCase& c = GetParam();
    GpuFrameFixture gpu;
    auto media = std::make_shared<const CanvasMedia>();
    CanvasLayer layer = mediaLayer(5, media);
    layer.rotation = c.layerRotation;
    CanvasClipFrames clips;
    // The clip's turn travels on the frame, not in the layer.
    clips[media.get()] = gpuVideo(gpu, quadrants(), c.clipRotation);
    GpuCanvas canvas;
    QString error;
    auto frame = canvas.compose(layoutOf({layer}), {}, error, clips);
    ASSERT_TRUE(frame) << error.toStdString();
    const QImage image = readBack(frame);
    for (const Probe& probe : c.probes) EXPECT_TRUE(near(image, probe.at, probe.colour));
}

// 90 + 270 = 360 comes back upright like Fit, 90 + 90 = 180 matches Rotation180, and ClipTurnOnly
// matches Rotation90.
INSTANTIATE_TEST_SUITE_P(
    Clips, ClipTurnTest,
    ::testing::Values(
        ClipTurnCase{
            "ClipTurnOnly", 90, 0, {{{27, 48}, kBlue}, {{81, 48}, kRed}, {{27, 144}, kWhite}, {{81, 144}, kGreen}}},
        ClipTurnCase{
            "TurnsCancelOut",
            90,
            270,
            {{{27, 80}, kRed}, {{81, 80}, kGreen}, {{27, 115}, kBlue}, {{81, 115}, kWhite}, {{54, 20}, kBlack}}},
        ClipTurnCase{
            "TurnsAddUp", 90, 90, {{{27, 80}, kWhite}, {{81, 80}, kBlue}, {{27, 115}, kGreen}, {{81, 115}, kRed}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
