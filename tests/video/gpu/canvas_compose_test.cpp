// Composing layouts on the GPU: blending, keys, sources on devices, caches and targets.
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace canvas_test;
namespace pg = platform::gpu;

// ---- What a layer does to the pixels below it ----

struct BlendCase {
    const char* name;
    // The layer drawn over an opaque blue picture covering the canvas.
    std::function<CanvasLayer(GpuFrameFixture&, CanvasChannelFrames&)> upper;
    // The colour expected at the probe; alpha is the alpha expected there.
    QColor want;
    int alpha;
};

void PrintTo(const BlendCase& c, std::ostream* os)
{
    *os << c.name;
}

// Red at half alpha: what lies below shows through only where the layer blends.
const QColor kHalfRed(255, 0, 0, 128);

// Puts a canvas-sized half-red picture on channel 1, as a decoded GPU frame when onGpu and as a
// CPU picture otherwise, and returns a layer that shows it at opacity (100 is full).
CanvasLayer halfRedChannel(GpuFrameFixture& gpu, CanvasChannelFrames& frames, bool onGpu, int opacity = 100)
{
    const QImage picture = filled(kCanvas, kHalfRed);
    frames[1] = onGpu ? gpuVideo(gpu, picture) : cpuVideo(picture);
    CanvasLayer layer = channelLayer(1);
    layer.opacity = opacity;
    return layer;
}

class LayerBlendTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(LayerBlendTest, ReplacesOrBlendsAsTheLayerKindWants)
{
    const BlendCase& c = GetParam();
    GpuFrameFixture gpu;
    CanvasChannelFrames frames;
    // The upper layer is built first because it may fill channel 1 of frames.
    const CanvasLayer upper = c.upper(gpu, frames);
    // Below: an opaque blue decoded picture covering the canvas.
    frames[3] = gpuVideo(gpu, filled(kCanvas, kBlue));
    // Layers are listed bottom first, so channel 3's blue is drawn and the case's layer goes over
    // it.
    const CanvasLayout layout = layoutOf({channelLayer(3), upper});
    GpuCanvas canvas;
    QString error;
    auto frame = canvas.compose(layout, frames, error);
    ASSERT_TRUE(frame) << error.toStdString();
    // Blending half red over opaque blue gives about 128 red and 127 blue; replacing keeps pure
    // red and carries the layer's alpha of 128 into the target.
    EXPECT_TRUE(near(readBack(frame), QPoint(54, 96), c.want, c.alpha));
}

// Only an opaque decoded frame at full opacity replaces; opacity 99, a CPU upload, a key and a
// card all blend, while a hidden or zero-opacity layer leaves the blue as it was.
INSTANTIATE_TEST_SUITE_P(
    Layers, LayerBlendTest,
    ::testing::Values(
        BlendCase{"OpaqueDecodedVideoReplacesAlphaIncluded",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) { return halfRedChannel(g, f, true); }, kRed, 128},
        BlendCase{"DecodedVideoBelowFullOpacityBlends",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) { return halfRedChannel(g, f, true, 99); },
                  QColor(126, 0, 129), 255},
        BlendCase{"UploadedCpuPictureBlends",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) { return halfRedChannel(g, f, false); },
                  QColor(128, 0, 127), 255},
        BlendCase{"KeyedVideoBlends",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) {
                      CanvasLayer layer = halfRedChannel(g, f, true);
                      layer.chroma.enabled = true;  // green key: red stays
                      return layer;
                  },
                  QColor(128, 0, 127), 255},
        BlendCase{"CardAtHalfOpacity",
                  [](GpuFrameFixture&, CanvasChannelFrames&) {
                      // White at 50 % over blue: red and green come to half of 255, and blue stays
                      // 255.
                      CanvasLayer layer = assetLayer(5, asset(filled(kCanvas, kWhite)));
                      layer.opacity = 50;
                      return layer;
                  },
                  QColor(128, 128, 255), 255},
        BlendCase{
            "PremultipliedCardIsDrawnStraight",
            [](GpuFrameFixture&, CanvasChannelFrames&) { return assetLayer(5, asset(filled(kCanvas, kHalfRed))); },
            QColor(128, 0, 127), 255},
        BlendCase{"TransparentCardPixelsContributeNothing",
                  [](GpuFrameFixture&, CanvasChannelFrames&) {
                      // A red with zero alpha, so blending must add none of the red.
                      return assetLayer(5, asset(filled(kCanvas, QColor(255, 0, 0, 0))));
                  },
                  kBlue, 255},
        BlendCase{"HiddenLayerIsNotDrawn",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) {
                      CanvasLayer layer = halfRedChannel(g, f, true);
                      layer.visible = false;
                      return layer;
                  },
                  kBlue, 255},
        BlendCase{"ZeroOpacityIsNotDrawn",
                  [](GpuFrameFixture& g, CanvasChannelFrames& f) { return halfRedChannel(g, f, true, 0); }, kBlue,
                  255}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Chroma key views ----

struct KeyViewCase {
    const char* name;
    int view;
    QColor keyedSide;  // where the picture is the key colour
    QColor otherSide;  // where it is red
};

void PrintTo(const KeyViewCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChromaKeyViewTest : public ::testing::TestWithParam<KeyViewCase> {};

TEST_P(ChromaKeyViewTest, ShowsTheResultThePictureOrTheMask)
{
    const KeyViewCase& c = GetParam();
    GpuFrameFixture gpu;
    QImage picture = filled(kCanvas, kRed);
    // The left half is the key colour and the right half red; the probes at x 20 and 88 sit one in
    // each half.
    QPainter(&picture).fillRect(0, 0, kCanvas.width() / 2, kCanvas.height(), kGreen);
    CanvasChannelFrames frames;
    frames[0] = gpuVideo(gpu, picture);
    CanvasLayer layer = channelLayer(0);
    layer.chroma.enabled = true;
    layer.chroma.view = c.view;
    GpuCanvas canvas;
    QString error;
    auto frame = canvas.compose(layoutOf({layer}), frames, error);
    ASSERT_TRUE(frame) << error.toStdString();
    const QImage image = readBack(frame);
    EXPECT_TRUE(near(image, QPoint(20, 96), c.keyedSide));
    EXPECT_TRUE(near(image, QPoint(88, 96), c.otherSide));
}

// View 0 is the keyed result over black, 1 the untouched picture, and 2 the mask: black where
// keyed, white where kept.
INSTANTIATE_TEST_SUITE_P(Views, ChromaKeyViewTest,
                         ::testing::Values(KeyViewCase{"KeyedResult", 0, kBlack, kRed},
                                           KeyViewCase{"UnkeyedPicture", 1, kGreen, kRed},
                                           KeyViewCase{"KeyMask", 2, kBlack, kWhite}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Asset textures ----

class CanvasWithOwnPipeline : public ::testing::Test {
protected:
    // A selectable adapter gives the canvas a pipeline of its own for uploading cards.
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuCanvas canvas;
    QString error;
};

TEST_F(CanvasWithOwnPipeline, UploadsACardOnceAndDropsItsTextureWhenTheCardIsGone)
{
    auto card = asset(quadrants());
    ASSERT_TRUE(canvas.compose(layoutOf({assetLayer(4, card)}), {}, error)) << error.toStdString();
    ASSERT_EQ(canvas.assets.size(), 1u);
    // A weak pointer watches the uploaded texture without keeping it alive.
    const std::weak_ptr<GpuVideoFrame> texture = canvas.assets.begin()->second.frame;

    ASSERT_TRUE(canvas.compose(layoutOf({assetLayer(4, card)}), {}, error));
    EXPECT_EQ(canvas.assets.begin()->second.frame, texture.lock()) << "the same picture is uploaded once";

    // No longer shown but alive: the texture stays cached.
    ASSERT_TRUE(canvas.compose(layoutOf({}), {}, error));
    EXPECT_EQ(canvas.assets.size(), 1u);

    // Once the card has no outside owner, the next compose drops its entry and nothing owns the
    // texture any more.
    card.reset();
    ASSERT_TRUE(canvas.compose(layoutOf({}), {}, error));
    EXPECT_TRUE(canvas.assets.empty());
    EXPECT_TRUE(texture.expired());
}

TEST_F(CanvasWithOwnPipeline, CardsWithoutAPictureAreSkipped)
{
    // A default asset has no picture and a null asset is nothing at all; both layers are dropped
    // without a cache entry, and the canvas stays black.
    auto empty = std::make_shared<const Assets::Asset>();
    auto frame = canvas.compose(layoutOf({assetLayer(4, empty), assetLayer(5, nullptr)}), {}, error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_TRUE(near(readBack(frame), QPoint(54, 96), kBlack));
    EXPECT_TRUE(canvas.assets.empty());
}

// ---- Targets ----

TEST_F(CanvasWithOwnPipeline, ReusesAFreeTargetAndNeverDrawsIntoAHeldOne)
{
    const CanvasLayout layout = layoutOf({assetLayer(4, asset(filled(kCanvas, kRed)))});
    // The result is released at once, so nothing holds this target when compose runs again.
    GpuVideoFrame* free = canvas.compose(layout, {}, error).get();
    EXPECT_EQ(canvas.compose(layout, {}, error).get(), free) << "a target nobody holds is drawn again";

    // Readers hold the four targets: the next compose re-makes target 0, the held pictures stay.
    std::vector<std::shared_ptr<GpuVideoFrame>> held;
    // Every kept result blocks its target from reuse, so four holders use up the targets and all
    // four must differ.
    for (int i = 0; i < 4; ++i) held.push_back(canvas.compose(layout, {}, error));
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(held[i], held[j]);
    // Green marks the fifth picture, so drawing into a held target would turn that picture green.
    auto fifth = canvas.compose(layoutOf({assetLayer(4, asset(filled(kCanvas, kGreen)))}), {}, error);
    ASSERT_TRUE(fifth) << error.toStdString();
    EXPECT_EQ(canvas.targets[0].frame, fifth);
    EXPECT_TRUE(near(readBack(fifth), QPoint(54, 96), kGreen));
    // The held pictures still show red, so the fifth compose drew into a new frame in slot 0.
    for (const auto& picture : held) EXPECT_TRUE(near(readBack(picture), QPoint(54, 96), kRed));
}

TEST_F(CanvasWithOwnPipeline, RemakesTheTargetWhenTheCanvasSizeChanges)
{
    // Releasing the first picture frees its target, so only the size change can explain a
    // different frame.
    auto first = canvas.compose(layoutOf({}), {}, error);
    ASSERT_TRUE(first);
    const GpuVideoFrame* previous = first.get();
    first.reset();
    auto landscape = canvas.compose(layoutOf({}, QSize(192, 108)), {}, error);
    ASSERT_TRUE(landscape);
    EXPECT_NE(landscape.get(), previous);
    EXPECT_EQ(landscape->width, 192);
    EXPECT_EQ(landscape->height, 108);
}

// ---- Failures ----

TEST(GpuCanvasFailure, WithoutASelectedAdapterTheOwnPipelineIsTriedOnce)
{
    // With software adapters only, the canvas has no pipeline of its own, so a card layer cannot
    // be composed.
    fixtures::ScopedMachine noGpu(platform::gpu::softwareOnlyMachine());
    GpuCanvas canvas;
    QString error;
    const CanvasLayout layout = layoutOf({assetLayer(4, asset(quadrants()))});
    EXPECT_FALSE(canvas.compose(layout, {}, error));
    EXPECT_EQ(error, QStringLiteral("没有通过解码配置探测的硬件适配器"));

    // An adapter appearing later does not help this canvas: its one attempt is spent.
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    error.clear();
    EXPECT_FALSE(canvas.compose(layout, {}, error));
    EXPECT_EQ(error, QStringLiteral("没有通过解码配置探测的硬件适配器"));
    // A new canvas made while the adapter exists gets its own attempt and succeeds.
    GpuCanvas fresh;
    EXPECT_TRUE(fresh.compose(layout, {}, error)) << error.toStdString();
}

// A canvas whose channel 0 shows a decoded picture on a device of its own.
class ChannelOnADevice : public ::testing::Test {
protected:
    // Channel 0 holds the quadrants picture as a decoded frame on gpu's device.
    void SetUp() override { frames[0] = gpuVideo(gpu, quadrants()); }

    GpuFrameFixture gpu;
    CanvasChannelFrames frames;
    GpuCanvas canvas;
    QString error;
};

TEST_F(ChannelOnADevice, AChannelOnASecondDeviceIsRefused)
{
    GpuFrameFixture second;
    // The same picture on another fixture's device; the refusal text differs from the clip case
    // below.
    frames[1] = gpuVideo(second, quadrants());
    EXPECT_FALSE(canvas.compose(layoutOf({channelLayer(0), channelLayer(1)}), frames, error));
    EXPECT_EQ(error, QStringLiteral("画布的视频源使用了不同的 D3D11 设备"));
}

TEST_F(ChannelOnADevice, AClipOnASecondDeviceIsRefused)
{
    GpuFrameFixture second;
    auto media = std::make_shared<const CanvasMedia>();
    CanvasClipFrames clips;
    clips[media.get()] = gpuVideo(second, quadrants());
    // Clip frames are passed apart from channel frames and are keyed by the CanvasMedia pointer
    // that the layer refers to.
    EXPECT_FALSE(canvas.compose(layoutOf({channelLayer(0), mediaLayer(4, media)}), frames, error, clips));
    EXPECT_EQ(error, QStringLiteral("画布来源必须使用同一个 D3D11 设备"));
}

TEST_F(ChannelOnADevice, ALostDeviceFailsTheCompositionWithItsReason)
{
    ASSERT_TRUE(canvas.compose(layoutOf({channelLayer(0)}), frames, error));
    // After the device is marked removed, the next compose fails and its error carries the
    // device's failure code.
    gpu.device.deviceContext()->device->markRemoved(pg::kDeviceRemoved);
    EXPECT_FALSE(canvas.compose(layoutOf({channelLayer(0)}), frames, error));
    EXPECT_EQ(error, QStringLiteral("GPU canvas: HRESULT 0x887a0005"));
}

TEST_F(ChannelOnADevice, AnUnusableCanvasSizeIsAnErrorNotAnAllocation)
{
    // Zero, negative and oversized canvases (canvasSizeProblem accepts sides up to 4096) must fail
    // with a message.
    for (const QSize size : {QSize(0, 0), QSize(-1, -1), QSize(16000, 16000)}) {
        error.clear();
        EXPECT_FALSE(canvas.compose(layoutOf({channelLayer(0)}, size), frames, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(ChannelOnADevice, LayersWithDamagedSettingsAreLeftOutAndTheRestIsDrawn)
{
    frames[0] = gpuVideo(gpu, filled(kCanvas, kBlue));
    CanvasLayer damaged = assetLayer(4, asset(filled(kCanvas, kRed)));
    // A NaN crop is one of the values that canvasLayerProblem rejects.
    damaged.crop = QRectF(std::nan(""), 0, 1, 1);
    CanvasLayer wrongChannel = channelLayer(0);
    // Channel 9 lies outside the four channels.
    wrongChannel.channel = 9;
    wrongChannel.id = 5;
    auto frame = canvas.compose(layoutOf({channelLayer(0), damaged, wrongChannel}), frames, error);
    ASSERT_TRUE(frame) << error.toStdString();
    // Both bad layers are left out, so the probe shows the valid blue layer and not red.
    EXPECT_TRUE(near(readBack(frame), QPoint(54, 96), kBlue));
}

}  // namespace
