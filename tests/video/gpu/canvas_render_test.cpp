// The composer's render slot: when it renders, what it reports, and the CPU fallback.
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/canvas_test_support.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/rendered_canvas.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace canvas_test;

// The report expected whenever a slot starts or resumes GPU composition.
const QString kEnabled = QStringLiteral("画布已启用 D3D11 GPU 合成");
// The reason carried in the fallback report when channel frames come from two fixtures.
const QString kDifferentDevices = QStringLiteral("画布的视频源使用了不同的 D3D11 设备");

// Each test owns the slot and all of its inputs; `render` passes them along with `report`, which
// appends to `reports`, so tests can count how often each text was raised.
class RenderSlot : public ::testing::Test {
protected:
    // Tests of other machines say so; by default this one has no graphics device.
    fixtures::ScopedMachine noGpu{platform::gpu::softwareOnlyMachine()};
    // Returns whether the slot rendered; an unchanged key yields false and leaves `snapshot` as it
    // was.
    bool render(const CanvasLayout& layout, const CanvasChannelSequences& sequences = {1, 1, 1, 1})
    {
        return slot.render(layout, frames, sequences, canvas, report, clips, counters);
    }

    GpuFrameFixture gpu;
    CanvasChannelFrames frames;
    CanvasClipFrames clips;
    CanvasClipCounters counters;
    GpuCanvas canvas;
    RenderedCanvas slot;
    QStringList reports;
    // Declared after `reports`, so the list exists before any render can call back.
    RenderedCanvas::StatusCallback report = [this](const QString& text) { reports << text; };
};

// ---- When a render happens ----

TEST_F(RenderSlot, RendersAgainOnlyWhenSomethingShownChanged)
{
    // A clip's counter is compared like a channel sequence, so changing either one re-renders.
    auto media = std::make_shared<const CanvasMedia>();
    frames[0] = gpuVideo(gpu, quadrants());
    frames[1] = gpuVideo(gpu, quadrants());
    clips[media.get()] = gpuVideo(gpu, quadrants());
    counters[media.get()] = 1;
    CanvasLayer hidden = channelLayer(1);
    hidden.visible = false;
    CanvasLayout layout = layoutOf({channelLayer(0), hidden, mediaLayer(4, media)});

    // Channel 0 is shown and channel 1 only by the hidden layer, so only the first sequence value
    // belongs to the key.
    ASSERT_TRUE(render(layout, {5, 5, 0, 0}));
    const auto frame = slot.snapshot.frame;
    const auto shown = slot.snapshot.layout;
    ASSERT_TRUE(frame);
    EXPECT_FALSE(render(layout, {5, 5, 0, 0}));
    EXPECT_EQ(slot.snapshot.frame, frame) << "an unchanged render leaves the snapshot alone";
    EXPECT_FALSE(render(layout, {5, 6, 0, 0})) << "the hidden layer's channel is not part of the key";
    EXPECT_FALSE(render(layout, {5, 5, 9, 9})) << "nor are channels no layer shows";

    // Channel 0's sequence went from 5 to 6, a shown change.
    EXPECT_TRUE(render(layout, {6, 5, 0, 0}));
    EXPECT_EQ(slot.snapshot.layout, shown) << "an unchanged layout keeps its shared copy";
    counters[media.get()] = 2;
    EXPECT_TRUE(render(layout, {6, 5, 0, 0}));
    // A layout edit renders and also replaces the shared layout copy that `shown` still holds.
    layout.layers[0].x = 400;
    EXPECT_TRUE(render(layout, {6, 5, 0, 0}));
    EXPECT_NE(slot.snapshot.layout, shown);
}

// Moving a slot carries its key, so the same inputs do not render again; a newly assigned slot has
// no key and reports the enabled text anew, which makes two in total.
TEST_F(RenderSlot, AMovedSlotKeepsItsKeyAndTheEmptiedOneRendersAfresh)
{
    frames[0] = gpuVideo(gpu, quadrants());
    const CanvasLayout layout = layoutOf({channelLayer(0)});
    ASSERT_TRUE(render(layout));
    RenderedCanvas moved;
    moved = std::move(slot);
    EXPECT_FALSE(moved.render(layout, frames, {1, 1, 1, 1}, canvas, report));
    slot = RenderedCanvas();
    EXPECT_TRUE(render(layout));
    EXPECT_EQ(reports.count(kEnabled), 2) << "a fresh slot reports the GPU composition again";
}

// ---- What the snapshot holds ----

TEST_F(RenderSlot, RecordsTheSourceSizesAndClipTurnsOfAGpuRender)
{
    // `idle` has no clip frame and channel 3 has no frame, so neither gets a size. Rotations are
    // kept for media layers only: 270 for layer 7 and 0 for `idle`.
    auto media = std::make_shared<const CanvasMedia>();
    auto idle = std::make_shared<const CanvasMedia>();
    frames[2] = gpuVideo(gpu, quadrants(QSize(64, 36)));
    clips[media.get()] = gpuVideo(gpu, quadrants(QSize(40, 30)), 270);
    const CanvasLayout layout = layoutOf({channelLayer(2), mediaLayer(7, media), mediaLayer(8, idle),
                                          assetLayer(9, asset(quadrants(QSize(20, 10)))), channelLayer(3)});
    ASSERT_TRUE(render(layout));
    ASSERT_TRUE(slot.snapshot.frame);
    // A GPU render leaves the CPU image null.
    EXPECT_TRUE(slot.snapshot.image.isNull());
    const QHash<int, QSize> sizes{{2, QSize(64, 36)}, {7, QSize(40, 30)}, {9, QSize(20, 10)}};
    EXPECT_EQ(slot.snapshot.sourceSizes, sizes);
    const QHash<int, int> rotations{{7, 270}, {8, 0}};
    EXPECT_EQ(slot.snapshot.sourceRotations, rotations);
    EXPECT_TRUE(slot.snapshot.status.isEmpty());
    EXPECT_EQ(reports, QStringList{kEnabled});
}

// ---- Falling back ----

TEST_F(RenderSlot, PaintsOnTheCpuWhenTheGpuFailsAndReportsItOnce)
{
    // A second fixture puts channel 1 on another device, which forces the CPU path; checks at rows
    // 48 and 144, a quarter and three quarters of the 192 rows, match y values 250 and 750.
    GpuFrameFixture other;
    frames[0] = gpuVideo(gpu, filled(QSize(108, 96), kRed));
    frames[1] = gpuVideo(other, filled(QSize(108, 96), kGreen));
    CanvasLayer top = channelLayer(0), bottom = channelLayer(1);
    top.y = 250;
    bottom.y = 750;
    const CanvasLayout layout = layoutOf({top, bottom});

    ASSERT_TRUE(render(layout, {1, 1, 0, 0}));
    EXPECT_FALSE(slot.snapshot.frame);
    ASSERT_EQ(slot.snapshot.image.size(), kCanvas);
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(54, 48), kRed));
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(54, 144), kGreen));
    EXPECT_EQ(slot.snapshot.sourceSizes.value(1), QSize(108, 96));
    EXPECT_TRUE(slot.snapshot.status.isEmpty());
    // The same failure on the next render adds no report, so the list still has one entry.
    ASSERT_TRUE(render(layout, {2, 2, 0, 0}));
    EXPECT_EQ(reports, QStringList{QStringLiteral("画布 GPU 合成失败，改用 CPU 合成 · %1").arg(kDifferentDevices)});

    // Back on one device: the return is announced, and a later failure is reported anew.
    frames[1] = gpuVideo(gpu, filled(QSize(108, 96), kGreen));
    // Both frames are on one device again: GPU output returns and the enabled text is reported a
    // second time.
    ASSERT_TRUE(render(layout, {3, 3, 0, 0}));
    EXPECT_TRUE(slot.snapshot.frame);
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.last(), kEnabled);
    // The renewed failure is reported once more, making three entries.
    frames[1] = gpuVideo(other, filled(QSize(108, 96), kGreen));
    ASSERT_TRUE(render(layout, {4, 4, 0, 0}));
    EXPECT_EQ(reports.size(), 3);
}

// With a clip on a second device, the output is black with a status, not a CPU composite.
TEST_F(RenderSlot, AClipLayerWithoutAGpuShowsBlackWithTheReason)
{
    GpuFrameFixture other;
    auto media = std::make_shared<const CanvasMedia>();
    frames[0] = gpuVideo(gpu, quadrants());
    clips[media.get()] = gpuVideo(other, quadrants());
    const CanvasLayout layout = layoutOf({channelLayer(0), mediaLayer(4, media)});

    ASSERT_TRUE(render(layout));
    EXPECT_FALSE(slot.snapshot.frame);
    EXPECT_EQ(slot.snapshot.status, QStringLiteral("画布来源必须使用同一个 D3D11 设备"));
    ASSERT_EQ(slot.snapshot.image.size(), kCanvas);
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(54, 96), kBlack));
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(27, 80), kBlack)) << "no CPU composition under GPU effects";
    // A re-render caused by the counter change does not repeat the report.
    counters[media.get()] = 1;
    ASSERT_TRUE(render(layout));
    EXPECT_EQ(reports, QStringList{QStringLiteral("画布 GPU 效果不可用，输出等待画面 · %1")
                                       .arg(QStringLiteral("画布来源必须使用同一个 D3D11 设备"))});
}

// The machine has no adapter and the frame is on the CPU, so the keyed layer cannot compose on the
// GPU.
TEST_F(RenderSlot, AKeyedLayerWithoutAnyAdapterShowsBlack)
{
    // No GPU frame and no selected adapter: nothing composes on the GPU.
    frames[0] = cpuVideo(quadrants());
    CanvasLayer keyed = channelLayer(0);
    keyed.chroma.enabled = true;
    ASSERT_TRUE(render(layoutOf({keyed})));
    EXPECT_FALSE(slot.snapshot.frame);
    EXPECT_EQ(slot.snapshot.status, QStringLiteral("没有通过解码配置探测的硬件适配器"));
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(27, 80), kBlack));
}

// A canvas with only an asset is still painted on the CPU, and the uncovered lower half stays
// black.
TEST_F(RenderSlot, CardsOnlyArePaintedOnTheCpuWithoutAnAdapter)
{
    CanvasLayer card = assetLayer(4, asset(filled(QSize(108, 96), kBlue)));
    card.y = 250;
    ASSERT_TRUE(render(layoutOf({card})));
    EXPECT_FALSE(slot.snapshot.frame);
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(54, 48), kBlue));
    EXPECT_TRUE(near(slot.snapshot.image, QPoint(54, 144), kBlack));
    EXPECT_EQ(slot.snapshot.sourceSizes.value(4), QSize(108, 96));
    EXPECT_EQ(reports, QStringList{QStringLiteral("画布 GPU 合成失败，改用 CPU 合成 · %1")
                                       .arg(QStringLiteral("没有通过解码配置探测的硬件适配器"))});
}

// ---- Damaged settings ----

TEST_F(RenderSlot, ALayerWithDamagedSettingsIsReportedOnceAndTheRestRenders)
{
    // Scale 0 marks the asset layer as damaged, while the blue channel layer below it still
    // renders on the GPU.
    frames[0] = gpuVideo(gpu, filled(kCanvas, kBlue));
    CanvasLayer damaged = assetLayer(6, asset(filled(kCanvas, kRed)));
    damaged.name = QStringLiteral("Logo");
    damaged.scale = 0;
    CanvasLayout layout = layoutOf({channelLayer(0), damaged});

    ASSERT_TRUE(render(layout));
    ASSERT_TRUE(slot.snapshot.frame);
    EXPECT_TRUE(near(readBack(slot.snapshot.frame), QPoint(54, 96), kBlue));
    // Errors are keyed by layer id and name the layer and its setting, and a damaged layer records
    // no source size.
    ASSERT_EQ(slot.snapshot.layerErrors.keys(), QList<int>{6});
    EXPECT_TRUE(slot.snapshot.layerErrors.value(6).contains(QStringLiteral("Logo")));
    EXPECT_TRUE(slot.snapshot.layerErrors.value(6).contains(QStringLiteral("scale 0")));
    EXPECT_FALSE(slot.snapshot.sourceSizes.contains(6));

    // The changed sequences force a render, yet the same layer error is reported only once.
    ASSERT_TRUE(render(layout, {2, 2, 2, 2}));
    EXPECT_EQ(reports.count(slot.snapshot.layerErrors.value(6)), 1);
    // Once repaired, the red asset, listed after the channel, covers the centre.
    layout.layers[1].scale = 100;
    ASSERT_TRUE(render(layout, {2, 2, 2, 2}));
    EXPECT_TRUE(slot.snapshot.layerErrors.isEmpty());
    EXPECT_TRUE(near(readBack(slot.snapshot.frame), QPoint(54, 96), kRed));
}

TEST_F(RenderSlot, AnUnusableCanvasSizeGivesAnErrorAndNoPicture)
{
    // A 5000 × 5000 canvas produces neither a GPU frame nor a CPU image, only a status; the same
    // layout then does not render again or report again.
    frames[0] = gpuVideo(gpu, quadrants());
    const CanvasLayout layout = layoutOf({channelLayer(0)}, QSize(5000, 5000));
    ASSERT_TRUE(render(layout));
    EXPECT_FALSE(slot.snapshot.frame);
    EXPECT_TRUE(slot.snapshot.image.isNull());
    EXPECT_FALSE(slot.snapshot.status.isEmpty());
    EXPECT_FALSE(render(layout));
    EXPECT_EQ(reports.size(), 1);
}

}  // namespace
