// The USB screen-capture protocol's share of a frame, and nothing more: per encoded frame
// of a 1080x1920 stream at 60 fps and about 8 Mbit/s (one 180 kB key frame, then 14 kB
// units: about 17 kB a frame), the reassembly of its packet from 16 KiB bulk transfers
// and the parse of its sample buffer until the access unit is handed to the host. No
// decoding, no picture: the host of the tests only keeps the unit. Beside a memcpy of
// the same bytes in the same run ("ratio" = ours / memcpy).
#include <benchmark/benchmark.h>

#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace sb = sample_buffers;

namespace {

constexpr size_t kTransferBytes = 16384;
constexpr int kFramesPerSecond = 60;

// One second of a 1080x1920 stream at about 8 Mbit/s: a key frame, then smaller ones.
std::vector<sb::Bytes> one_second_of_packets()
{
    std::vector<sb::Bytes> packets;
    for (int i = 0; i < kFramesPerSecond; ++i) {
        const size_t size = i == 0 ? 180000 : 14000;
        sb::Bytes nal(size, uint8_t(0x41 + i));
        nal[0] = i == 0 ? 0x65 : 0x41;
        sb::Bytes sample = sb::prefixed({nal});
        packets.push_back(
            sb::packet(sb::kFeed, sb::sbuf({sb::opts(i * 10, 600), sb::nsmp(1), sb::stia({sb::time(i * 10, 600)}),
                                            sb::ssiz({uint32_t(sample.size())}), sb::sdat(sample)})));
    }
    return packets;
}

void BM_UsbUnitReassemblyAndParse(benchmark::State& state)
{
    install_test_table();
    scripted_phone_reset();
    ScriptedPhone& phone = scripted_phone();
    phone.switched = true;
    TestHost host;
    QuickTime q;
    q.SetUserData(&host);
    QuickTimeTestAccess::setSerial(q, "00008030-001A2D3E0C00802E");
    QuickTimeTestAccess::setRunning(q, 1);
    if (q.OpenForStreaming() != orvenk::UsbTransportResult::Ok) {
        state.SkipWithError("the scripted phone did not open");
        return;
    }
    // The first buffer carries the format so that every later unit is delivered.
    bool error = false;
    QuickTimeTestAccess::asyn(
        q,
        sb::packet(sb::kFeed,
                   sb::sbuf({sb::fdsc_video(
                       1080, 1920, sb::extensions(sb::avcc({0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x68, 1, 2, 3})))})),
        error);

    const std::vector<sb::Bytes> packets = one_second_of_packets();
    size_t bytesPerSecond = 0;
    for (const sb::Bytes& p : packets) bytesPerSecond += p.size();
    std::vector<uint8_t> copy(packets.front().size());
    double oursSeconds = 0, memcpySeconds = 0;
    std::vector<uint8_t> packet;
    for (auto _ : state) {
        for (const sb::Bytes& p : packets) {
            for (size_t at = 0; at < p.size(); at += kTransferBytes)
                phone.queue(sb::Bytes(p.begin() + ptrdiff_t(at),
                                      p.begin() + ptrdiff_t(std::min(p.size(), at + kTransferBytes))));
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < packets.size(); ++i) {
            QuickTimeTestAccess::readPacket(q, packet, 250);
            QuickTimeTestAccess::asyn(q, packet, error);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (const sb::Bytes& p : packets) {
            if (copy.size() < p.size()) copy.resize(p.size());
            std::memcpy(copy.data(), p.data(), p.size());
            benchmark::DoNotOptimize(copy.data());
        }
        const auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
        host.samples.clear();
        host.slices.clear();
        host.sampleTimes.clear();
    }
    const double frames = double(state.iterations()) * kFramesPerSecond;
    state.counters["us_per_frame"] = oursSeconds / frames * 1e6;
    state.counters["kB_per_frame"] = double(bytesPerSecond) / kFramesPerSecond / 1e3;
    state.counters["memcpy_us_per_frame"] = memcpySeconds / frames * 1e6;
    state.counters["ratio"] = oursSeconds / memcpySeconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerSecond));
    if (error) state.SkipWithError("a generated frame was refused");
}
BENCHMARK(BM_UsbUnitReassemblyAndParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
