// A second process for the transport tests: publishes, reads, holds the frame mutex
// or registers as a consumer, and reports on stdout one line per step. Built 64-bit
// and 32-bit from the same source.
#include <sched.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/clock/monotonic_clock.h"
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
    if (command == "consumer") return consumer(uint32_t(arg(2, 2)), uint32_t(arg(3, 1080)), uint32_t(arg(4, 1920)));
    std::fprintf(stderr, "usage: transport_peer publish|publish-and-die|read|hold|consumer ...\n");
    return 2;
}
