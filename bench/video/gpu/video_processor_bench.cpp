// Colour conversion of the GPU path at 1080×1920 beside libswscale in the same run: NV12 →
// RGBA (what a preview or read-back of a decoded frame costs) and RGBA → NV12 (the camera
// packing). "ratio" = ours / libswscale with the same thread count.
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
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

std::shared_ptr<GpuVideoFrame> nv12Frame(GpuFrameFixture& gpu, std::vector<uint8_t>& memory)
{
    // The buffer holds the whole NV12 picture: 1080 × 1920 = 2,073,600 luma bytes, then 540 × 960
    // interleaved chroma pairs of 2 bytes = 1,036,800, for 3,110,400 in all.
    memory.assign(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 0);
    // (i * 7) % 220 runs from 0 to 219, so every byte lies in 16..235, inside limited-range video
    // levels, and neighbouring pixels differ.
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
    // The frame is built from two textures: a full-size single-channel luma plane and a half-size
    // two-channel plane carrying the interleaved chroma pairs.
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
    // The chroma plane starts right after the luma bytes, and its row pitch is also kWidth: 540
    // two-byte R8G8 texels make 1080 bytes a row.
    context.updateSubresource(*frame->textures[1], 0, memory.data() + kWidth * kHeight, kWidth);
    frame->size = GpuFloat4{kWidth, kHeight, kWidth, kHeight};
    // These are limited-range levels: luma offset 16/255, chroma centre 128/255, then a stretch of
    // 255/219 for luma and 255/224 for chroma.
    frame->range = GpuFloat4{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
    // These are the BT.601 YCbCr to RGB factors: 1.402 Cr for red, −0.344136 Cb and −0.714136 Cr
    // for green, and 1.772 Cb for blue.
    frame->coefficients = GpuFloat4{1.402f, -0.344136f, -0.714136f, 1.772f};
    frame->chroma[0] = 1.0f;
    frame->chroma[1] = 0.5f;
    frame->chroma[2] = 1.0f;
    return frame;
}

// The thread count of the device's row workers.
int64_t deviceThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the affinity mask can't be read, the count falls back to the machine's hardware thread
    // count.
    const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which the clamp turns into 1. Sixteen allowed cores give
    // 8.
    return std::clamp(cores, 1, 8);
}

// libswscale doing the same conversion at 1080×1920 with as many threads as the device's
// row workers, through the frame call that spreads slices over threads.
class SwscaleReference {
public:
    // The options are set by name before sws_init_context. ready_ ends up false if the init or
    // either frame allocation fails, and compare then skips the benchmark.
    SwscaleReference(AVPixelFormat from, AVPixelFormat to)
    {
        sws_ = sws_alloc_context();
        av_opt_set_int(sws_, "srcw", kWidth, 0);
        av_opt_set_int(sws_, "srch", kHeight, 0);
        av_opt_set_int(sws_, "src_format", from, 0);
        av_opt_set_int(sws_, "dstw", kWidth, 0);
        av_opt_set_int(sws_, "dsth", kHeight, 0);
        av_opt_set_int(sws_, "dst_format", to, 0);
        // Source and destination have the same size, so the conversion is of pixel format only,
        // and the bilinear filter scales nothing.
        av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(sws_, "threads", deviceThreads(), 0);
        ready_ = sws_init_context(sws_, nullptr, nullptr) >= 0;
        in_ = frame(from);
        out_ = frame(to);
        ready_ = ready_ && in_ && out_;
    }
    ~SwscaleReference()
    {
        av_frame_free(&in_);
        av_frame_free(&out_);
        sws_freeContext(sws_);
    }
    // Copies are deleted because the object frees its raw context and frames in the destructor, so
    // a copy would free them twice.
    SwscaleReference(const SwscaleReference&) = delete;
    SwscaleReference& operator=(const SwscaleReference&) = delete;

    bool ready() const { return ready_; }
    bool run() { return sws_scale_frame(sws_, out_, in_) >= 0; }

private:
    // av_frame_get_buffer with align 0 lets the library choose the alignment. On failure
    // av_frame_free nulls f, so nullptr is returned.
    static AVFrame* frame(AVPixelFormat format)
    {
        AVFrame* f = av_frame_alloc();
        if (!f) return nullptr;
        f->format = format;
        f->width = kWidth;
        f->height = kHeight;
        if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
        return f;
    }

    SwsContext* sws_ = nullptr;
    AVFrame* in_ = nullptr;
    AVFrame* out_ = nullptr;
    bool ready_ = false;
};

// Runs `ours` and the reference in turn (so both meet the same machine), checks that each of
// ours succeeded, and reports its time with "ratio" = ours / libswscale.
template <typename Ours>
void compare(benchmark::State& state, SwscaleReference& reference, Ours&& ours)
{
    if (!reference.ready()) {
        state.SkipWithError("libswscale context");
        return;
    }
    double mine = 0, theirs = 0;
    // Each iteration times ours first and then libswscale. Only ours becomes the manual iteration
    // time.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const bool ok = ours();
        const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        const bool referenceOk = reference.run();
        theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok || !referenceOk) {
            // The message picks the side that failed: if ours succeeded, the reference must have
            // failed.
            state.SkipWithError(ok ? "libswscale failed" : "the read-back failed");
            return;
        }
        // mine grows only after both sides succeeded. A failure returns before any counter is
        // written.
        mine += oursSeconds;
        state.SetIterationTime(oursSeconds);
    }
    state.counters["swscale_threads"] = static_cast<double>(deviceThreads());
    // For example, 4 ms for ours against 8 ms for libswscale gives a ratio of 0.5: below 1 means
    // ours is faster.
    if (theirs > 0) state.counters["ratio"] = mine / theirs;
}

void BM_GpuNv12ToRgba(benchmark::State& state)
{
    // The fixture, uploaded frame and read-back are built once, so each iteration times only the
    // conversion and read-back.
    GpuFrameFixture gpu;
    std::vector<uint8_t> memory;
    auto frame = nv12Frame(gpu, memory);
    GpuReadback readback;
    QString error;
    SwscaleReference reference(AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA);
    compare(state, reference, [&] {
        const QImage image = frame->readImage(error, &readback);
        // A read succeeds only when the image comes back at full 1080×1920 size.
        return image.width() == kWidth && image.height() == kHeight;
    });
}

void BM_GpuRgbaToNv12(benchmark::State& state)
{
    GpuFrameFixture gpu;
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    // A single colour fills the whole picture, uploaded once through the fixture.
    image.fill(QColor(40, 90, 200));
    auto frame = gpu.rgba(image);
    GpuReadback readback;
    CameraFrameLayout layout;
    QByteArray bytes;
    QString error;
    SwscaleReference reference(AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12);
    compare(state, reference, [&] {
        // Success requires an NV12 layout of the right width and at least the layout's payload
        // bytes in the output.
        return frame->download(false, layout, bytes, error, nullptr, true, &readback) &&
               layout.format == CameraFrameLayout::kFormatNv12 && layout.width == kWidth &&
               static_cast<uint64_t>(bytes.size()) >= layout.payloadBytes();
    });
}

}  // namespace

// Manual time: the device spreads its rows over worker threads, so the calling thread's CPU
// time would understate what a conversion costs.
BENCHMARK(BM_GpuNv12ToRgba)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GpuRgbaToNv12)->Unit(benchmark::kMillisecond)->UseManualTime();
