// The draft preview's cost per frame at 1080×1920 against the composer's own render of
// the same frame, measured in the same run: each cycle the composer renders a changed
// scene (a channel picture, a card and an inset channel), then the canvas preview takes
// the snapshot and its back-buffer presenter paints it at 540 × 960. "ratio" is the
// preview's time over the composer's. Each cycle gets new channel pictures (new images,
// as a CPU-decoded channel hands over every frame); making them is not timed.
#include "canvas/canvas_preview.h"
#include "canvas/gpu_preview.h"
#include "language/ui_language.h"
#include "tests/video/canvas_layers.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_canvas.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/gpu/rendered_canvas.h"
#include "video/transport/camera_clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "canvas_preview_bench";
    static char* argv[] = {name, nullptr};
    static bool offscreen =
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    (void)offscreen;
    static QApplication app(argc, argv);
    UiLanguage::instance();
    return app;
}

VideoFrame picture(int width, int height, QColor colour)
{
    VideoFrame frame;
    frame.image = QImage(width, height, QImage::Format_RGBA8888);
    frame.image.fill(colour);
    frame.layout = CameraFrameLayout::rgba(width, height, int32_t(frame.image.bytesPerLine()));
    return frame;
}

void BM_DraftPreviewAgainstComposerRender(benchmark::State& state)
{
    application();
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    CanvasLayout layout;
    layout.size = QSize(1080, 1920);
    layout.layers = {canvas_layers::channel(0),
                     canvas_layers::card(10, QSize(800, 300), QColor(255, 200, 0, 180), 500, 150, 60),
                     canvas_layers::channel(1, 750, 800, 35)};
    const VideoFrame channel0 = picture(1920, 1080, Qt::darkBlue);
    const VideoFrame channel1 = picture(1280, 720, Qt::darkGreen);
    CanvasChannelFrames frames;
    CanvasChannelSequences sequences{};
    GpuCanvas canvas;
    RenderedCanvas rendered;
    const RenderedCanvas::StatusCallback ignore = [](const QString&) {};

    CanvasPreview preview;
    preview.setPresentation(true);
    preview.resize(540, 960);
    QImage screen(540, 960, QImage::Format_ARGB32_Premultiplied);
    int64_t composeNs = 0;
    int64_t presentNs = 0;
    for (auto _ : state) {
        frames[0] = channel0;
        frames[0].image = channel0.image.copy();
        frames[1] = channel1;
        frames[1].image = channel1.image.copy();
        ++sequences[0];
        ++sequences[1];
        const int64_t start = CameraClockNs();
        rendered.render(layout, frames, sequences, canvas, ignore);
        const int64_t composed = CameraClockNs();
        preview.showScene(layout, rendered.snapshot, 10, true);
        auto* child = preview.findChild<GpuPreview*>();
        if (!child || !rendered.snapshot.frame) {
            state.SkipWithError("no GPU canvas frame to present");
            return;
        }
        child->render(&screen);  // the paint a screen update runs
        const int64_t presented = CameraClockNs();
        composeNs += composed - start;
        presentNs += presented - composed;
        state.SetIterationTime(double(presented - start) / 1e9);
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["compose_ms"] = double(composeNs) / 1e6 / n;
    state.counters["present_ms"] = double(presentNs) / 1e6 / n;
    state.counters["ratio"] = composeNs > 0 ? double(presentNs) / double(composeNs) : 0.0;
}
BENCHMARK(BM_DraftPreviewAgainstComposerRender)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
