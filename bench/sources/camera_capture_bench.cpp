// Local camera: a 1080p NV12 picture from a scripted V4L2 node, from its arrival in the
// capture (the reader's answer) to the frame handed to the channel's slot, against a
// memcpy of the same bytes in the same run ("ratio" = ours / memcpy, by the mean; p50 and
// p99 of ours beside it). Pictures are offered one at a time at the pace the capture takes
// them, so none is replaced unseen.
#include "platform/media/v4l2_camera_capture.h"
#include "sources/camera_media.h"
#include "sources/local_camera_source.h"
#include "tests/platform/media/scripted_v4l2_stream.h"
#include "video/video_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

using namespace platform::media;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

void camera_sample_to_slot(benchmark::State& state)
{
    ScriptedStreamIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {{V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, kWidth, kHeight, 0, 0, {{1, 60}}}}}};
    V4l2CaptureSource cameras(io);

    NativeMediaType type;
    type.subtype = media_subtype_from_fourcc(fourcc('N', 'V', '1', '2'));
    type.frameSize = NativeMediaType::pack(kWidth, kHeight);
    type.frameRate = NativeMediaType::pack(60, 1);
    type.interlaceMode = kInterlaceProgressive;
    LocalCameraConfig config;
    config.deviceIdentifier = QStringLiteral("/dev/video0");
    config.profile = CameraMedia::profile(type);

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t frames = 0;
    int64_t lastLatencyNs = 0;
    VideoFrame slot;  // what the engine keeps: the newest frame
    auto frameArrived = [&](const VideoFrame& frame, int) {
        std::lock_guard lock(mutex);
        slot = frame;
        lastLatencyNs = frame.readyNs - frame.inputNs;
        ++frames;
        changed.notify_all();
    };
    VideoDecoder decoder([](const VideoFrame&, int) {}, VideoAcceleration::CpuOnly);
    LocalCameraSource capture(&cameras);
    QString error;
    if (!capture.start(
            config, {}, decoder, frameArrived, [](const VideoDecodeState&) {}, [](const QString&) {},
            [](const QString&) {}, error)) {
        state.SkipWithError(("the capture did not start: " + error.toStdString()).c_str());
        return;
    }

    const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
    std::vector<uint8_t> picture(bytes);
    for (size_t i = 0; i < bytes; ++i) picture[i] = uint8_t(i * 7);
    std::vector<uint8_t> copy(bytes);
    std::vector<double> ours;
    double memcpySeconds = 0;
    int64_t stampUs = 0;
    for (auto _ : state) {
        uint64_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = frames;
        }
        io.deliverFrame(picture, stampUs += 16'667);
        int64_t latency = 0;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames > before; })) {
                state.SkipWithError("a picture did not reach the slot");
                break;
            }
            latency = lastLatencyNs;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), picture.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        memcpySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double seconds = double(latency) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    capture.stop();
    if (ours.empty()) return;
    double sum = 0;
    for (double s : ours) sum += s;
    std::sort(ours.begin(), ours.end());
    state.counters["ours_us"] = sum / double(ours.size()) * 1e6;
    state.counters["p50_us"] = ours[ours.size() / 2] * 1e6;
    state.counters["p99_us"] = ours[ours.size() * 99 / 100] * 1e6;
    state.counters["memcpy_us"] = memcpySeconds / double(ours.size()) * 1e6;
    state.counters["ratio"] = sum / memcpySeconds;
    state.SetBytesProcessed(int64_t(ours.size()) * int64_t(bytes));
}

BENCHMARK(camera_sample_to_slot)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
