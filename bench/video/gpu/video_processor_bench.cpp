// Colour conversion of the GPU path at 1080×1920 beside libswscale: NV12 → RGBA (what a
// preview or read-back of a decoded frame costs) and RGBA → NV12 (the camera packing).
#include "tests/video/gpu/gpu_frame_fixture.h"
#include "video/gpu/gpu_camera_uploader.h"

#include <benchmark/benchmark.h>

#include <sched.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

std::shared_ptr<GpuVideoFrame> nv12Frame(GpuFrameFixture& gpu, std::vector<uint8_t>& memory)
{
    memory.assign(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 0);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(16 + (i * 7) % 220);
    auto frame = std::make_shared<GpuVideoFrame>();
    frame->pipeline = gpu.pipeline;
    frame->width = kWidth;
    frame->height = kHeight;
    auto& device = *gpu.device.deviceContext()->device;
    platform::gpu::TextureDesc desc{kWidth,
                                    kHeight,
                                    platform::gpu::Format::R8,
                                    1,
                                    platform::gpu::Usage::Default,
                                    platform::gpu::kBindShaderResource};
    device.createTexture2D(desc, frame->textures[0]);
    device.createShaderResourceView(frame->textures[0], platform::gpu::Format::R8, 0, frame->views[0]);
    desc = {kWidth / 2,
            kHeight / 2,
            platform::gpu::Format::R8G8,
            1,
            platform::gpu::Usage::Default,
            platform::gpu::kBindShaderResource};
    device.createTexture2D(desc, frame->textures[1]);
    device.createShaderResourceView(frame->textures[1], platform::gpu::Format::R8G8, 0, frame->views[1]);
    auto& context = *gpu.device.deviceContext()->deviceContext;
    context.updateSubresource(*frame->textures[0], 0, memory.data(), kWidth);
    context.updateSubresource(*frame->textures[1], 0, memory.data() + kWidth * kHeight, kWidth);
    frame->size = GpuFloat4{kWidth, kHeight, kWidth, kHeight};
    frame->range = GpuFloat4{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
    frame->coefficients = GpuFloat4{1.402f, -0.344136f, -0.714136f, 1.772f};
    frame->chroma[0] = 1.0f;
    frame->chroma[1] = 0.5f;
    frame->chroma[2] = 1.0f;
    return frame;
}

void BM_GpuNv12ToRgba(benchmark::State& state)
{
    GpuFrameFixture gpu;
    std::vector<uint8_t> memory;
    auto frame = nv12Frame(gpu, memory);
    GpuReadback readback;
    QString error;
    for (auto _ : state) benchmark::DoNotOptimize(frame->readImage(error, &readback));
}

void BM_GpuRgbaToNv12(benchmark::State& state)
{
    GpuFrameFixture gpu;
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    image.fill(QColor(40, 90, 200));
    auto frame = gpu.rgba(image);
    GpuReadback readback;
    CameraFrameLayout layout;
    QByteArray bytes;
    QString error;
    for (auto _ : state) frame->download(false, layout, bytes, error, nullptr, true, &readback);
}

// libswscale with the thread count given as the benchmark's argument (1, and as many as
// the device's row workers use), through the frame call that spreads slices over threads.
void swscaleLoop(benchmark::State& state, AVPixelFormat from, AVPixelFormat to)
{
    SwsContext* sws = sws_alloc_context();
    av_opt_set_int(sws, "srcw", kWidth, 0);
    av_opt_set_int(sws, "srch", kHeight, 0);
    av_opt_set_int(sws, "src_format", from, 0);
    av_opt_set_int(sws, "dstw", kWidth, 0);
    av_opt_set_int(sws, "dsth", kHeight, 0);
    av_opt_set_int(sws, "dst_format", to, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws, "threads", state.range(0), 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        state.SkipWithError("swscale context");
        sws_freeContext(sws);
        return;
    }
    AVFrame* in = av_frame_alloc();
    in->format = from;
    in->width = kWidth;
    in->height = kHeight;
    av_frame_get_buffer(in, 0);
    AVFrame* out = av_frame_alloc();
    out->format = to;
    out->width = kWidth;
    out->height = kHeight;
    av_frame_get_buffer(out, 0);
    for (auto _ : state) sws_scale_frame(sws, out, in);
    av_frame_free(&in);
    av_frame_free(&out);
    sws_freeContext(sws);
}

void BM_SwscaleNv12ToRgba(benchmark::State& state)
{
    swscaleLoop(state, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA);
}
void BM_SwscaleRgbaToNv12(benchmark::State& state)
{
    swscaleLoop(state, AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12);
}

// The thread count of the device's row workers.
int64_t deviceThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 8);
}

}  // namespace

// Real time: the device spreads its rows over worker threads, so the calling thread's CPU
// time would understate what a conversion costs.
BENCHMARK(BM_GpuNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleNv12ToRgba)->Arg(1)->Arg(deviceThreads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuRgbaToNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleRgbaToNv12)->Arg(1)->Arg(deviceThreads())->Unit(benchmark::kMillisecond)->UseRealTime();
