// Composition of a portrait canvas (720×1280, 1080×1920 and 2160×3840) with 1, 2 and 4
// layers: a 1080×1920 phone picture covering the canvas, a card, a landscape camera
// picture and a background clip, as the composer draws them every output period. Reports
// milliseconds per frame, the share of the 60 fps frame budget (16.67 ms) that one
// composition takes, and the ratio to the same scene on the 1080×1920 canvas composed in
// the same run (a smaller canvas has fewer pixels to draw and should never be slower).
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_canvas.h"
#include "video/gpu/gpu_canvas_kernel.h"
#include "video/gpu/gpu_device_context.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// NV12 bytes with some texture so that sampling does real work.
struct Nv12Picture {
    Nv12Picture(int width, int height) : width(width), height(height)
    {
        bytes.resize(static_cast<size_t>(width) * height * 3 / 2);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(16 + (i * 7 + i / 977) % 220);
    }
    RawCameraVideo raw() const
    {
        RawCameraVideo picture;
        picture.width = width;
        picture.height = height;
        picture.planes[0] = bytes.data();
        picture.planes[1] = bytes.data() + static_cast<size_t>(width) * height;
        picture.strides[0] = picture.strides[1] = width;
        return picture;
    }
    int width, height;
    std::vector<uint8_t> bytes;
};

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::shared_ptr<const Assets::Asset> card()
{
    QImage image(800, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(240, 240, 250, 220));
    painter.drawRoundedRect(QRectF(0, 0, 800, 300), 40, 40);
    painter.end();
    auto asset = std::make_shared<Assets::Asset>();
    asset->image = image;
    return asset;
}

void BM_CanvasCompose(benchmark::State& state)
{
    const int layers = static_cast<int>(state.range(0));
    const QSize canvasSize(static_cast<int>(state.range(1)) * 9 / 16, static_cast<int>(state.range(1)));
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    GpuCameraUploader uploader;
    QString error;
    if (!uploader.open(QStringLiteral("00000000:00003000"), error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const Nv12Picture phone(1080, 1920), camera(1920, 1080), clip(1280, 720);
    CanvasChannelFrames frames;
    frames[0] = uploader.upload(phone.raw(), error);
    frames[1] = uploader.upload(camera.raw(), error);
    auto media = std::make_shared<const CanvasMedia>();
    CanvasClipFrames clips;
    clips[media.get()] = uploader.upload(clip.raw(), error);
    if (!frames[0].gpuFrame || !frames[1].gpuFrame || !clips[media.get()].gpuFrame) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }

    CanvasLayout layout;
    layout.size = canvasSize;
    CanvasLayer phoneLayer;
    phoneLayer.channel = 0;
    phoneLayer.fill = true;
    layout.layers.push_back(phoneLayer);
    if (layers >= 2) {
        CanvasLayer cardLayer;
        cardLayer.type = CanvasLayerType::Asset;
        cardLayer.id = 4;
        cardLayer.asset = card();
        cardLayer.y = 850;
        cardLayer.scale = 70;
        layout.layers.push_back(cardLayer);
    }
    if (layers >= 4) {
        CanvasLayer cameraLayer;
        cameraLayer.channel = 1;
        cameraLayer.y = 200;
        cameraLayer.scale = 60;
        layout.layers.push_back(cameraLayer);
        CanvasLayer clipLayer;
        clipLayer.type = CanvasLayerType::Media;
        clipLayer.id = 5;
        clipLayer.media = media;
        clipLayer.x = 700;
        clipLayer.y = 550;
        clipLayer.scale = 40;
        layout.layers.push_back(clipLayer);
    }

    // The same scene on the 1080×1920 canvas, composed in turn with the measured one so
    // that both see the same machine.
    CanvasLayout reference = layout;
    reference.size = QSize(1080, 1920);
    GpuCanvas canvas, referenceCanvas;
    double wallMs = 0, cpuMs = 0, referenceMs = 0;
    auto timed = [&](GpuCanvas& target, const CanvasLayout& scene, double* cpu) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        auto frame = target.compose(scene, frames, error, clips);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (cpu) *cpu += processCpuMs() - cpuStart;
        benchmark::DoNotOptimize(frame.get());
        return frame ? ms : -1.0;
    };
    // The first composition of each canvas creates its target: fresh pages, not drawing.
    if (timed(canvas, layout, nullptr) < 0 || timed(referenceCanvas, reference, nullptr) < 0) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const double ms = timed(canvas, layout, &cpuMs);
        const double referenceRun = timed(referenceCanvas, reference, nullptr);
        if (ms < 0 || referenceRun < 0) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        wallMs += ms;
        referenceMs += referenceRun;
        state.SetIterationTime(ms / 1e3);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms_per_frame"] = wallMs / n;
    // All threads together: on a busy machine the wall time above depends on what else
    // runs, this does not. Divided by the cores in use it is the time an idle machine takes.
    state.counters["cpu_ms_per_frame"] = cpuMs / n;
    // Above 1 the composition alone no longer fits one 60 fps frame period.
    state.counters["share_of_16.67ms"] = wallMs / n / kFrameBudgetMs;
    state.counters["ratio_to_1080x1920"] = wallMs / referenceMs;
}

// One layer draw small enough to run on the calling thread alone: the cost per target
// pixel of sampling a decoded picture, converting and writing it.
void BM_LayerDrawPerPixel(benchmark::State& state)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    GpuCameraUploader uploader;
    QString error;
    const Nv12Picture camera(1920, 1080);
    VideoFrame frame;
    if (uploader.open(QStringLiteral("00000000:00003000"), error)) frame = uploader.upload(camera.raw(), error);
    if (!frame.gpuFrame) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    GpuVideoPipeline& pipeline = *frame.gpuFrame->pipeline;
    const QSize size(240, 135);  // below the size at which draws are split across threads
    std::shared_ptr<platform::gpu::RenderTargetView> view;
    auto target = GpuVideoFrame::createRgba(frame.gpuFrame->pipeline, size, &view, error);
    const auto& shader = tabledPreviewShader(*pipeline.previewShader);
    const bool blend = state.range(0) != 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GpuContextLock lock(pipeline.context);
        pipeline.draw(*frame.gpuFrame, *view, 0, 0, 240, 135, shader, 0, 0, blend, 1.0f, false, nullptr, false,
                      QRectF(0, 0, 1, 1));
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_pixel"] =
        ns / (static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * size.width() *
              size.height());
}

}  // namespace

BENCHMARK(BM_LayerDrawPerPixel)->ArgName("blend")->Arg(0)->Arg(1);
BENCHMARK(BM_CanvasCompose)
    ->ArgNames({"layers", "height"})
    ->ArgsProduct({{1, 2, 4}, {1280, 1920, 3840}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
