// Publish + read of one canvas frame through the shared frame memory, timed beside
// plain memcpy of the same bytes in the same iterations, reported as the ratio to one
// memcpy and to two. A copying read moves every byte twice (into the mapping, then into
// the reader's buffer); a read in place, as the camera does it, hands the reader the frame
// where it lies, and the reader converts it from there into its sample in the negotiated
// format (RGBA to RGB32, NV12 to NV12: an NV12 pin leaves an RGB32 companion plane
// unread), as a capture program's pin does. "vs_two_memcpy" compares with publishing and
// reading the whole payload by memcpy. Target: at most 1.5 times that.
//
// A publication into a /dev/shm that filled after the frame memory was opened must fail
// at once rather than fault through the frame's pages: timed beside a healthy publication
// of the same frame in the same iterations, in a private 64 MiB /dev/shm of a mount
// namespace of the benchmark's own, and reported as "vs_healthy_publish".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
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

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Puts this process into a user and mount namespace of its own whose /dev/shm is a private
// 64 MiB tmpfs (what a container gives), and takes every byte of it but what the objects
// opened so far hold; gone again, the machine's /dev/shm is back. Only a process of one
// thread can enter a user namespace: the benchmarks before this one start none.
class FullSharedMemory {
public:
    FullSharedMemory()
    {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            problem_ = std::string("no namespace of its own: ") + std::strerror(errno);
            return;
        }
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64m") != 0) {
            problem_ = std::string("no private /dev/shm: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullSharedMemory()
    {
        if (mounted_) ::umount2("/dev/shm", MNT_DETACH);
    }
    const std::string& problem() const { return problem_; }

    // Takes what is left.
    bool fill()
    {
        struct statvfs fs {};
        if (::statvfs("/dev/shm", &fs) != 0) return false;
        const int fd = ::open("/dev/shm/bench-fill", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const off_t left = off_t(fs.f_bavail * fs.f_frsize);
        const bool ok = left == 0 || ::fallocate(fd, 0, 0, left) == 0;
        ::close(fd);
        return ok;
    }

private:
    std::string problem_;
    bool mounted_ = false;
};

// The time is that of the failing publication alone.
void BM_PublishIntoFullSharedMemory_Rgba1080x1920(benchmark::State& state)
{
    FullSharedMemory full;
    if (!full.problem().empty()) {
        state.SkipWithError(full.problem().c_str());
        return;
    }
    BenchNamespace ns;
    const CameraFrameLayout layout = CameraFrameLayout::rgba(1080, 1920, 1080 * 4);
    std::vector<uint8_t> frame(layout.payloadBytes(), 0x5A);
    int64_t failingNs = 0, healthyNs = 0;
    {
        // The healthy one holds its frame's pages from its first publication on; the other
        // memory was opened, and then /dev/shm filled.
        SharedImageMemory healthy(4), failing(3);
        if (!healthy.Publish(layout, frame.data(), 0, 0) || !failing.Open() || !full.fill()) {
            state.SkipWithError("cannot set up the full /dev/shm");
            return;
        }
        uint32_t n = 0;
        for (auto _ : state) {
            frame[0] = uint8_t(++n);
            const int64_t t0 = CameraClockNs();
            const bool failed = !failing.Publish(layout, frame.data(), 0, 0);
            const int64_t t1 = CameraClockNs();
            const bool published = healthy.Publish(layout, frame.data(), 0, 0);
            const int64_t t2 = CameraClockNs();
            if (!failed || !published) state.SkipWithError("a publication did not end as it should");
            state.SetIterationTime(double(t1 - t0) / 1e9);
            failingNs += t1 - t0;
            healthyNs += t2 - t1;
        }
    }
    ::unlink("/dev/shm/bench-fill");
    state.counters["vs_healthy_publish"] = healthyNs ? double(failingNs) / double(healthyNs) : 0;
}

BENCHMARK(BM_PublishRead_Rgba1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishReadInPlace_Rgba1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishReadInPlace_Nv12Rgb1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishRead_Nv12Rgb1080x1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishRead_Nv12RgbAsRgb32)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: it leaves the process in a namespace of its own.
BENCHMARK(BM_PublishIntoFullSharedMemory_Rgba1080x1920)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
