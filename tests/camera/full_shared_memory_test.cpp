// /dev/shm full when the camera starts, as a container's 64 MiB fill up, or filling while
// frames flow: no process dies (the publisher, the 64-bit and the 32-bit camera), a
// publication that finds no memory fails without touching the frame's pages, the camera
// gives black and says why once in its log, and once space returns it shows pictures
// within a second and is listed in the consumer table within two. The tests run in a mount
// namespace of their own whose /dev/shm is a private tmpfs that they fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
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
    const auto outcome =
        namespace_suite::run(namespace_suite::privateSharedMemory(),
                             {"FullSharedMemoryInNamespace", "FullSharedMemoryProcessesInNamespace",
                              "FullSharedMemoryWhileLiveInNamespace", "FullSharedMemoryPublisherStopsInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

// The records of `event` in the camera log of process `pid`: what reached the file.
std::vector<std::string> logLines(long pid, const std::string& event)
{
    std::string path = CameraLog::folder() + "/camera-" + std::to_string(pid) + ".log";
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (line.find(" " + event + " ") != std::string::npos) lines.push_back(line);
    return lines;
}

int logCount(long pid, const std::string& event)
{
    return int(logLines(pid, event).size());
}

// The value of `key=` in a line of words, or "" when it has none.
std::string field(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return {};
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

// The pages this thread has faulted in so far: a publication that writes a frame into
// pages without memory faults once per page and more, one that fails before the copy none.
unsigned long long threadFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (unsigned long long)(usage.ru_minflt + usage.ru_majflt);
}

// Most a failed publication may fault in: the few pages of the publisher's own stack and
// records, never the frame's (a 1080x1920 picture spans over 2000).
constexpr unsigned long long kFailedPublicationFaults = 8;

// The frame memory opened on both sides before /dev/shm fills: the publication that finds
// no memory for its pages fails at once instead of faulting through them, the reader can
// tell why it gets no frame, and the next publication once space returns goes through.
TEST_F(FullSharedMemoryInNamespace, APublicationIntoMemoryThatFilledSinceItOpenedFailsWithoutTouchingItsPages)
{
    SharedImageMemory publisher(4), reader(4);
    ASSERT_TRUE(publisher.Open());
    ASSERT_TRUE(reader.Open());
    const CameraFrameLayout layout = CameraFrameLayout::rgba(1080, 1920, 1080 * 4);
    const std::vector<uint8_t> pixels(layout.payloadBytes(), 200);
    EXPECT_TRUE(reader.RoomFor(layout.payloadBytes()));
    ASSERT_TRUE(shm::fill());

    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned long long before = threadFaults();
        EXPECT_FALSE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
        EXPECT_LE(threadFaults() - before, kFailedPublicationFaults) << "attempt " << attempt;
    }
    EXPECT_FALSE(reader.RoomFor(layout.payloadBytes())) << "the reader cannot tell why no frame comes";
    EXPECT_EQ(reader.OpenError(), 0u) << "it opened fine";
    EXPECT_FALSE(reader.HasUnreadFrame());

    shm::release();
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
    EXPECT_EQ(reader.Read(nullptr, nullptr, nullptr, 0), SharedImageMemory::kFresh);
    // Its pages held, the frame memory goes on taking frames when /dev/shm fills again.
    ASSERT_TRUE(shm::fill());
    EXPECT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
    EXPECT_TRUE(reader.RoomFor(layout.payloadBytes()));
}

// A camera of another format joins: the publisher's frame grows past the pages the memory
// holds, while the frame a camera of the first format reads would still fit in them. That
// camera learns from the header that the publisher found no room, and how much it lacked;
// the next publication that goes through takes the word back.
TEST_F(FullSharedMemoryInNamespace, AReaderOfASmallerFrameLearnsThatThePublishersLargerFrameFoundNoRoom)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    SharedImageMemory publisher(4), reader(4);
    const CameraFrameLayout nv12 = CameraFrameLayout::nv12(1080, 1920, false);
    const CameraFrameLayout both = CameraFrameLayout::nv12(1080, 1920, true);
    const std::vector<uint8_t> pixels(both.payloadBytes(), 90);
    ASSERT_TRUE(publisher.Publish(nv12, pixels.data(), CameraClockNs(), CameraClockNs()));
    ASSERT_EQ(reader.Read(nullptr, nullptr, nullptr, CameraFrameLayout::kFormatNv12), SharedImageMemory::kFresh);
    EXPECT_EQ(publisher.lastPublishFailure().cause, Cause::None);
    ASSERT_TRUE(shm::fill());

    EXPECT_FALSE(publisher.Publish(both, pixels.data(), CameraClockNs(), CameraClockNs()));
    const SharedImageMemory::PublishFailure failure = publisher.lastPublishFailure();
    EXPECT_EQ(failure.cause, Cause::NoRoom);
    EXPECT_GE(failure.neededBytes, both.payloadBytes() - nv12.payloadBytes());
    EXPECT_LT(failure.freeBytes, failure.neededBytes);
    EXPECT_TRUE(reader.RoomFor(nv12.payloadBytes())) << "its own frame fits: that alone tells it nothing";
    EXPECT_EQ(reader.PublisherShortfall(), failure.neededBytes);

    ASSERT_TRUE(publisher.Publish(nv12, pixels.data(), CameraClockNs(), CameraClockNs()));
    EXPECT_EQ(publisher.lastPublishFailure().cause, Cause::None);
    EXPECT_EQ(reader.PublisherShortfall(), 0u);
    EXPECT_EQ(reader.Read(nullptr, nullptr, nullptr, CameraFrameLayout::kFormatNv12), SharedImageMemory::kFresh);
}

// A publisher whose publication found no room stops publishing, or goes, while a camera
// keeps the frame memory open all along: the word that it lacked bytes goes with it, also
// when no frame of it ever went through, so the camera does not put its black picture down
// to a want of room of a launcher whose output is off or that is not running at all.
struct StopCase {
    const char* name;
    bool publishedBefore;  // a frame of it went through and was cleared before /dev/shm filled
    bool goes;             // it goes away, else it takes its word back and stays
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullSharedMemoryPublisherStopsInNamespace : public FullSharedMemoryInNamespace,
                                                  public testing::WithParamInterface<StopCase> {};

TEST_P(FullSharedMemoryPublisherStopsInNamespace, AReaderOpenAllAlongReadsNoShortageOnceThePublisherStopped)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    const StopCase& c = GetParam();
    SharedImageMemory reader(4);
    ASSERT_TRUE(reader.Open());
    const CameraFrameLayout layout = CameraFrameLayout::rgba(1080, 1920, 1080 * 4);
    const std::vector<uint8_t> pixels(layout.payloadBytes(), 120);
    {
        SharedImageMemory publisher(4);
        if (c.publishedBefore) {
            ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
            ASSERT_TRUE(publisher.Clear()) << "the clear hands the frame's pages back";
        }
        ASSERT_TRUE(shm::fill());
        EXPECT_FALSE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
        ASSERT_EQ(publisher.lastPublishFailure().cause, Cause::NoRoom);
        ASSERT_EQ(reader.PublisherShortfall(), publisher.lastPublishFailure().neededBytes);
        ASSERT_FALSE(publisher.published()) << "it has no frame for a clear to remove";
        if (!c.goes) {
            EXPECT_TRUE(publisher.TakeBackShortfall());
            EXPECT_EQ(reader.PublisherShortfall(), 0u) << "the word outlived the publication it was for";
        }
    }
    EXPECT_EQ(reader.PublisherShortfall(), 0u) << "the word outlived its publisher, /dev/shm full";
    shm::release();
    EXPECT_EQ(reader.PublisherShortfall(), 0u) << "the word outlived its publisher, space back";
    EXPECT_TRUE(reader.RoomFor(layout.payloadBytes()));
}

INSTANTIATE_TEST_SUITE_P(Publishers, FullSharedMemoryPublisherStopsInNamespace,
                         testing::Values(StopCase{"FirstPublicationFoundNoRoomAndThePublisherGoes", false, true},
                                         StopCase{"RestartedOnAFullMemoryAndThePublisherGoes", true, true},
                                         StopCase{"FirstPublicationFoundNoRoomAndThePublisherStays", false, false}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Publishers that lack room for frames of different sizes: one that goes, or clears its
// frame, takes back only the word it wrote itself; the word of another, written since,
// stays for the cameras as long as that one still lacks room.
TEST_F(FullSharedMemoryInNamespace, APublisherThatStopsLeavesTheShortageWordOfAnotherOne)
{
    SharedImageMemory reader(4), clearing(4), lacking(4);
    auto leaving = std::make_unique<SharedImageMemory>(4);
    ASSERT_TRUE(reader.Open());
    const CameraFrameLayout small = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    const CameraFrameLayout middle = CameraFrameLayout::rgba(640, 480, 640 * 4);
    const CameraFrameLayout large = CameraFrameLayout::rgba(1080, 1920, 1080 * 4);
    const std::vector<uint8_t> pixels(large.payloadBytes(), 60);
    ASSERT_TRUE(clearing.Publish(small, pixels.data(), CameraClockNs(), CameraClockNs()));
    ASSERT_TRUE(shm::fill());

    EXPECT_FALSE(leaving->Publish(middle, pixels.data(), CameraClockNs(), CameraClockNs()));
    EXPECT_FALSE(lacking.Publish(large, pixels.data(), CameraClockNs(), CameraClockNs()));
    const uint64_t lacked = lacking.lastPublishFailure().neededBytes;
    ASSERT_NE(lacked, leaving->lastPublishFailure().neededBytes);
    ASSERT_EQ(reader.PublisherShortfall(), lacked) << "the last failure's word";

    leaving.reset();
    EXPECT_EQ(reader.PublisherShortfall(), lacked) << "a publisher that went took another's word";
    ASSERT_TRUE(clearing.Clear());
    EXPECT_EQ(reader.PublisherShortfall(), lacked) << "a clear took another publisher's word";
    EXPECT_TRUE(lacking.TakeBackShortfall());
    EXPECT_EQ(reader.PublisherShortfall(), 0u);
}

// The camera in this process, in a graph of its own whose sink keeps every sample's bytes.
// The end lets held samples go, then stops and empties the graph.
struct CameraInThisProcess {
    ComPtr<IBaseFilter> filter;
    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());

    // Makes the camera and connects it to the sink, which takes only `subtype`.
    HRESULT connect(const GUID& subtype)
    {
        ComPtr<IClassFactory> factory;
        HRESULT hr = DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void());
        if (hr == S_OK) hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void());
        if (hr != S_OK) return hr;
        sink->keepBytes(true);
        graph->add(filter.get(), sink.get(), true);
        sink->acceptSubtype(subtype);
        return graph->connect(nullptr);
    }
    ~CameraInThisProcess()
    {
        sink->holdSamples(false);  // a failed check must not leave the streaming thread held
        graph->stop();
        graph->clear();
    }
};

// The camera in this process on a clock the test steps: what it shows, says and lists is
// counted in its own 60ths of a second.
TEST_F(FullSharedMemoryInNamespace, CameraGivesBlackSaysWhyOnceAndShowsThePictureWithinASecondOfSpace)
{
    std::vector<std::string> debug;
    debug_output_set_sink([&](std::string_view text) { debug.emplace_back(text); });
    CameraTickSourceSet(&frozenTick);
    SteppedFrameClock clock;
    CameraInThisProcess camera;
    struct End {
        SteppedFrameClock& clock;
        ~End()
        {
            clock.open();  // a failed check must not leave the streaming thread held
            CameraTickSourceSet(nullptr);
            debug_output_set_sink({});
        }
    } end{clock};
    const ComPtr<capture::CaptureSinkFilter>& sink = camera.sink;
    const ComPtr<capture::CaptureGraph>& graph = camera.graph;

    ASSERT_TRUE(shm::fill());
    ASSERT_EQ(camera.connect(MEDIASUBTYPE_NV12), S_OK) << "the camera connects without shared memory";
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

// The launcher publishes NV12 for the cameras already live when /dev/shm fills, and its
// frame with the RGB32 plane that an RGB32 camera needs then finds no room. The RGB32 camera
// that joins reads the last NV12 frame, which it cannot show, and says why it is black with
// its first sample, and not again while the shortage lasts; once space returns it shows the
// picture. Each sample is held in the sink until the test lets it go; the frame's age is
// frozen, so that it stays current all along.
TEST_F(FullSharedMemoryInNamespace, AnRgbCameraJoiningAFullSharedMemorySaysWhyWithItsFirstSample)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    debug_output_set_sink([](std::string_view) {});
    CameraTickSourceSet(&frozenTick);
    struct End {
        ~End()
        {
            CameraTickSourceSet(nullptr);
            debug_output_set_sink({});
        }
    } end;
    CameraInThisProcess camera;
    const ComPtr<capture::CaptureSinkFilter>& sink = camera.sink;

    SharedImageMemory publisher(4);
    const CameraFrameLayout nv12 = CameraFrameLayout::nv12(kWidth, kHeight, false);
    const CameraFrameLayout both = CameraFrameLayout::nv12(kWidth, kHeight, true);
    const std::vector<uint8_t> pixels(both.payloadBytes(), 200);
    ASSERT_TRUE(publisher.Publish(nv12, pixels.data(), CameraClockNs(), CameraClockNs()));
    ASSERT_TRUE(shm::fill());
    ASSERT_FALSE(publisher.Publish(both, pixels.data(), CameraClockNs(), CameraClockNs()));
    ASSERT_EQ(publisher.lastPublishFailure().cause, Cause::NoRoom);

    ASSERT_EQ(camera.connect(MEDIASUBTYPE_RGB32), S_OK);
    sink->holdSamples(true);
    ASSERT_EQ(camera.graph->run(), S_OK);
    ASSERT_TRUE(sink->waitForSamples(1, 20000));
    EXPECT_TRUE(capture::is_black(kCodeRgb32, sink->samples()[0].bytes, kWidth, kHeight));
    const std::vector<std::string> why = logLines(::getpid(), kWhy);
    ASSERT_EQ(why.size(), 1u) << "why it is black, said with the first black sample";
    EXPECT_EQ(field(why[0], "needed_bytes"), std::to_string(publisher.lastPublishFailure().neededBytes));
    for (size_t k = 1; k <= 3; ++k) {
        sink->letGo(k);
        ASSERT_TRUE(sink->waitForSamples(k + 1, 20000));
    }
    EXPECT_EQ(logCount(::getpid(), kWhy), 1) << "once for the whole shortage";

    shm::release();
    ASSERT_TRUE(publisher.Publish(both, pixels.data(), CameraClockNs(), CameraClockNs()));
    sink->letGo(4);
    ASSERT_TRUE(sink->waitForSamples(5, 20000));
    EXPECT_FALSE(capture::is_black(kCodeRgb32, sink->samples()[4].bytes, kWidth, kHeight));
    EXPECT_EQ(logCount(::getpid(), kWhy), 1);
}

struct FullCase {
    const char* name;
    unsigned long long leftBytes;  // what the fill leaves free
    int width, height;             // the canvas
    int whyLines;                  // the camera's lines on why it is black
};

void PrintTo(const FullCase& c, std::ostream* os)
{
    *os << c.name;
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

// A capture program in a process of its own that streams NV12 and takes orders on its
// input: the 64-bit build, and the 32-bit one under the emulator where that build exists.
struct CaptureHost {
    const char* name;
    std::string program, library;
    std::vector<std::string> prefix;
    PeerProcess process;

    bool start()
    {
        return process.start(
            program, {library, "--format", "NV12", "--keep", "16", "--timeout-ms", "60000", "--until-input"}, prefix);
    }
};

std::vector<CaptureHost> captureHosts()
{
    std::vector<CaptureHost> hosts;
    hosts.push_back({"64-bit camera", CAMERA_HOST, CAMERA_LIBRARY, {}, {}});
    if (!std::string(CAMERA_HOST32).empty())
        hosts.push_back({"32-bit camera", CAMERA_HOST32, CAMERA_LIBRARY32, {"qemu-i386", "-L", "/"}, {}});
    return hosts;
}

// Frees /dev/shm (when, in `*releasedNs`) and checks that the streaming publisher has a
// picture out within a second of that.
void giveSpaceBack(PeerProcess& publisher, int64_t* releasedNs)
{
    shm::release();
    *releasedNs = clock_monotonic_ns();
    ASSERT_TRUE(publisher.send("m")) << "the publisher died while /dev/shm was full";
    const std::string back = lineStarting(publisher, "back ");
    ASSERT_NE(back, "") << "the publisher died";
    EXPECT_GE(std::stoi(back.substr(5)), 1) << "the publisher had no picture within 600 frames of space";
    EXPECT_LE(std::stoi(back.substr(5)), kSamplesInASecond);
}

// Stops `host`, checks that it ends as told, and returns every sample it took.
std::vector<std::string> stopAndCollect(CaptureHost& host)
{
    std::vector<std::string> samples;
    EXPECT_TRUE(host.process.send("stop")) << host.name << " is gone";
    EXPECT_EQ(lineStarting(host.process, "stopped", &samples).rfind("stopped", 0), 0u) << host.name << " died";
    host.process.closeInput();
    EXPECT_EQ(host.process.wait(), 0) << host.name;
    return samples;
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
    std::vector<CaptureHost> hosts = captureHosts();

    PeerProcess publisher;
    ASSERT_TRUE(publisher.start(TRANSPORT_PEER, {"stream", std::to_string(c.width), std::to_string(c.height)}));
    for (CaptureHost& host : hosts) {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(lineStarting(host.process, "running"), "running") << host.name;
    }
    for (CaptureHost& host : hosts) {
        ASSERT_TRUE(host.process.send("wait " + std::to_string(kSamplesInASecond / 2)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name << " died while /dev/shm was full";
        EXPECT_EQ(logCount(host.process.pid(), kWhy), c.whyLines) << host.name << " said why it is black";
    }

    int64_t releasedNs = 0;
    ASSERT_NO_FATAL_FAILURE(giveSpaceBack(publisher, &releasedNs));

    for (CaptureHost& host : hosts) {
        const pid_t pid = host.process.pid();
        ASSERT_TRUE(host.process.send("wait " + std::to_string(2 * kSamplesInASecond)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name;
        EXPECT_TRUE(listed(pid, uint32_t(c.width), uint32_t(c.height)))
            << host.name << " not listed within two seconds of space";
        const std::vector<std::string> samples = stopAndCollect(host);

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
                                         // the camera opens the frame memory fine, and still says
                                         // why no frame comes.
                                         FullCase{"RoomForTheRecordsOnly", 16 * 4096, 640, 480, 1}),
                         [](const testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

// /dev/shm fills while the publisher and both cameras run and pictures flow, stays full for
// three seconds (three seconds of camera samples) and is freed.
struct LiveCase {
    const char* name;
    // The publisher's output stops (its frame cleared, as also when its cameras pause or
    // change format) before the fill and starts again once /dev/shm is full: the clear
    // handed the payload's memory back, and the next frames need pages the fill has taken.
    // Without it the publisher keeps the pages it holds and goes on publishing.
    bool restarts;
    // A camera of another format joins once /dev/shm is full: the publisher's frame grows
    // past the pages it holds, and the cameras already streaming lose their pictures too,
    // after showing the last one for as long as it counts as current.
    bool grows;
};

void PrintTo(const LiveCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullSharedMemoryWhileLiveInNamespace : public FullSharedMemoryInNamespace,
                                             public testing::WithParamInterface<LiveCase> {};

TEST_P(FullSharedMemoryWhileLiveInNamespace, NoneDiesPublishingFailsCheaplyAndPicturesReturnWithinASecond)
{
    const LiveCase& c = GetParam();
    constexpr int kWidthLive = 640, kHeightLive = 480;
    registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                         u"outputSize", uint32_t(kWidthLive | (kHeightLive << 16)));
    std::vector<CaptureHost> hosts = captureHosts();

    PeerProcess publisher;
    ASSERT_TRUE(publisher.start(TRANSPORT_PEER, {"stream", std::to_string(kWidthLive), std::to_string(kHeightLive)}));
    ASSERT_EQ(lineStarting(publisher, "flowing"), "flowing");
    for (CaptureHost& host : hosts) {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(lineStarting(host.process, "running"), "running") << host.name;
        ASSERT_TRUE(host.process.send("wait " + std::to_string(kSamplesInASecond / 2)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name;
    }

    if (c.restarts) {
        ASSERT_TRUE(publisher.send("c"));
        ASSERT_EQ(lineStarting(publisher, "clear"), "cleared");
    }
    const int64_t filledNs = clock_monotonic_ns();
    ASSERT_TRUE(shm::fill());
    if (c.restarts) {
        ASSERT_TRUE(publisher.send("s"));
    }
    if (c.grows) {
        ASSERT_TRUE(publisher.send("g"));
    }
    const bool blackens = c.restarts || c.grows;
    for (CaptureHost& host : hosts) {
        ASSERT_TRUE(host.process.send("wait " + std::to_string(3 * kSamplesInASecond)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name << " died while /dev/shm was full";
        EXPECT_EQ(logCount(host.process.pid(), kWhy), blackens ? 1 : 0) << host.name << " said why it is black";
        // What the publisher lacked, which its own frame would not have told it.
        if (c.grows) {
            for (const std::string& line : logLines(host.process.pid(), kWhy))
                EXPECT_GT(std::stoull("0" + field(line, "needed_bytes")), 0u) << host.name << ": " << line;
        }
    }
    ASSERT_TRUE(publisher.send("f"));
    const std::string cost = lineStarting(publisher, "failed ");
    ASSERT_NE(cost, "") << "the publisher died while /dev/shm was full";
    unsigned long long failed = 0, faults = 0;
    ASSERT_EQ(std::sscanf(cost.c_str(), "failed %llu faults %llu", &failed, &faults), 2) << cost;
    if (blackens) {
        EXPECT_GE(failed, 1u) << "no publication met the full /dev/shm";
    } else {
        EXPECT_EQ(failed, 0u) << "a publisher holding its pages failed";
    }
    EXPECT_LE(faults, kFailedPublicationFaults) << "a failed publication faulted through the frame's pages";

    int64_t releasedNs = 0;
    ASSERT_NO_FATAL_FAILURE(giveSpaceBack(publisher, &releasedNs));

    for (CaptureHost& host : hosts) {
        const pid_t pid = host.process.pid();
        ASSERT_TRUE(host.process.send("wait " + std::to_string(2 * kSamplesInASecond)));
        ASSERT_NE(lineStarting(host.process, "have "), "") << host.name;
        const std::vector<std::string> samples = stopAndCollect(host);

        int picturesBefore = 0, blackWhileFull = 0, after = 0, firstPicture = -1;
        for (const std::string& sample : samples) {
            const bool black = field(sample, "black") == "1";
            const int64_t arrived = std::stoll(field(sample, "arrived_ns"));
            if (arrived <= filledNs) {
                picturesBefore += !black;
            } else if (arrived <= releasedNs) {
                blackWhileFull += black;
            } else {
                ++after;
                if (!black && firstPicture < 0) firstPicture = after;
            }
        }
        EXPECT_GE(picturesBefore, 1) << host.name << " had no picture before the fill";
        if (c.restarts) {
            EXPECT_GE(blackWhileFull, 2 * kSamplesInASecond) << host.name << " had pictures nobody could publish";
        } else if (c.grows) {
            // The last picture stays current for two of the three seconds.
            EXPECT_GE(blackWhileFull, kSamplesInASecond / 2) << host.name << " had pictures nobody could publish";
        } else {
            EXPECT_EQ(blackWhileFull, 0) << host.name << " went black while its frames had memory";
        }
        EXPECT_GE(firstPicture, 1) << host.name << " stayed black once space returned";
        EXPECT_LE(firstPicture, kSamplesInASecond) << host.name;
        EXPECT_EQ(logCount(pid, kWhy), blackens ? 1 : 0) << host.name << ": once, not again for the same outage";
    }
    publisher.closeInput();
    EXPECT_EQ(lineStarting(publisher, "done ").rfind("done ", 0), 0u);
    EXPECT_EQ(publisher.wait(), 0) << "the publisher";
}

INSTANTIATE_TEST_SUITE_P(Fills, FullSharedMemoryWhileLiveInNamespace,
                         testing::Values(LiveCase{"AndTheOutputRestarts", true, false},
                                         LiveCase{"AndTheFrameGrows", false, true},
                                         LiveCase{"WhileFramesFlow", false, false}),
                         [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

}  // namespace
