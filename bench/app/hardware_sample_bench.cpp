// One hardware sample (processor, memory, GPU and network readers) against reading the
// same /proc and /sys files raw, on this machine; and the status bar's share of one core
// at its one-second pace, from the measured cost of a sample plus showing it.
#include "app/hardware_sampler.h"
#include "app/hardware_status_bar.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The files one sample reads, listed once; the raw reference reads them with plain calls.
std::vector<std::string> sampleFiles()
{
    std::vector<std::string> files = {"/proc/stat", "/proc/meminfo"};
    const char* netFiles[] = {"ifindex", "ifalias", "operstate",           "carrier",
                              "uevent",  "type",    "statistics/rx_bytes", "statistics/tx_bytes"};
    if (DIR* dir = opendir("/sys/class/net")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            for (const char* f : netFiles) files.push_back(std::string("/sys/class/net/") + e->d_name + "/" + f);
        }
        closedir(dir);
    }
    const char* drmFiles[] = {"vendor", "device", "gpu_busy_percent", "mem_info_vram_used", "mem_info_vram_total"};
    if (DIR* dir = opendir("/sys/class/drm")) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.compare(0, 4, "card") != 0 || name.find('-') != std::string::npos) continue;
            for (const char* f : drmFiles) files.push_back("/sys/class/drm/" + name + "/device/" + f);
        }
        closedir(dir);
    }
    return files;
}

size_t readRaw(const std::vector<std::string>& files)
{
    size_t bytes = 0;
    char buffer[4096];
    for (const std::string& path : files) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes += size_t(n);
        close(fd);
    }
    return bytes;
}

void BM_RawReads(benchmark::State& state)
{
    const std::vector<std::string> files = sampleFiles();
    for (auto _ : state) benchmark::DoNotOptimize(readRaw(files));
}
BENCHMARK(BM_RawReads);

void BM_HardwareSample(benchmark::State& state)
{
    HardwareSampler sampler;
    takeHardwareSample(sampler);
    for (auto _ : state) benchmark::DoNotOptimize(takeHardwareSample(sampler));
}
BENCHMARK(BM_HardwareSample);

template <class F>
double secondsPer(int rounds, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

// The same work in the same run: a sample against the raw reads, and a sample plus its
// display against the one second between samples.
void BM_SampleRatio(benchmark::State& state)
{
    const std::vector<std::string> files = sampleFiles();
    HardwareSampler sampler;
    takeHardwareSample(sampler);
    HardwareStatusBar bar(nullptr, std::make_shared<HardwareSampler>());
    double sample = 0, raw = 0, shown = 0;
    for (auto _ : state) {
        raw = secondsPer(200, [&] { benchmark::DoNotOptimize(readRaw(files)); });
        sample = secondsPer(200, [&] { benchmark::DoNotOptimize(takeHardwareSample(sampler)); });
        shown = secondsPer(200, [&] { bar.applyUsage(takeHardwareSample(sampler)); });
    }
    state.counters["ratio"] = sample / raw;
    state.counters["core_percent_at_1s"] = shown * 100.0;
}
BENCHMARK(BM_SampleRatio)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
