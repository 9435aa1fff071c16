// /dev/shm full when the camera starts, as a container's 64 MiB fill up: no process dies
// (the publisher, the 64-bit and the 32-bit camera), the camera gives black and says why
// once in its log, and once space returns it shows pictures within a second and is listed
// in the consumer table within two. The tests run in a mount namespace of their own whose
// /dev/shm is a private tmpfs that they fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_pin.h"
#include "camera/debug_output.h"
#include "platform/clock/monotonic_clock.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"
#include "tests/camera/sample_check.h"
#include "tests/support/namespace_suite.h"
#include "tests/support/shared_memory_namespace.h"
#include "tests/video/transport/stepped_frame_clock.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

using namespace camera;
namespace shm = shared_memory_namespace;

namespace {

constexpr int kSamplesInASecond = 60;
constexpr int kLineTimeoutMs = 60000;
constexpr char kWhy[] = "frame-memory-unavailable";

TEST(SharedMemoryNamespace, RunsTheFullSharedMemoryTestsInANamespaceOfTheirOwn)
{
    const auto outcome = namespace_suite::run(namespace_suite::privateSharedMemory(),
                                              {"FullSharedMemoryInNamespace", "FullSharedMemoryProcessesInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

// The records of `event` in the camera log of process `pid`: what reached the file.
int logCount(long pid, const std::string& event)
{
    std::string path = CameraLog::folder() + "/camera-" + std::to_string(pid) + ".log";
    std::ifstream file(path);
    int count = 0;
    for (std::string line; std::getline(file, line);) count += line.find(" " + event + " ") != std::string::npos;
    return count;
}

bool listed(long pid, uint32_t width, uint32_t height)
{
    CameraUsageMemory launcher;
    CameraUsageMemory::Entries entries{};
    if (!launcher.Snapshot(&entries)) return false;
    return std::any_of(entries.begin(), entries.end(), [&](const CameraUsageMemory::Entry& e) {
        return e.pid == uint32_t(pid) && e.state == CameraUsageMemory::kStateRunning && e.width == width &&
               e.height == height;
    });
}

class FullSharedMemoryInNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!namespace_suite::entered(namespace_suite::privateSharedMemory().name))
            GTEST_SKIP() << "runs only inside the namespace that SharedMemoryNamespace makes";
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                             u"outputSize", uint32_t(kWidth | (kHeight << 16)));
    }
    void TearDown() override { shm::release(); }

    static constexpr int32_t kWidth = 64;
    static constexpr int32_t kHeight = 48;
    CameraTestEnvironment environment_;
};

uint64_t frozenTick()
{
    return 1'000'000;
}

// The camera in this process on a clock the test steps: what it shows, says and lists is
// counted in its own 60ths of a second.
TEST_F(FullSharedMemoryInNamespace, CameraGivesBlackSaysWhyOnceAndShowsThePictureWithinASecondOfSpace)
{
    std::vector<std::string> debug;
    debug_output_set_sink([&](std::string_view text) { debug.emplace_back(text); });
    CameraTickSourceSet(&frozenTick);
    SteppedFrameClock clock;
    ComPtr<IBaseFilter> filter;
    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    struct End {
        SteppedFrameClock& clock;
        capture::CaptureGraph& graph;
        ~End()
        {
            clock.open();  // a failed check must not leave the streaming thread held
            graph.stop();
            graph.clear();
            CameraTickSourceSet(nullptr);
            debug_output_set_sink({});
        }
    } end{clock, *graph.get()};

    ASSERT_TRUE(shm::fill());
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    sink->keepBytes(true);
    graph->add(filter.get(), sink.get(), true);
    sink->acceptSubtype(MEDIASUBTYPE_NV12);
    ASSERT_EQ(graph->connect(nullptr), S_OK) << "the camera connects without shared memory";
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
        return line.find("camera connection status could not be reported") != std::string::npos;
    }));
    auto* pin = dynamic_cast<CanvasCameraPin*>(graph->sourcePin().get());
    ASSERT_NE(pin, nullptr);
    pin->setFrameClock(&clock);

    SharedImageMemory publisher(4);
    const CameraFrameLayout layout = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    const std::vector<uint8_t> pixels(layout.payloadBytes(), 200);
    EXPECT_FALSE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));

    ASSERT_EQ(graph->run(), S_OK);
    clock.allow(kSamplesInASecond / 2 - 1);
    ASSERT_TRUE(sink->waitForSamples(kSamplesInASecond / 2, 20000));
    for (const auto& s : sink->samples()) EXPECT_TRUE(capture::is_black(kCodeNv12, s.bytes, kWidth, kHeight));
    EXPECT_EQ(logCount(::getpid(), kWhy), 1) << "why it is black, said once";

    shm::release();
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
    const size_t released = sink->samples().size();
    clock.allow(kSamplesInASecond);
    ASSERT_TRUE(sink->waitForSamples(released + kSamplesInASecond, 20000));
    const auto samples = sink->samples();
    const auto picture = std::find_if(samples.begin() + long(released), samples.end(), [](const auto& s) {
        return !capture::is_black(kCodeNv12, s.bytes, kWidth, kHeight);
    });
    ASSERT_NE(picture, samples.end()) << "no picture within a second of space";
    EXPECT_LT(picture - samples.begin() - long(released), kSamplesInASecond);

    clock.allow(kSamplesInASecond);
    ASSERT_TRUE(sink->waitForSamples(released + 2 * kSamplesInASecond, 20000));
    EXPECT_TRUE(listed(::getpid(), kWidth, kHeight)) << "not listed within two seconds of space";
    EXPECT_EQ(logCount(::getpid(), kWhy), 1);
}

struct FullCase {
    const char* name;
    unsigned long long leftBytes;  // what the fill leaves free
    int width, height;             // the canvas
    int whyLines;                  // the camera's lines on why it is black: none when only the publisher fails
};

void PrintTo(const FullCase& c, std::ostream* os)
{
    *os << c.name;
}

// The value of `key=` in a line of words, or "" when it has none.
std::string field(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return {};
}

// Reads lines up to one that starts with `prefix`; that line, or "" when the program
// went quiet or ended first.
std::string lineStarting(PeerProcess& process, const std::string& prefix, std::vector<std::string>* samples = nullptr)
{
    for (;;) {
        const std::string line = process.readLine(kLineTimeoutMs);
        if (line.empty() || line.rfind(prefix, 0) == 0) return line;
        if (samples && line.rfind("sample ", 0) == 0) samples->push_back(line);
    }
}

class FullSharedMemoryProcessesInNamespace : public FullSharedMemoryInNamespace,
                                             public testing::WithParamInterface<FullCase> {};

// Every program in a process of its own, the 32-bit camera under the emulator: the
// launcher's publisher, a 64-bit and a 32-bit capture program.
TEST_P(FullSharedMemoryProcessesInNamespace, NoneDiesAndEachHasPicturesOnceSpaceReturns)
{
    const FullCase& c = GetParam();
    registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                         u"outputSize", uint32_t(c.width | (c.height << 16)));
    ASSERT_TRUE(shm::fill(c.leftBytes));
    struct Host {
        const char* name;
        std::string program, library;
        std::vector<std::string> prefix;
        PeerProcess process;
    };
    std::vector<Host> hosts;
    hosts.push_back({"64-bit camera", CAMERA_HOST, CAMERA_LIBRARY, {}, {}});
    if (!std::string(CAMERA_HOST32).empty())
        hosts.push_back({"32-bit camera", CAMERA_HOST32, CAMERA_LIBRARY32, {"qemu-i386", "-L", "/"}, {}});

    PeerProcess publisher;
    ASSERT_TRUE(publisher.start(TRANSPORT_PEER, {"stream", std::to_string(c.width), std::to_string(c.height)}));
    for (Host& host : hosts) {
        ASSERT_TRUE(host.process.start(
            host.program, {host.library, "--format", "NV12", "--keep", "16", "--timeout-ms", "60000", "--until-input"},
            host.prefix));
        ASSERT_EQ(lineStarting(host.process, "running"), "running") << host.name;
    }
    for (Host& host : hosts) {
        ASSERT_TRUE(host.process.send("wait " + std::to_string(kSamplesInASecond / 2)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name << " died while /dev/shm was full";
        EXPECT_EQ(logCount(host.process.pid(), kWhy), c.whyLines) << host.name << " said why it is black";
    }

    shm::release();
    const int64_t releasedNs = clock_monotonic_ns();
    ASSERT_TRUE(publisher.send("m")) << "the publisher died while /dev/shm was full";
    const std::string back = lineStarting(publisher, "back ");
    ASSERT_NE(back, "") << "the publisher died";
    EXPECT_GE(std::stoi(back.substr(5)), 1) << "the publisher had no picture within 600 frames of space";
    EXPECT_LE(std::stoi(back.substr(5)), kSamplesInASecond);

    for (Host& host : hosts) {
        const pid_t pid = host.process.pid();
        ASSERT_TRUE(host.process.send("wait " + std::to_string(2 * kSamplesInASecond)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name;
        EXPECT_TRUE(listed(pid, uint32_t(c.width), uint32_t(c.height)))
            << host.name << " not listed within two seconds of space";
        std::vector<std::string> samples;
        ASSERT_TRUE(host.process.send("stop"));
        EXPECT_EQ(lineStarting(host.process, "stopped", &samples).rfind("stopped", 0), 0u) << host.name << " died";
        host.process.closeInput();
        EXPECT_EQ(host.process.wait(), 0) << host.name;

        int before = 0, after = 0, firstPicture = -1;
        for (const std::string& sample : samples) {
            const bool black = field(sample, "black") == "1";
            if (std::stoll(field(sample, "arrived_ns")) <= releasedNs) {
                ++before;
                EXPECT_TRUE(black) << host.name << ": a picture while /dev/shm was full: " << sample;
                continue;
            }
            ++after;
            if (!black && firstPicture < 0) firstPicture = after;
        }
        EXPECT_GE(before, kSamplesInASecond / 2) << host.name;
        EXPECT_GE(firstPicture, 1) << host.name << " stayed black once space returned";
        EXPECT_LE(firstPicture, kSamplesInASecond) << host.name;
        EXPECT_EQ(logCount(pid, kWhy), c.whyLines) << host.name << ": once, not again for the same outage";
    }
    publisher.closeInput();
    EXPECT_EQ(lineStarting(publisher, "done ").rfind("done ", 0), 0u);
    EXPECT_EQ(publisher.wait(), 0) << "the publisher";
}

INSTANTIATE_TEST_SUITE_P(Fills, FullSharedMemoryProcessesInNamespace,
                         testing::Values(FullCase{"NothingLeft", 0, 64, 48, 1},
                                         // Room for the objects' records, none for a picture of 640x480:
                                         // the camera finds no frame, as with no launcher at all.
                                         FullCase{"RoomForTheRecordsOnly", 16 * 4096, 640, 480, 0}),
                         [](const testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

}  // namespace
