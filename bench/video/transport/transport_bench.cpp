// Publish + read of one canvas frame through the shared frame memory, timed beside
// plain memcpy of the same bytes in the same iterations, reported as the ratio to one
// memcpy and to two. A copying read moves every byte twice (into the mapping, then into
// the reader's buffer); a read in place, as the camera does it, hands the reader the frame
// where it lies, and the reader converts it from there into its sample in the negotiated
// format (RGBA to RGB32, NV12 to NV12: an NV12 pin leaves an RGB32 companion plane
// unread), as a capture program's pin does. "vs_two_memcpy" compares with publishing and
// reading the whole payload by memcpy. Target: at most 1.5 times that.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "camera/camera_subtypes.h"
#include "camera/published_frame.h"
#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

namespace {

// Shared objects of the benchmark's own, removed afterwards.
class BenchNamespace {
public:
    BenchNamespace() { ::setenv("CORVANE_IPC_NAMESPACE", ("bench" + std::to_string(::getpid())).c_str(), 1); }
    ~BenchNamespace()
    {
        std::u16string name;
        if (CameraObjectNames::frameMutex(4, &name)) ipc_remove(IpcObjectKind::Mutex, name);
        if (CameraObjectNames::frameMapping(4, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        if (CameraObjectNames::usageMutex(4, &name)) ipc_remove(IpcObjectKind::Mutex, name);
        if (CameraObjectNames::usageMapping(4, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        ::unsetenv("CORVANE_IPC_NAMESPACE");
    }
};

// The sample a reader in place fills, in its negotiated format.
struct Sample {
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
    bool converted = false;
};

// What a capture program's pin does with the frame where it lies: convert it into its sample.
void convertOut(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* sample = static_cast<Sample*>(user);
    sample->converted = camera::convertPublishedFrame(sample->code, layout, pixels, sample->bytes.data());
}

void publishAndRead(benchmark::State& state, const CameraFrameLayout& layout, uint32_t requestedFormat,
                    bool inPlace = false)
{
    BenchNamespace ns;
    const size_t bytes = layout.payloadBytes();
    std::vector<uint8_t> frame(bytes, 0x5A), copyA(bytes), copyB(bytes);
    Sample sample;
    sample.code = layout.format == CameraFrameLayout::kFormatNv12 ? camera::kCodeNv12 : camera::kCodeRgb32;
    sample.bytes.assign(bytes, 0);
    {
        SharedImageMemory publisher, reader;
        // Touch every page once so that first-use page faults stay out of the figures.
        publisher.Publish(layout, frame.data(), 0, 0);
        reader.Read(nullptr, nullptr, nullptr, requestedFormat);
        std::memcpy(copyA.data(), frame.data(), bytes);
        std::memcpy(copyB.data(), copyA.data(), bytes);

        int64_t transportNs = 0, oneCopyNs = 0, twoCopiesNs = 0;
        uint32_t n = 0;
        for (auto _ : state) {
            frame[0] = uint8_t(++n);
            const int64_t t0 = CameraClockNs();
            publisher.Publish(layout, frame.data(), 0, 0);
            sample.converted = false;
            const int result = inPlace ? reader.ReadInPlace(convertOut, &sample, nullptr, requestedFormat)
                                       : reader.Read(nullptr, nullptr, nullptr, requestedFormat);
            benchmark::DoNotOptimize(sample.bytes.data());
            const int64_t t1 = CameraClockNs();
            std::memcpy(copyA.data(), frame.data(), bytes);
            benchmark::ClobberMemory();
            const int64_t t2 = CameraClockNs();
            std::memcpy(copyB.data(), copyA.data(), bytes);
            benchmark::ClobberMemory();
            const int64_t t3 = CameraClockNs();
            if (result != SharedImageMemory::kFresh || (inPlace && !sample.converted))
                state.SkipWithError("the reader did not get the new frame");
            transportNs += t1 - t0;
            oneCopyNs += t2 - t1;
            twoCopiesNs += t3 - t1;
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
        state.counters["vs_memcpy"] = oneCopyNs ? double(transportNs) / double(oneCopyNs) : 0;
        state.counters["vs_two_memcpy"] = twoCopiesNs ? double(transportNs) / double(twoCopiesNs) : 0;
    }
}

void BM_PublishRead_Rgba1080x1920(benchmark::State& state)
{
    publishAndRead(state, CameraFrameLayout::rgba(1080, 1920, 1080 * 4), 0);
}

void BM_PublishRead_Nv12Rgb1080x1920(benchmark::State& state)
{
    publishAndRead(state, CameraFrameLayout::nv12(1080, 1920, true), 0);
}

// A pin that negotiated RGB32 takes only the companion plane of the same publication.
void BM_PublishRead_Nv12RgbAsRgb32(benchmark::State& state)
{
    publishAndRead(state, CameraFrameLayout::nv12(1080, 1920, true), CameraFrameLayout::kFormatRgb32);
}

void BM_PublishReadInPlace_Rgba1080x1920(benchmark::State& state)
{
    publishAndRead(state, CameraFrameLayout::rgba(1080, 1920, 1080 * 4), 0, true);
}

void BM_PublishReadInPlace_Nv12Rgb1080x1920(benchmark::State& state)
{
    publishAndRead(state, CameraFrameLayout::nv12(1080, 1920, true), 0, true);
}

BENCHMARK(BM_PublishRead_Rgba1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishReadInPlace_Rgba1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishReadInPlace_Nv12Rgb1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishRead_Nv12Rgb1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishRead_Nv12RgbAsRgb32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
