/*
 * Receiver threads grow the totals atomically, and rates compare them with the plain last*
 * snapshot taken at the window start, so reset and sampling must stay on one thread.
 */
#include "sources/stream_traffic.h"

#include "video/transport/camera_clock.h"

void StreamTraffic::reset(int64_t nowNs)
{
    videoBytes.store(0);
    receivedBytes.store(0);
    lastVideoBytes = 0;
    lastReceivedBytes = 0;
    lastSampleNs = nowNs;
    last = Sample{};
}

StreamTraffic::Sample StreamTraffic::sample()
{
    return sampleAt(CameraClockNs());
}

StreamTraffic::Sample StreamTraffic::sampleAt(int64_t nowNs)
{
    constexpr int64_t kWindowNs = 1'000'000'000;
    uint64_t video = videoBytes.load();
    uint64_t received = receivedBytes.load();
    // Only a window of a second or more refreshes the rates: 500,000 new video bytes over 2 s give
    // 2,000,000 bits per second. Otherwise, including a time at or before the window start, the
    // previous rates come back with the current totals.
    if (nowNs > lastSampleNs && nowNs - lastSampleNs >= kWindowNs) {
        double seconds = double(nowNs - lastSampleNs) / 1e9;
        last.bitsPerSecond = double(video - lastVideoBytes) * 8.0 / seconds;
        last.bytesPerSecond = double(received - lastReceivedBytes) / seconds;
        last.valid = true;
        lastVideoBytes = video;
        lastReceivedBytes = received;
        lastSampleNs = nowNs;
    }
    Sample result = last;
    result.videoBytes = video;
    result.receivedBytes = received;
    return result;
}
