// A second process for the transport tests: publishes, reads, holds the frame mutex,
// registers as a consumer or truncates the frame object, and reports on stdout one line
// per step. Built 64-bit
// and 32-bit from the same source.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_mutex.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"
#include "tests/video/transport/transport_pattern.h"

namespace {

void say(const char* format, unsigned long long a = 0, unsigned long long b = 0)
{
    std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

// Waits for the parent to close our stdin (or send a line): the parent decides when we end.
void awaitParent()
{
    char line[64];
    (void)!std::fgets(line, sizeof line, stdin);
}

// Publishes `frames` patterned frames, then follows the parent's orders, one letter a
// line: "p" publishes the next frame, "h" heartbeats, "c" clears. The end of input ends
// the program, whose publisher clears the frame as it goes.
int publish(int frames, int width, int height, bool withRgb)
{
    SharedImageMemory memory;
    const CameraFrameLayout layout = CameraFrameLayout::nv12(width, height, withRgb);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    uint32_t n = 0;
    auto next = [&] {
        transport_pattern_fill(pixels.data(), pixels.size(), ++n);
        return memory.Publish(layout, pixels.data(), 0, 0);
    };
    for (int i = 0; i < frames; ++i) {
        if (!next()) {
            say("publish failed");
            return 1;
        }
    }
    say("published %llu", n);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (line[0] == 'p') {
            const bool ok = next();
            say(ok ? "published %llu" : "publish failed", n);
        } else if (line[0] == 'h')
            say(memory.Heartbeat() ? "heartbeat" : "heartbeat failed");
        else if (line[0] == 'c')
            say(memory.Clear() ? "cleared" : "clear failed");
    }
    return 0;
}

// Starts a publication from pixels whose second half cannot be read, so this process
// dies inside the copy, holding the frame mutex, with half a picture in the mapping.
int publishAndDie(int width, int height)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(width, height, width * 4);
    const size_t bytes = layout.payloadBytes();
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t readable = (bytes / 2 + page - 1) / page * page;
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || readable >= bytes ||
        ::mprotect(static_cast<uint8_t*>(area) + readable, bytes - readable, PROT_NONE) != 0) {
        say("cannot prepare");
        return 1;
    }
    transport_pattern_fill(static_cast<uint8_t*>(area), readable, 7);
    // Die at the fault without a core file or a sanitizer report.
    struct sigaction action {};
    action.sa_handler = [](int) { ::_exit(3); };
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
    SharedImageMemory memory;
    memory.Publish(layout, area, 0, 0);
    say("publication did not fault");
    return 1;
}

int read(int wanted, int timeoutMs, uint32_t format)
{
    SharedImageMemory memory;
    unsigned long long whole = 0, torn = 0;
    const int64_t deadline = clock_monotonic_ns() + int64_t(timeoutMs) * 1000000;
    while (whole + torn < (unsigned long long)wanted && clock_monotonic_ns() < deadline) {
        bool intact = false;
        const int result = memory.Read(
            [](const CameraFrameLayout& layout, const uint8_t* pixels, void* user) {
                *static_cast<bool*>(user) = transport_pattern_check(pixels, layout.payloadBytes());
            },
            &intact, nullptr, format);
        if (result == SharedImageMemory::kFresh)
            (intact ? whole : torn)++;
        else
            sched_yield();
    }
    say("read %llu %llu", whole, torn);
    return torn == 0 ? 0 : 1;
}

int hold()
{
    std::u16string name;
    CameraObjectNames::frameMutex(CameraObjectNames::kCanvasCamera, &name);
    IpcNamedMutex mutex;
    if (!mutex.open(name, nullptr) || mutex.wait(1000) == IpcWaitResult::Timeout) {
        say("hold failed");
        return 1;
    }
    say("holding");
    for (;;) ::pause();  // until killed
}

int consumer(uint32_t state, uint32_t width, uint32_t height)
{
    CameraUsageMemory usage;
    if (!usage.Register(state, width, height, 60, 0x3231564Eu)) {
        say("register failed %llu", usage.LastError());
        return 1;
    }
    say("registered %llu %llu", (unsigned long long)usage.Slot(), (unsigned long long)usage.Token());
    if (usage.FrameReadyEvent()->waitMs(10000))
        say("event");
    else
        say("no event");
    awaitParent();
    return 0;
}

void sleepUntilNs(int64_t at)
{
    const timespec deadline{time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

// What one step of a paced participant achieved. Idle: there was nothing new to take, so the
// step says nothing of the participant's own way back.
enum class Step { Picture, Nothing, Torn, Idle };

// The streaming publisher's count of its publications, in the file the parent names in
// TRANSPORT_PEER_PUBLICATIONS. A reader counts a step towards its way back only when a frame
// was published since its previous step: a publisher the scheduler held back under load is
// no fault of the reader's. Without the file every step has something new.
class PublicationCount {
public:
    PublicationCount()
    {
        const char* path = std::getenv("TRANSPORT_PEER_PUBLICATIONS");
        if (!path || !*path) return;
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::ftruncate(fd, sizeof(uint64_t)) == 0) {
            void* view = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) count_ = static_cast<uint64_t*>(view);
        }
        ::close(fd);
    }
    ~PublicationCount()
    {
        if (count_) ::munmap(count_, sizeof(uint64_t));
    }
    PublicationCount(const PublicationCount&) = delete;
    PublicationCount& operator=(const PublicationCount&) = delete;

    void add()
    {
        if (count_) std::atomic_ref<uint64_t>(*count_).fetch_add(1);
    }
    // Whether a frame was published since the previous call.
    bool anythingNew()
    {
        const uint64_t now = count_ ? std::atomic_ref<uint64_t>(*count_).load() : seen_ + 1;
        const bool fresh = now != seen_;
        seen_ = now;
        return fresh;
    }

private:
    uint64_t* count_ = nullptr;
    uint64_t seen_ = 0;
};

// Runs `step` once per 60th of a second until the parent closes our input. Says "flowing"
// at the first picture; after each line "m" from the parent, says how many steps with
// something new to take it took until the next picture, and when that picture came ("back N
// at_ns=NS"; "back 0" when 600 steps brought none). Any other letter
// goes to `order`. At the end says "done PICTURES TORN": a torn picture is one handed over
// whole that was not.
int paced(const std::function<Step()>& step, const std::function<void(char)>& order = {})
{
    constexpr int64_t kPeriodNs = 1'000'000'000 / 60;
    constexpr unsigned long kGiveUpSteps = 600;
    unsigned long long pictures = 0, torn = 0;
    bool counting = false;
    unsigned long since = 0, steps = 0;
    int64_t next = clock_monotonic_ns();
    for (;;) {
        pollfd input{0, POLLIN, 0};
        while (::poll(&input, 1, 0) > 0) {
            char orders[64];
            const ssize_t n = ::read(0, orders, sizeof orders);
            if (n <= 0) {
                say("done %llu %llu", pictures, torn);
                return 0;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (orders[i] == 'm') {
                    counting = true;
                    since = steps = 0;
                } else if (orders[i] != '\n' && order) {
                    order(orders[i]);
                }
            }
        }
        const Step result = step();
        if (result == Step::Torn) ++torn;
        if (result == Step::Picture) {
            if (pictures++ == 0) say("flowing");
            if (counting) say("back %llu at_ns=%llu", since + 1, (unsigned long long)clock_monotonic_ns());
            counting = false;
        } else if (counting) {
            if (result != Step::Idle) ++since;
            if (++steps >= kGiveUpSteps) {
                say("back 0");
                counting = false;
            }
        }
        next += kPeriodNs;
        const int64_t now = clock_monotonic_ns();
        if (next < now) next = now;
        sleepUntilNs(next);
    }
}

// The pages this thread has faulted in so far; a publication that touches no page of the
// frame memory adds none.
unsigned long long threadFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (unsigned long long)(usage.ru_minflt + usage.ru_majflt);
}

// Publishes a patterned NV12 frame every 60th of a second; `still`: publishes one and then
// does what the launcher does for a canvas that does not change: heartbeats, and publishes
// the same picture again when the heartbeat asks for it. Orders: "c" clears the frame and
// publishes nothing more, as the launcher does when its output stops, and says "cleared";
// "s" starts publishing again; "g" grows the frame by an RGB32 plane, as the launcher's does
// when a camera of that format joins; "f" says "failed N faults M": how many publications
// failed, and the most pages one of them faulted in.
int stream(int width, int height, bool still)
{
    SharedImageMemory memory;
    CameraFrameLayout layout = CameraFrameLayout::nv12(width, height, false);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    PublicationCount publications;
    uint32_t n = 0;
    unsigned long long failed = 0, mostFaults = 0;
    bool stopped = false;
    const auto publishOnce = [&] {
        const unsigned long long before = threadFaults();
        const bool ok = memory.Publish(layout, pixels.data(), 0, 0);
        if (!ok) {
            ++failed;
            const unsigned long long faults = threadFaults() - before;
            if (faults > mostFaults) mostFaults = faults;
        } else {
            publications.add();
        }
        return ok;
    };
    const auto order = [&](char letter) {
        if (letter == 'c') {
            stopped = true;
            say(memory.Clear() ? "cleared" : "clear failed");
        } else if (letter == 's') {
            stopped = false;
        } else if (letter == 'g') {
            layout = CameraFrameLayout::nv12(width, height, true);
            pixels.resize(layout.payloadBytes());
        } else if (letter == 'f')
            say("failed %llu faults %llu", failed, mostFaults);
    };
    return paced(
        [&] {
            if (stopped) return Step::Nothing;
            if (still && n > 0) {
                const int beat = memory.Heartbeat();
                if (beat != SharedImageMemory::kRepaintDue)
                    return beat == SharedImageMemory::kBeaten ? Step::Picture : Step::Nothing;
            } else {
                transport_pattern_fill(pixels.data(), pixels.size(), ++n);
            }
            return publishOnce() ? Step::Picture : Step::Nothing;
        },
        order);
}

// Reads every 60th of a second, with the frame mutex and a copy or in place as the camera
// does; a picture is a new frame that passes the pattern check.
int watch(bool inPlace)
{
    SharedImageMemory memory;
    PublicationCount publications;
    return paced([&] {
        const bool anythingNew = publications.anythingNew();
        bool whole = false;
        const SharedImageReadCallback check = [](const CameraFrameLayout& layout, const uint8_t* pixels, void* user) {
            *static_cast<bool*>(user) = transport_pattern_check(pixels, layout.payloadBytes());
        };
        const int result =
            inPlace ? memory.ReadInPlace(check, &whole, nullptr, 0) : memory.Read(check, &whole, nullptr, 0);
        if (result != SharedImageMemory::kFresh) return anythingNew ? Step::Nothing : Step::Idle;
        return whole ? Step::Picture : Step::Torn;
    });
}

// Truncates the frame object to `keptBytes` (0: nothing; 4096: the header page), as any
// program of the user can: `perSecond` times a second (0: as fast as it can) for
// `durationMs`, or once when that is 0.
int shrink(int perSecond, int durationMs, off_t keptBytes)
{
    std::u16string name;
    CameraObjectNames::frameMapping(CameraObjectNames::kCanvasCamera, &name);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        say("shrink failed");
        return 1;
    }
    const int64_t start = clock_monotonic_ns();
    const int64_t end = start + int64_t(durationMs) * 1'000'000;
    unsigned long long count = 0;
    do {
        if (::ftruncate(fd, keptBytes) == 0) ++count;
        if (perSecond > 0) sleepUntilNs(start + int64_t(count) * 1'000'000'000 / perSecond);
    } while (clock_monotonic_ns() < end);
    ::close(fd);
    say("shrunk %llu", count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    auto arg = [&](int i, long fallback) { return argc > i ? std::strtol(argv[i], nullptr, 10) : fallback; };
    if (command == "publish") return publish(int(arg(2, 1)), int(arg(3, 64)), int(arg(4, 64)), arg(5, 1) != 0);
    if (command == "publish-and-die") return publishAndDie(int(arg(2, 1024)), int(arg(3, 8)));
    if (command == "read") return read(int(arg(2, 1)), int(arg(3, 5000)), uint32_t(arg(4, 0)));
    if (command == "hold") return hold();
    if (command == "stream")
        return stream(int(arg(2, 64)), int(arg(3, 48)), argc > 4 && std::string(argv[4]) == "still");
    if (command == "watch") return watch(argc > 2 && std::string(argv[2]) == "in-place");
    if (command == "shrink") return shrink(int(arg(2, 0)), int(arg(3, 0)), off_t(arg(4, 0)));
    if (command == "consumer") return consumer(uint32_t(arg(2, 2)), uint32_t(arg(3, 1080)), uint32_t(arg(4, 1920)));
    std::fprintf(stderr, "usage: transport_peer publish|publish-and-die|read|hold|consumer|stream|watch|shrink ...\n");
    return 2;
}
