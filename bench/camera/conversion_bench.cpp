// Each conversion of the camera at 1080x1920 beside a reference doing the same work in
// the same run ("ratio" = ours / reference, aim: at most 1.0), and the
// pin's whole per-frame cost: copy out of shared memory, convert, hand over a sample.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <vector>

#include "camera/camera_subtypes.h"
#include "camera/pixel_conversion.h"
#include "platform/dshow/mem_allocator.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/shared_image_memory.h"

using namespace camera;

namespace {

constexpr int32_t kWidth = 1080;
constexpr int32_t kHeight = 1920;

std::vector<uint8_t> picture(size_t bytes)
{
    // libswscale's vector code reads a little past the planes it is given.
    std::vector<uint8_t> p(bytes + 65536);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t((i * 31 + i / 4096) & 0xFF);
    return p;
}

struct Planes {
    uint8_t* data[4] = {};
    int stride[4] = {};
};

// Where each format's planes lie in one packed buffer of the camera's layout.
Planes planes_of(AVPixelFormat format, uint8_t* base, int32_t w, int32_t h, bool bottomUp)
{
    Planes p;
    switch (format) {
        case AV_PIX_FMT_NV12:
            p.data[0] = base;
            p.data[1] = base + size_t(w) * h;
            p.stride[0] = p.stride[1] = w;
            break;
        case AV_PIX_FMT_YUV420P:
            p.data[0] = base;
            p.data[1] = base + size_t(w) * h;
            p.data[2] = p.data[1] + size_t(w) * h / 4;
            p.stride[0] = w;
            p.stride[1] = p.stride[2] = w / 2;
            break;
        case AV_PIX_FMT_YUYV422:
            p.data[0] = base;
            p.stride[0] = w * 2;
            break;
        default:  // 4 bytes per pixel; bottom-up rows through a negative stride
            p.data[0] = bottomUp ? base + size_t(w) * 4 * (h - 1) : base;
            p.stride[0] = bottomUp ? -w * 4 : w * 4;
            break;
    }
    return p;
}

// What the camera's conversion is measured against.
enum class Reference {
    // libswscale converting the camera's packed buffer layout.
    Swscale,
    // libswscale on planes allocated the way FFmpeg allocates them (aligned, each its own
    // buffer): its NV12 to planar 4:2:0 path reads past the camera's packed planes.
    SwscaleOwnPlanes,
    // Two memcpy calls, one per plane: what a same-format NV12 delivery must at least do.
    // libswscale's own same-format copy (FFmpeg 5.1) leaves the chroma plane unwritten.
    PlaneCopies,
};

struct Pair {
    uint32_t code;               // camera target
    AVPixelFormat sourceFormat;  // what is published
    AVPixelFormat targetFormat;  // the same target for libswscale
    Reference reference = Reference::Swscale;
};

// A picture in FFmpeg's own allocation: planes aligned and apart from each other.
struct OwnPlanes {
    uint8_t* data[4] = {};
    int stride[4] = {};
    OwnPlanes(AVPixelFormat format, int w, int h) { av_image_alloc(data, stride, w, h, format, 64); }
    ~OwnPlanes() { av_freep(&data[0]); }
    OwnPlanes(const OwnPlanes&) = delete;
    OwnPlanes& operator=(const OwnPlanes&) = delete;
};

void conversion(benchmark::State& state, Pair pair)
{
    const bool nv12Source = pair.sourceFormat == AV_PIX_FMT_NV12;
    const CameraFrameLayout layout = nv12Source ? CameraFrameLayout::nv12(kWidth, kHeight, false)
                                                : CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    const std::vector<uint8_t> source = picture(layout.payloadBytes());
    std::vector<uint8_t> ours(CameraSubtypeTable::imageSize(pair.code, kWidth, kHeight));
    std::vector<uint8_t> theirs(ours.size() + 65536);

    const bool rgbTarget = pair.code == kCodeRgb32 || pair.code == kCodeArgb32;
    SwsContext* context = pair.reference == Reference::PlaneCopies
                              ? nullptr
                              : sws_getContext(kWidth, kHeight, pair.sourceFormat, kWidth, kHeight, pair.targetFormat,
                                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    Planes in = planes_of(pair.sourceFormat, const_cast<uint8_t*>(source.data()), kWidth, kHeight, false);
    Planes out = planes_of(pair.targetFormat, theirs.data(), kWidth, kHeight, rgbTarget);
    OwnPlanes ownIn(pair.sourceFormat, kWidth, kHeight), ownOut(pair.targetFormat, kWidth, kHeight);
    if (pair.reference == Reference::SwscaleOwnPlanes) {
        // The same picture bytes as the camera converts, in FFmpeg's allocation.
        for (int plane = 0; plane < 2; ++plane) {
            const int rows = plane == 0 ? kHeight : kHeight / 2;
            for (int y = 0; y < rows; ++y)
                std::memcpy(ownIn.data[plane] + size_t(y) * ownIn.stride[plane],
                            in.data[plane] + size_t(y) * in.stride[plane], kWidth);
        }
    }
    const size_t lumaBytes = size_t(kWidth) * kHeight;
    state.SetLabel(pair.reference == Reference::PlaneCopies        ? "against memcpy of both planes"
                   : pair.reference == Reference::SwscaleOwnPlanes ? "against libswscale on its own planes"
                                                                   : "against libswscale");

    auto runOurs = [&] {
        if (nv12Source)
            convertNv12Frame(pair.code, source.data(), ours.data(), layout);
        else
            convertRgbaFrame(pair.code, source.data(), ours.data(), kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(ours.data());
    };
    auto runTheirs = [&] {
        switch (pair.reference) {
            case Reference::Swscale:
                sws_scale(context, in.data, in.stride, 0, kHeight, out.data, out.stride);
                break;
            case Reference::SwscaleOwnPlanes:
                sws_scale(context, ownIn.data, ownIn.stride, 0, kHeight, ownOut.data, ownOut.stride);
                break;
            case Reference::PlaneCopies:
                std::memcpy(theirs.data(), in.data[0], lumaBytes);
                std::memcpy(theirs.data() + lumaBytes, in.data[1], lumaBytes / 2);
                break;
        }
        benchmark::DoNotOptimize(theirs.data());
        benchmark::DoNotOptimize(ownOut.data[0]);
    };
    auto timed = [](auto&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // The two take turns going first, so that neither always finds the source in cache.
    double oursSeconds = 0, theirsSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double mine, theirsTime;
        if (oursFirst) {
            mine = timed(runOurs);
            theirsTime = timed(runTheirs);
        } else {
            theirsTime = timed(runTheirs);
            mine = timed(runOurs);
        }
        oursFirst = !oursFirst;
        oursSeconds += mine;
        theirsSeconds += theirsTime;
        state.SetIterationTime(mine);
    }
    if (context) sws_freeContext(context);
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursSeconds / n * 1e3;
    state.counters["reference_ms"] = theirsSeconds / n * 1e3;
    state.counters["ratio"] = oursSeconds / theirsSeconds;
}

BENCHMARK_CAPTURE(conversion, RgbaToNv12, Pair{kCodeNv12, AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, RgbaToI420, Pair{kCodeI420, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, RgbaToYuy2, Pair{kCodeYuy2, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUYV422})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, RgbaToRgb32, Pair{kCodeRgb32, AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, RgbaToArgb32, Pair{kCodeArgb32, AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, Nv12ToNv12, Pair{kCodeNv12, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, Reference::PlaneCopies})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, Nv12ToI420,
                  Pair{kCodeI420, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, Reference::SwscaleOwnPlanes})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversion, Nv12ToYuy2, Pair{kCodeYuy2, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct Target {
    uint8_t* buffer;
    uint32_t code;
};

void convert_into(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* target = static_cast<Target*>(user);
    if (layout.format == CameraFrameLayout::kFormatNv12)
        convertNv12Frame(target->code, pixels, target->buffer, layout);
    else
        convertRgbaFrame(target->code, pixels, target->buffer, layout.width, layout.height, layout.stride0 / 4);
}

// One delivered NV12 sample: a fresh publication read out of shared memory, converted
// into a sample buffer from the allocator, the sample handed back.
void per_frame(benchmark::State& state, bool rgbaPublished)
{
    // Objects of a namespace of the run's own, removed at the end: shared memory outlives
    // the process, and a benchmark must leave none behind.
    TransportNamespace transport;
    {
        SharedImageMemory publisher(4);
        SharedImageMemory reader(4);
        const CameraFrameLayout layout = rgbaPublished ? CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4)
                                                       : CameraFrameLayout::nv12(kWidth, kHeight, false);
        const std::vector<uint8_t> pixels = picture(layout.payloadBytes());

        dshow::CMemAllocator* allocator = dshow::CMemAllocator::create();
        dshow::ALLOCATOR_PROPERTIES request, actual;
        request.cBuffers = 1;
        request.cbBuffer = int32_t(CameraSubtypeTable::imageSize(kCodeNv12, kWidth, kHeight));
        allocator->SetProperties(&request, &actual);
        allocator->Commit();

        for (auto _ : state) {
            state.PauseTiming();
            publisher.Publish(layout, pixels.data(), 0, 0);
            state.ResumeTiming();
            dshow::IMediaSample* sample = nullptr;
            allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            uint8_t* buffer = nullptr;
            sample->GetPointer(&buffer);
            Target target{buffer, kCodeNv12};
            if (reader.Read(&convert_into, &target, nullptr, kCodeNv12) != SharedImageMemory::kFresh)
                state.SkipWithError("no fresh frame");
            sample->Release();
        }
        allocator->Decommit();
        allocator->Release();
        publisher.Clear();
    }
}

BENCHMARK_CAPTURE(per_frame, Nv12PublishedNv12Delivered, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(per_frame, RgbaPublishedNv12Delivered, true)->Unit(benchmark::kMillisecond);

}  // namespace
