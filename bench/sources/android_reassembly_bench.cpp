// Android reassembly per access unit against a memcpy of the same bytes in the same run
// ("ratio" = reassembly / memcpy): 200 KB units as a 60 fps phone sends them, and the
// largest 2 MiB units. The datagrams are built beforehand, so only the reassembly is timed.
#include "sources/android_wire.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

std::vector<QByteArray> fragments_of(uint32_t id, const QByteArray& unit)
{
    std::vector<QByteArray> out;
    const uint32_t size = uint32_t(unit.size());
    const uint16_t count = uint16_t((size + 1159) / 1160);
    for (uint16_t i = 0; i < count; ++i)
        out.push_back(AndroidWire::packet(AndroidWire::VideoFragment, QByteArray(16, 's'), id, size, i, count, id,
                                          unit.mid(qsizetype(i) * 1160, 1160)));
    return out;
}

void reassembly(benchmark::State& state)
{
    const int size = int(state.range(0));
    QByteArray unit(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) unit[i] = char(i * 31);
    // Ten units in turn, so that ids advance as in a stream.
    constexpr int kUnits = 10;
    std::vector<std::vector<QByteArray>> datagrams;
    for (int i = 0; i < kUnits; ++i) datagrams.push_back(fragments_of(0, unit));
    QByteArray copy(size, Qt::Uninitialized);

    AndroidWire::Assembly assembly;
    uint32_t id = 1;
    int64_t now = 0;
    double oursSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        std::vector<QByteArray>& parts = datagrams[id % kUnits];
        for (QByteArray& d : parts) {  // the id is patched in place; not timed
            d[24] = char(id >> 24);
            d[25] = char(id >> 16);
            d[26] = char(id >> 8);
            d[27] = char(id);
        }
        const auto t0 = std::chrono::steady_clock::now();
        QByteArray frame;
        for (const QByteArray& d : parts) {
            uint64_t stamp = 0;
            bool gap = false;
            QByteArray out = assembly.add(d, now, stamp, gap);
            if (!out.isEmpty()) frame = std::move(out);
        }
        benchmark::DoNotOptimize(frame.constData());
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), unit.constData(), size_t(size));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        if (frame.size() != size) state.SkipWithError("a unit was not reassembled");
        const double ours = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += ours;
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(ours);
        ++id;
        now += 16'666'666;
    }
    const double n = double(state.iterations());
    state.counters["ours_us"] = oursSeconds / n * 1e6;
    state.counters["memcpy_us"] = memcpySeconds / n * 1e6;
    state.counters["ratio"] = oursSeconds / memcpySeconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

BENCHMARK(reassembly)->Arg(200 * 1000)->Arg(2 * 1024 * 1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
