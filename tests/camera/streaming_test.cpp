// The pin's streaming thread in this process: short buffers, restarts, graphs without
// a clock, RGB32 publications and the quality report.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/debug_output.h"
#include "platform/dshow/mem_allocator.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"
#include "tests/camera/sample_check.h"
#include "video/transport/camera_clock.h"
#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

using namespace camera;

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 16;

// Agrees to every request but hands out buffers one byte shorter than promised.
class ShortAllocator final : public CUnknown, public IMemAllocator {
public:
    ShortAllocator() : CUnknown(nullptr), inner_(CMemAllocator::create()) {}
    ~ShortAllocator() override { inner_->Release(); }
    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override
    {
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        ALLOCATOR_PROPERTIES shorter = *request;
        shorter.cbBuffer -= 1;
        const HRESULT hr = inner_->SetProperties(&shorter, actual);
        *actual = *request;
        return hr;
    }
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override { return inner_->GetProperties(p); }
    HRESULT Commit() override { return inner_->Commit(); }
    HRESULT Decommit() override { return inner_->Decommit(); }
    HRESULT GetBuffer(IMediaSample** s, REFERENCE_TIME* a, REFERENCE_TIME* b, uint32_t f) override
    {
        return inner_->GetBuffer(s, a, b, f);
    }
    HRESULT ReleaseBuffer(IMediaSample* s) override { return inner_->ReleaseBuffer(s); }

private:
    CMemAllocator* inner_;
};

class Streaming : public testing::Test {
protected:
    void SetUp() override
    {
        debug_output_set_sink([](std::string_view) {});
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                             u"outputSize", uint32_t(kWidth | (kHeight << 16)));
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.put_void()), S_OK);
        sink_ = ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
        graph_ = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
        sink_->keepBytes(true);
    }
    void TearDown() override
    {
        graph_->clear();
        debug_output_set_sink({});
    }
    void connect(const GUID& subtype, bool withClock = true)
    {
        graph_->add(filter_.get(), sink_.get(), withClock);
        sink_->acceptSubtype(subtype);
        ASSERT_EQ(graph_->connect(nullptr), S_OK);
    }
    // Every record so far: what reached the file and what is still queued.
    static std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        std::ifstream file(CameraLog::filePath());
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        for (const std::string& line : CameraLog::instance().queued()) lines.push_back(line);
        return lines;
    }
    static int log_count(const std::string& event)
    {
        const auto lines = log_lines();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(" " + event + " ") != std::string::npos; }));
    }

    CameraTestEnvironment environment_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<capture::CaptureSinkFilter> sink_;
    ComPtr<capture::CaptureGraph> graph_;
};

TEST_F(Streaming, ShortSampleBufferEndsStreamingWithOneLogLine)
{
    auto* allocator = new ShortAllocator();
    allocator->NonDelegatingAddRef();
    sink_->offerAllocator(allocator);
    allocator->NonDelegatingRelease();
    connect(MEDIASUBTYPE_NV12);
    const int before = log_count("sample-buffer-too-small");
    ASSERT_EQ(graph_->run(), S_OK);
    EXPECT_FALSE(sink_->waitForSamples(1, 2000)) << "nothing is delivered";
    EXPECT_TRUE(sink_->endOfStream());
    ASSERT_TRUE(graph_->waitForEvent(EC_ERRORABORT, 5000));
    const auto events = graph_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, EC_ERRORABORT);
    EXPECT_EQ(uint32_t(events.back().second), 0x8004020Du);
    EXPECT_EQ(log_count("sample-buffer-too-small"), before + 1);
}

TEST_F(Streaming, RestartNumbersSamplesFromZeroAndWithoutAClockTimesRunFromTheStart)
{
    connect(MEDIASUBTYPE_YUY2, false);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(graph_->run(), S_OK);
        ASSERT_TRUE(sink_->waitForSamples(3 * (run + 1), 5000));
        ASSERT_EQ(graph_->stop(), S_OK);
    }
    const auto samples = sink_->samples();
    ASSERT_GE(samples.size(), 6u);
    EXPECT_EQ(samples[0].mediaStart, 0);
    EXPECT_EQ(samples[1].mediaStart, 1);
    // The second run starts again at sample 0, with times from its own start.
    const auto second = std::find_if(samples.begin() + 1, samples.end(), [](const auto& s) { return s.mediaStart == 0; });
    ASSERT_NE(second, samples.end());
    for (const auto& s : samples) {
        EXPECT_TRUE(s.timeValid);
        EXPECT_GE(s.start, 0);
        EXPECT_LT(s.start, 50'000'000) << "stream times, not clock times";
    }
}

struct RgbCase {
    const char* name;
    GUID subtype;
    bool black;
};

class RgbPublication : public Streaming, public testing::WithParamInterface<RgbCase> {};

TEST_P(RgbPublication, IsCopiedForRgbTargetsAndBlackForYuvOnes)
{
    const RgbCase& c = GetParam();
    SharedImageMemory publisher(4);
    const CameraFrameLayout layout = CameraFrameLayout::rgb32(kWidth, kHeight);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));

    connect(c.subtype);
    const int before = log_count("source-size-changed-reopen-camera");
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(2, 5000));
    graph_->stop();
    const auto samples = sink_->samples();
    const uint32_t code = CameraSubtypeTable::code(c.subtype);
    const int32_t width = CameraSubtypeTable::alignedWidth(code, kWidth);
    for (const auto& s : samples) {
        if (c.black)
            EXPECT_TRUE(capture::is_black(code, s.bytes, width, kHeight));
        else
            EXPECT_EQ(s.bytes, pixels);
    }
    EXPECT_EQ(log_count("source-size-changed-reopen-camera"), before) << "no line for an impossible conversion";
    publisher.Clear();
}

INSTANTIATE_TEST_SUITE_P(Targets, RgbPublication,
                         testing::Values(RgbCase{"Rgb32", MEDIASUBTYPE_RGB32, false},
                                         RgbCase{"Argb32", MEDIASUBTYPE_ARGB32, false},
                                         RgbCase{"Nv12", MEDIASUBTYPE_NV12, true},
                                         RgbCase{"Yuy2", MEDIASUBTYPE_YUY2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage done to a published header behind the publisher's back.
struct HeaderDamage {
    const char* name;
    void (*damage)(SharedImageHeader&);
};

class DamagedHeader : public Streaming, public testing::WithParamInterface<HeaderDamage> {};

TEST_P(DamagedHeader, GivesBlackFramesAndNoCrash)
{
    SharedImageMemory publisher(4);
    const CameraFrameLayout layout = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    std::vector<uint8_t> pixels(layout.payloadBytes(), 0xC8);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    IpcFileMapping raw;
    uint32_t error = 0;
    ASSERT_TRUE(raw.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting, &error));
    GetParam().damage(*static_cast<SharedImageHeader*>(raw.data()));

    connect(MEDIASUBTYPE_NV12);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(3, 5000));
    graph_->stop();
    for (const auto& s : sink_->samples()) EXPECT_TRUE(capture::is_black(kCodeNv12, s.bytes, kWidth, kHeight));
    raw.close();
    publisher.Clear();
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedHeader,
    testing::Values(HeaderDamage{"PayloadBeyondTheMapping", [](SharedImageHeader& h) { h.payloadSize = 0x7000000; }},
                    HeaderDamage{"PayloadDisagreesWithLayout", [](SharedImageHeader& h) { h.payloadSize -= 4; }},
                    HeaderDamage{"HugeStride", [](SharedImageHeader& h) { h.layout.stride0 = 1 << 30; }},
                    HeaderDamage{"NegativeHeight", [](SharedImageHeader& h) { h.layout.height = -16; }},
                    HeaderDamage{"UnknownFormat", [](SharedImageHeader& h) { h.layout.format = 0x12345678; }},
                    HeaderDamage{"WrongMagic", [](SharedImageHeader& h) { h.magic = 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The consumer table is busy when the pin connects, so its frame-ready event only comes
// with the state report of the run, while the streaming thread already paces.
TEST_F(Streaming, EventMadeAfterTheThreadStartedLeavesThatRunOnTheTimer)
{
    {
        CameraUsageMemory blocker(4);
        ASSERT_TRUE(blocker.Open() && blocker.Lock());
        connect(MEDIASUBTYPE_NV12);
        blocker.Unlock();
    }
    const int before = log_count("timer-only-pacing");
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(5, 5000));
    ASSERT_EQ(graph_->stop(), S_OK);
    EXPECT_EQ(log_count("timer-only-pacing"), before + 1);

    // The next run finds the event from the start.
    const int notified = log_count("frame-notification-pacing");
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(sink_->samples().size() + 3, 5000));
    ASSERT_EQ(graph_->stop(), S_OK);
    EXPECT_EQ(log_count("frame-notification-pacing"), notified + 1);
}

TEST_F(Streaming, EveryRecordGivesTheLibrarysOneBuildTime)
{
    connect(MEDIASUBTYPE_NV12);
    std::set<std::string> builds;
    for (const std::string& line : log_lines())
        if (const size_t at = line.find(" build="); at != std::string::npos)
            builds.insert(line.substr(at, line.find_first_of("\r\n", at) - at));
    EXPECT_EQ(builds.size(), 1u) << "the connection's records disagree on when the library was built";
}

TEST_F(Streaming, QualityMessagesReachTheReportAtTheEndOfStreaming)
{
    connect(MEDIASUBTYPE_NV12);
    auto quality = filter_.query<IQualityControl>(IID_IQualityControl);
    ASSERT_TRUE(quality);
    quality->Notify(filter_.get(), Quality{1, 800, 25, 1234});
    quality->Notify(filter_.get(), Quality{0, 900, -5, 5678});
    EXPECT_EQ(quality->SetSink(nullptr), S_OK);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(2, 5000));
    graph_->stop();
    const auto lines = log_lines();
    std::string report;
    for (const std::string& line : lines)
        if (line.find(" camera-quality-v2 ") != std::string::npos) report = line;
    EXPECT_NE(report.find("notifications=2 last_type=0 last_proportion=900 last_late_100ns=-5 last_timestamp_100ns=5678"),
              std::string::npos)
        << report;
}

}  // namespace
