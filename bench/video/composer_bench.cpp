// One full output cycle of the composer at 1080×1920: render a changed scene (a channel
// picture, an image card and a picture-in-picture channel), read it back in the
// consumers' format and publish it into the camera's frame memory. Aim: at most 8 ms,
// half the 16.67 ms a 60 fps frame allows; "budget" is the share of that frame used.
// Each cycle gets new channel pictures (new images, as a CPU-decoded channel hands over
// every frame), so their upload is part of every cycle; making them is not timed.
#include "tests/video/canvas_layers.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/gpu/gpu_canvas.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/gpu/rendered_canvas.h"
#include "video/transport/camera_clock.h"
#include "video/transport/shared_image_memory.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60.0;

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "composer_bench";
    static char* argv[] = {name, nullptr};
    static bool offscreen =
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    (void)offscreen;
    static QGuiApplication app(argc, argv);
    return app;
}

VideoFrame picture(int width, int height, QColor colour)
{
    VideoFrame frame;
    frame.image = QImage(width, height, QImage::Format_RGBA8888);
    frame.image.fill(colour);
    QPainter painter(&frame.image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::white);
    painter.end();
    frame.layout = CameraFrameLayout::rgba(width, height, int32_t(frame.image.bytesPerLine()));
    return frame;
}

CanvasLayout scene()
{
    CanvasLayout layout;
    layout.size = QSize(1080, 1920);
    CanvasLayer upright = canvas_layers::channel(0);
    upright.rotation = 90;
    CanvasLayer inset = canvas_layers::channel(1, 750, 800, 35);
    inset.opacity = 90;
    layout.layers = {upright, canvas_layers::card(10, QSize(800, 300), QColor(255, 200, 0, 180), 500, 150, 60), inset};
    return layout;
}

// range(0): 1 NV12, 2 RGB32, 3 NV12 followed by RGB32.
void BM_ComposerOutputCycle(benchmark::State& state)
{
    application();
    TransportNamespace transport;
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const bool nv12 = state.range(0) & 1;
    const bool rgb = state.range(0) & 2;

    const CanvasLayout layout = scene();
    const VideoFrame channel0 = picture(1920, 1080, Qt::darkBlue);
    const VideoFrame channel1 = picture(1280, 720, Qt::darkGreen);
    CanvasChannelFrames frames;
    CanvasChannelSequences sequences{};
    GpuCanvas canvas;
    RenderedCanvas output;
    GpuReadback readback;
    QByteArray bytes;
    SharedImageMemory memory(4);
    const RenderedCanvas::StatusCallback ignore = [](const QString&) {};
    QString failure;

    int64_t cycleNs = 0;
    for (auto _ : state) {
        // New pictures every cycle: never skipped as unchanged, never found in an upload cache.
        frames[0] = channel0;
        frames[0].image = channel0.image.copy();
        frames[1] = channel1;
        frames[1].image = channel1.image.copy();
        ++sequences[0];
        ++sequences[1];
        const int64_t startNs = CameraClockNs();
        output.render(layout, frames, sequences, canvas, ignore);
        const int64_t readyNs = CameraClockNs();
        CameraFrameLayout published;
        published.timestampNs = readyNs;
        QString error;
        if (!output.snapshot.frame ||
            !output.snapshot.frame->download(rgb, published, bytes, error, nullptr, nv12, &readback) ||
            !memory.Publish(published, bytes.constData(), readyNs, CameraClockNs())) {
            failure = error.isEmpty() ? QStringLiteral("no GPU canvas or publication refused") : error;
            break;
        }
        const int64_t endNs = CameraClockNs();
        cycleNs += endNs - startNs;
        state.SetIterationTime(double(endNs - startNs) / 1e9);
    }
    if (!failure.isEmpty()) {
        state.SkipWithError(failure.toStdString().c_str());
        return;
    }
    const double msPerFrame = double(cycleNs) / 1e6 / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["ms_per_frame"] = msPerFrame;
    state.counters["budget_ratio"] = msPerFrame / kFrameBudgetMs;  // of a 16.67 ms frame
    state.counters["payload_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_ComposerOutputCycle)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
