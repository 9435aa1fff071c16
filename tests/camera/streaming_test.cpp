// The pin's streaming thread in this process: short buffers, restarts, graphs without
// a clock, RGB32 publications and the quality report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_pin.h"
#include "camera/debug_output.h"
#include "platform/dshow/mem_allocator.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"
#include "tests/camera/sample_check.h"
#include "tests/support/ipc_object_size.h"
#include "tests/video/transport/stepped_frame_clock.h"
#include "video/transport/camera_clock.h"
#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_header.h"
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
    const auto second =
        std::find_if(samples.begin() + 1, samples.end(), [](const auto& s) { return s.mediaStart == 0; });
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
    ASSERT_TRUE(
        raw.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting, &error));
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
// The capture side's own settings change while samples flow, as a latency probe keeps
// the bytes of a few samples only; the streaming thread sees each change whole.
TEST_F(Streaming, SinkSettingsChangeWhileSamplesFlow)
{
    connect(MEDIASUBTYPE_NV12);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(2, 5000));
    const struct {
        bool keep;
        size_t limit;
        size_t expected;
    } steps[] = {{false, SIZE_MAX, 0}, {true, 4, 4}, {true, SIZE_MAX, size_t(kWidth * kHeight * 3 / 2)}};
    for (const auto& step : steps) {
        sink_->keepBytes(step.keep, step.limit);
        // The sample in flight may have read the setting before the change.
        const size_t from = sink_->samples().size() + 1;
        ASSERT_TRUE(sink_->waitForSamples(from + 1, 5000));
        EXPECT_EQ(sink_->samples()[from].bytes.size(), step.expected);
    }
    sink_->receiveResult(S_FALSE);
    EXPECT_TRUE(sink_->waitForSamples(sink_->samples().size() + 1, 5000));
    graph_->stop();
}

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
    EXPECT_NE(
        report.find("notifications=2 last_type=0 last_proportion=900 last_late_100ns=-5 last_timestamp_100ns=5678"),
        std::string::npos)
        << report;
}

}  // namespace

namespace {

// The first record of `event` after line `from` that holds every text given, in order;
// the index of the record, or -1.
int find_record(const std::vector<std::string>& lines, size_t from, const std::string& event,
                const std::vector<std::string>& texts)
{
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(" " + event + " ") == std::string::npos) continue;
        size_t at = 0;
        bool all = true;
        for (const std::string& text : texts) {
            const size_t next = line.find(text, at);
            if (next == std::string::npos) {
                all = false;
                break;
            }
            at = next + text.size();
        }
        if (all) return int(i);
    }
    return -1;
}

struct ClockCase {
    const char* name;
    bool clock;
    const char* clockRecord;
};

class StartRecords : public Streaming, public testing::WithParamInterface<ClockCase> {};

TEST_P(StartRecords, DescribeTheConnectionTheDownstreamFilterAndTheClock)
{
    connect(MEDIASUBTYPE_NV12, GetParam().clock);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(2, 5000));
    ASSERT_EQ(graph_->stop(), S_OK);
    const auto lines = log_lines();
    const std::string format = " hr=0x00000000 NV12 32x16 interval_100ns=166666 stride=32 bytes=768 ";
    int at = find_record(
        lines, 0, "allocator",
        {format, "pin=0x", " requested_buffers=1 actual_buffers=1 buffer_bytes=768 alignment=", " prefix="});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "connect", {format + "\r"});
    ASSERT_GE(at, 0) << "connect, with an empty detail";
    at = find_record(lines, size_t(at), "camera-latency-enabled-v1", {format + "pin=0x", " transport=v7 build="});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "camera-downstream-v2",
                     {" hr=0x00000000 ", "pin=0x", " process=\"camera_streaming_test\" bits=64",
                      " downstream_filter=\"Capture Sink\" downstream_pin=\"Capture Input\""
                      " clsid={C4A7E1F0-2B3D-4E5F-8A9B-0C1D2E3F4A5B} receive_can_block_hr=0x00000001"
                      " reported_latency_hr=0x80004002 reported_latency_100ns=0 render_complete=unobserved build="});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "frame-notification-pacing", {format});
    ASSERT_GE(at, 0);
    EXPECT_GE(find_record(lines, size_t(at), "camera-clock-v2",
                          {"pin=0x", GetParam().clockRecord, " qpc_ns=", " qpc_frequency=1000000000"}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, StartRecords,
    testing::Values(ClockCase{"WithClock", true, " enabled=1 clock_hr=0x00000000 time_hr=0x00000000 clock_time_100ns="},
                    ClockCase{"WithoutClock", false,
                              " enabled=0 clock_hr=0x00000000 time_hr=0x80004002 clock_time_100ns=0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Streaming, SetFormatRecordsEachOutcome)
{
    auto config = [&] {
        ComPtr<IEnumPins> pins;
        filter_->EnumPins(pins.put());
        ComPtr<IPin> pin;
        uint32_t fetched = 0;
        pins->Next(1, pin.put(), &fetched);
        return pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
    }();
    ASSERT_TRUE(config);
    auto offered = [&](int index) {
        AM_MEDIA_TYPE* type = nullptr;
        uint8_t caps[128];
        config->GetStreamCaps(index, &type, caps);
        CMediaType copy;
        copy.set(*type);
        media_type_delete(type);
        return copy;
    };
    CMediaType yuy2 = offered(4);
    CMediaType bad = offered(0);
    video_info(bad)->AvgTimePerFrame = 333333;

    ASSERT_EQ(config->SetFormat(&bad), VFW_E_INVALIDMEDIATYPE);
    ASSERT_EQ(config->SetFormat(&yuy2), S_OK);
    connect(MEDIASUBTYPE_NULL);
    ASSERT_EQ(graph_->run(), S_OK);
    EXPECT_EQ(config->SetFormat(&yuy2), VFW_E_NOT_STOPPED);
    ASSERT_EQ(graph_->stop(), S_OK);
    sink_->refuseAll(true);
    EXPECT_EQ(config->SetFormat(&yuy2), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(config->SetFormat(&bad), VFW_E_INVALIDMEDIATYPE);

    const auto lines = log_lines();
    const std::string nv12 = " NV12 32x16 interval_100ns=166666 stride=32 bytes=768 ";
    const std::string yuy2Format = " YUY2 32x16 interval_100ns=166666 stride=64 bytes=1024 ";
    int at = find_record(lines, 0, "set-format-invalid", {" hr=0x80040200" + nv12});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "set-format-request", {" hr=0x00000000" + yuy2Format});
    ASSERT_GE(at, 0) << "the request carries the requested format";
    at = find_record(lines, size_t(at), "set-format", {" hr=0x00000000" + yuy2Format});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "set-format-active", {" hr=0x80040224" + yuy2Format});
    ASSERT_GE(at, 0);
    at = find_record(lines, size_t(at), "set-format-downstream-rejected", {" hr=0x80040200" + yuy2Format});
    ASSERT_GE(at, 0);
    EXPECT_GE(find_record(lines, size_t(at), "set-format-invalid", {" hr=0x80040200" + yuy2Format}), 0);
}

TEST_F(Streaming, SetFormatWhoseReconnectionFailsRestoresTheOldFormat)
{
    ComPtr<IEnumPins> pins;
    filter_->EnumPins(pins.put());
    ComPtr<IPin> pin;
    uint32_t fetched = 0;
    ASSERT_EQ(pins->Next(1, pin.put(), &fetched), S_OK);
    auto config = pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
    AM_MEDIA_TYPE* offered = nullptr;
    uint8_t caps[128];
    ASSERT_EQ(config->GetStreamCaps(4, &offered, caps), S_OK);
    CMediaType yuy2;
    yuy2.set(*offered);
    media_type_delete(offered);

    connect(MEDIASUBTYPE_NULL);
    graph_->failNextReconnect(E_FAIL);
    EXPECT_EQ(config->SetFormat(&yuy2), E_FAIL);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    EXPECT_EQ(current->subtype, MEDIASUBTYPE_NV12) << "the old format is back";
    media_type_delete(current);
    AM_MEDIA_TYPE connection{};
    ASSERT_EQ(pin->ConnectionMediaType(&connection), S_OK);
    EXPECT_EQ(connection.subtype, MEDIASUBTYPE_NV12);
    media_type_free(connection);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    int listed = 0;
    for (AM_MEDIA_TYPE* type = nullptr; types->Next(1, &type, &fetched) == S_OK && fetched == 1; ++listed)
        media_type_delete(type);
    EXPECT_EQ(listed, 5) << "the format is not fixed after a failed SetFormat";

    const auto lines = log_lines();
    const std::string nv12 = " NV12 32x16 interval_100ns=166666 stride=32 bytes=768 ";
    const int restored = find_record(lines, 0, "restore-format", {" hr=0x00000000" + nv12});
    ASSERT_GE(restored, 0);
    EXPECT_GE(find_record(lines, size_t(restored), "set-format", {" hr=0x80004005" + nv12}), 0);
}

}  // namespace

namespace {

bool own_entry_present()
{
    CameraUsageMemory table(4);
    CameraUsageMemory::Entries entries{};
    if (!table.Snapshot(&entries)) return false;
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.pid == uint32_t(::getpid()); });
}

// A capture program that lets go of a running camera without stopping its graph.
TEST_F(Streaming, ReleasedWhileStreamingEndsItsThreadAndItsEntry)
{
    connect(MEDIASUBTYPE_I420);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(3, 5000));
    EXPECT_TRUE(own_entry_present());
    const long before = CUnknown::liveObjects();
    filter_.reset();
    graph_->releaseRunning();
    EXPECT_LT(CUnknown::liveObjects(), before) << "the filter and its pin are gone";
    EXPECT_FALSE(own_entry_present());
    const size_t delivered = sink_->samples().size();
    EXPECT_FALSE(sink_->waitForSamples(delivered + 1, 100)) << "nothing arrives after the release";
}

}  // namespace

namespace {

// Sum of counter `key` over the records of `event` written since the streaming thread
// last started: a run longer than a statistics window (a slow machine) writes several.
long long counter_of_run(const std::vector<std::string>& lines, const std::string& event, const std::string& key)
{
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(" camera-clock-v2 ") != std::string::npos) from = i;
    long long sum = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(" " + event + " ") == std::string::npos) continue;
        const size_t at = lines[i].find(" " + key + "=");
        if (at != std::string::npos) sum += std::stoll(lines[i].substr(at + key.size() + 2));
    }
    return sum;
}

uint64_t frozen_tick()
{
    return 1'000'000;
}

// Puts the pin on a clock the test steps for the length of one test. The end opens the
// clock first, so that a failed check never leaves the streaming thread held, then stops
// the graph and gives the pin its own clock back.
class PinOnSteppedClock {
public:
    PinOnSteppedClock(SteppedFrameClock& clock, capture::CaptureGraph& graph, CanvasCameraPin* pin)
        : clock_(clock), graph_(graph), pin_(pin)
    {
        pin_->setFrameClock(&clock_);
    }
    PinOnSteppedClock(const PinOnSteppedClock&) = delete;
    PinOnSteppedClock& operator=(const PinOnSteppedClock&) = delete;
    ~PinOnSteppedClock()
    {
        clock_.open();
        graph_.stop();
        pin_->setFrameClock(nullptr);
    }

private:
    SteppedFrameClock& clock_;
    capture::CaptureGraph& graph_;
    CanvasCameraPin* pin_;
};

// The pin's frame timer on a clock the test steps: each sample waits for a deadline one
// 60th of a second after the one before (written out, not the pin's own constant), with a
// frame-ready event as well as without; a pin held up more than a period starts its slots
// again from the present instead of catching up the missed ones.
TEST_F(Streaming, PinAsksForADeadlineEverySixtiethOfASecondAndSkipsAheadWhenLate)
{
    constexpr int64_t kPeriod = 16'666'666;
    constexpr int64_t t0 = SteppedFrameClock::kStartNs;
    SteppedFrameClock clock;
    connect(MEDIASUBTYPE_NV12);
    auto* pin = dynamic_cast<CanvasCameraPin*>(graph_->sourcePin().get());
    ASSERT_NE(pin, nullptr);
    const PinOnSteppedClock stepped(clock, *graph_.get(), pin);
    ASSERT_EQ(graph_->run(), S_OK);

    // The first sample is due at once; each one after it a period later.
    EXPECT_EQ(clock.deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + kPeriod}));
    clock.allow(3);
    EXPECT_EQ(clock.deadlinesOnceAsked(4),
              (std::vector<int64_t>{t0 + kPeriod, t0 + 2 * kPeriod, t0 + 3 * kPeriod, t0 + 4 * kPeriod}));
    EXPECT_TRUE(sink_->waitForSamples(3, 20000));

    // Woken ten periods late: the samples then due go out at once and the next deadline is
    // a period after the present, not one of the slots that were missed.
    clock.stallNextWake(10 * kPeriod);
    clock.allow(1);
    const std::vector<int64_t> deadlines = clock.deadlinesOnceAsked(5);
    ASSERT_EQ(deadlines.size(), 5u);
    EXPECT_EQ(deadlines[4], t0 + 4 * kPeriod + 10 * kPeriod + kPeriod);
}

// Another program empties the consumer table while the camera streams: the camera lists
// itself again within a second of its clock, whether the capture program takes a sample
// every 60th of a second or, busy, holds each one up until only five go out a second.
struct RelistCase {
    const char* name;
    int64_t sampleIntervalNs;
};
void PrintTo(const RelistCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmptiedTable : public Streaming, public testing::WithParamInterface<RelistCase> {};

TEST_P(EmptiedTable, ListsTheCameraAgainWithinASecondAtAnySampleRate)
{
    constexpr int64_t kPeriod = 16'666'666;
    const int64_t interval = GetParam().sampleIntervalNs;
    SteppedFrameClock clock;
    connect(MEDIASUBTYPE_NV12);
    auto* pin = dynamic_cast<CanvasCameraPin*>(graph_->sourcePin().get());
    ASSERT_NE(pin, nullptr);
    const PinOnSteppedClock stepped(clock, *graph_.get(), pin);
    ASSERT_EQ(graph_->run(), S_OK);
    CameraUsageMemory launcher;
    const auto listed = [&] {
        CameraUsageMemory::Entries entries{};
        EXPECT_TRUE(launcher.Snapshot(&entries));
        return std::any_of(entries.begin(), entries.end(), [&](const CameraUsageMemory::Entry& e) {
            return e.pid == uint32_t(::getpid()) && e.token == pin->consumer().Token();
        });
    };
    // The first sample waits for the end of its slot; once it is let through and the pin
    // waits again, its work (the look at the table among it) is done.
    clock.deadlinesOnceAsked(1);
    clock.allow(1);
    size_t waits = clock.deadlinesOnceAsked(2).size();
    ASSERT_TRUE(listed());

    std::u16string table;
    ASSERT_TRUE(CameraObjectNames::usageMapping(4, &table));
    ipc_set_object_size(IpcObjectKind::Mapping, table, 0);
    ASSERT_FALSE(listed());
    // Sample by sample, each one held up to the interval, until a second and one more
    // sample have passed on the pin's clock; every sample's work is done once the pin
    // waits again.
    const int64_t until = clock.presentNs() + 1'000'000'000 + interval;
    int samples = 0;
    while (clock.presentNs() < until) {
        clock.stallNextWake(interval - kPeriod);
        clock.allow(1);
        waits = clock.deadlinesOnceAsked(waits + 1).size();
        ++samples;
    }
    EXPECT_TRUE(listed()) << "still not listed after " << samples << " samples";
}

INSTANTIATE_TEST_SUITE_P(Table, EmptiedTable,
                         testing::Values(RelistCase{"SixtySamplesASecond", 16'666'666},
                                         RelistCase{"FiveSamplesASecond", 200'000'000}),
                         [](const testing::TestParamInfo<RelistCase>& info) { return std::string(info.param.name); });

// A publication that reaches the frame memory before the pin's slot begins is delivered at
// that slot, not held back until the next frame-ready signal or the end of the slot: the
// clock is stepped, so the only way a sample can arrive while the pin waits is that it did
// not wait.
TEST_F(Streaming, PublicationBeforeTheSlotIsDeliveredWithoutWaitingForTheNextSignal)
{
    constexpr int64_t kPeriod = 16'666'666;
    constexpr int64_t t0 = SteppedFrameClock::kStartNs;
    connect(MEDIASUBTYPE_NV12);
    CameraTickSourceSet(&frozen_tick);
    SharedImageMemory publisher(4);
    struct EndPublication {  // after the graph has stopped
        SharedImageMemory& publisher;
        ~EndPublication()
        {
            publisher.Clear();
            CameraTickSourceSet(nullptr);
        }
    } endPublication{publisher};
    SteppedFrameClock clock;
    auto* pin = dynamic_cast<CanvasCameraPin*>(graph_->sourcePin().get());
    ASSERT_NE(pin, nullptr);
    const PinOnSteppedClock stepped(clock, *graph_.get(), pin);
    const CameraFrameLayout layout = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    auto publish = [&](int grey) {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = pixels[i + 1] = pixels[i + 2] = uint8_t(grey);
            pixels[i + 3] = 255;
        }
        return publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs());
    };

    // Published before the graph runs: the first slot delivers it with no wait at all.
    ASSERT_TRUE(publish(60));
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(1, 20000)) << "the first sample waited for a signal";
    // The pin now waits for the start of its second slot.
    EXPECT_EQ(clock.deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + kPeriod}));

    // Published while the pin waits for its slot: when the slot begins it is delivered at
    // once, and the only wait asked for is the start of the slot after it.
    ASSERT_TRUE(publish(160));
    clock.allow(1);
    ASSERT_TRUE(sink_->waitForSamples(2, 20000)) << "the second sample waited for a signal";
    EXPECT_EQ(clock.deadlinesOnceAsked(2), (std::vector<int64_t>{t0 + kPeriod, t0 + 2 * kPeriod}));

    const auto samples = sink_->samples();
    ASSERT_GE(samples.size(), 2u);
    EXPECT_LT(samples[0].bytes.front(), samples[1].bytes.front()) << "the second sample shows the second frame";
}

// Holds each sample in the sink until the test lets it go, and freezes the published frame's
// age, so that what each read finds is what the test published before it, however the
// machine schedules the two threads. The end lets the samples go (a failed check must not
// leave the streaming thread held), clears the frame and gives the tick back.
class SamplesHeldOnAFrozenTick {
public:
    SamplesHeldOnAFrozenTick(capture::CaptureSinkFilter& sink, SharedImageMemory& publisher)
        : sink_(sink), publisher_(publisher)
    {
        CameraTickSourceSet(&frozen_tick);
        sink_.holdSamples(true);
    }
    SamplesHeldOnAFrozenTick(const SamplesHeldOnAFrozenTick&) = delete;
    SamplesHeldOnAFrozenTick& operator=(const SamplesHeldOnAFrozenTick&) = delete;
    ~SamplesHeldOnAFrozenTick()
    {
        sink_.holdSamples(false);
        publisher_.Clear();
        CameraTickSourceSet(nullptr);
    }

private:
    capture::CaptureSinkFilter& sink_;
    SharedImageMemory& publisher_;
};

// A canvas published at 30 frames per second for a 60 per second camera: a new frame before
// every second sample. Each sample is held in the sink while the test publishes (or not),
// so what each read finds is set by the test, not by how two threads happen to be
// scheduled; the frame's age is frozen so that a stalled machine never makes it stale.
TEST_F(Streaming, ThirtyFramesPerSecondPublishedGiveSixtySamplesHalfOfThemRepeated)
{
    connect(MEDIASUBTYPE_NV12);
    SharedImageMemory publisher(4);
    const SamplesHeldOnAFrozenTick held(*sink_.get(), publisher);
    const CameraFrameLayout layout = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    auto publish = [&](int n) {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = pixels[i + 1] = pixels[i + 2] = uint8_t(20 + 4 * n);  // grey steps apart in luma
            pixels[i + 3] = 255;
        }
        return publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs());
    };
    ASSERT_TRUE(publish(0));

    constexpr size_t kSamples = 90;
    ASSERT_EQ(graph_->run(), S_OK);
    for (size_t k = 0; k < kSamples; ++k) {
        ASSERT_TRUE(sink_->waitForSamples(k + 1, 20000)) << "sample " << k;
        // Nothing is published while the last held sample waits: the pin delivers a
        // publication it has not read at its next slot, and whether that slot comes before
        // the graph stops would be up to the scheduler.
        if (k % 2 == 1 && k + 1 < kSamples) {
            ASSERT_TRUE(publish(int(k / 2) + 1));
        }
        sink_->letGo(k + 1);
    }
    sink_->holdSamples(false);
    graph_->stop();

    // Sample k shows frame k/2: every second one repeats the one before it (45 frames).
    const auto samples = sink_->samples();
    ASSERT_GE(samples.size(), kSamples);
    for (size_t k = 0; k < kSamples; ++k) {
        EXPECT_FALSE(capture::is_black(kCodeNv12, samples[k].bytes, kWidth, kHeight)) << k;
        if (k == 0) continue;
        if (k % 2 == 1)
            EXPECT_EQ(samples[k].bytes, samples[k - 1].bytes) << "sample " << k << " repeats";
        else
            EXPECT_LT(samples[k - 1].bytes.front(), samples[k].bytes.front()) << "sample " << k << " is new";
    }
    // The report written when the streaming thread ended closes the run. A pin that waits
    // for every publication never delivers the samples with none before them, one that
    // ignores publications is never fresh; the samples after the last one held repeat it.
    const auto lines = log_lines();
    const long long total = counter_of_run(lines, "camera-delivery-v1", "samples");
    EXPECT_GE(total, static_cast<long long>(kSamples));
    EXPECT_EQ(counter_of_run(lines, "camera-delivery-v1", "fresh"), static_cast<long long>(kSamples / 2));
    EXPECT_EQ(counter_of_run(lines, "camera-delivery-v1", "repeat"), total - static_cast<long long>(kSamples / 2));
}

// What the test's publisher leaves in the frame memory before the pin reads its next sample.
enum class Publication { Unchanged, Nv12, Nv12WithRgbPlane, Nv12OfAnotherSize, Cleared };

// One sample of an RGB32 camera: what the publisher did before it, the bytes its header says
// the launcher's last publication lacked in /dev/shm, and what the camera then shows and has
// said of why it is black.
struct ShortageStep {
    const char* what;
    Publication publication;
    uint32_t shortfall;
    bool black;
    int lines;  // "frame-memory-unavailable" lines so far
};

// Leaves in the frame header the word the launcher's publisher leaves when its frame finds no
// room: the bytes it lacked (0: none).
void leaveShortfall(uint32_t bytes)
{
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    IpcFileMapping raw;
    ASSERT_TRUE(
        raw.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting, nullptr));
    std::atomic_ref<uint32_t>(static_cast<SharedImageHeader*>(raw.data())->layout.reserved).store(bytes);
}

// An RGB32 camera joins while the launcher's last frame is NV12 without the RGB32 plane it
// needs, and the launcher's frame with that plane then finds no room: the camera says why it
// is black on that very sample, whether it reads a frame it cannot show or none, once for the
// whole shortage; again only once the launcher has taken its word back or a picture came in
// between. Each sample is held in the sink while the test sets what the next one reads; the
// frame's age is frozen, so that only a clear takes it away.
TEST_F(Streaming, ABlackCameraSaysAtOnceAndOncePerShortageThatTheLauncherFoundNoRoom)
{
    constexpr uint32_t kLacked = 12288;
    const ShortageStep steps[] = {
        {"joins: the frame lacks its plane, the launcher has not tried to add it", Publication::Nv12, 0, true, 0},
        {"the launcher's frame with the plane finds no room", Publication::Unchanged, kLacked, true, 1},
        {"the same shortage", Publication::Unchanged, kLacked, true, 1},
        {"the frame cleared while the shortage lasts", Publication::Cleared, kLacked, true, 1},
        {"the launcher takes its word back", Publication::Unchanged, 0, true, 1},
        {"a new shortage", Publication::Unchanged, kLacked, true, 2},
        {"space returns: the frame with its plane", Publication::Nv12WithRgbPlane, 0, false, 2},
        {"a shortage while that picture is current", Publication::Unchanged, kLacked, false, 2},
        {"the frame without its plane again, for want of room", Publication::Nv12, kLacked, true, 3},
        {"a frame of another size, nothing lacked", Publication::Nv12OfAnotherSize, 0, true, 3},
        {"that frame, and a shortage", Publication::Unchanged, kLacked, true, 4},
    };
    connect(MEDIASUBTYPE_RGB32);
    SharedImageMemory publisher(4);
    const SamplesHeldOnAFrozenTick held(*sink_.get(), publisher);
    const auto publish = [&](const CameraFrameLayout& layout) {
        const std::vector<uint8_t> pixels(layout.payloadBytes(), 0x80);
        return publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs());
    };
    const auto why = [] {
        std::vector<std::string> found;
        for (const std::string& line : log_lines())
            if (line.find(" frame-memory-unavailable ") != std::string::npos) found.push_back(line);
        return found;
    };
    const size_t before = why().size();

    for (size_t k = 0; k < std::size(steps); ++k) {
        const ShortageStep& step = steps[k];
        SCOPED_TRACE(step.what);
        switch (step.publication) {
            case Publication::Unchanged:
                break;
            case Publication::Nv12:
                ASSERT_TRUE(publish(CameraFrameLayout::nv12(kWidth, kHeight, false)));
                break;
            case Publication::Nv12WithRgbPlane:
                ASSERT_TRUE(publish(CameraFrameLayout::nv12(kWidth, kHeight, true)));
                break;
            case Publication::Nv12OfAnotherSize:
                ASSERT_TRUE(publish(CameraFrameLayout::nv12(2 * kWidth, kHeight, false)));
                break;
            case Publication::Cleared:
                ASSERT_TRUE(publisher.Clear());
                break;
        }
        ASSERT_NO_FATAL_FAILURE(leaveShortfall(step.shortfall));
        if (k == 0)
            ASSERT_EQ(graph_->run(), S_OK);
        else
            sink_->letGo(k);
        ASSERT_TRUE(sink_->waitForSamples(k + 1, 20000));
        EXPECT_EQ(capture::is_black(kCodeRgb32, sink_->samples()[k].bytes, kWidth, kHeight), step.black);
        const std::vector<std::string> lines = why();
        EXPECT_EQ(lines.size() - before, size_t(step.lines));
        if (step.shortfall != 0 && !lines.empty()) {
            EXPECT_NE(lines.back().find(" shared_memory_full needed_bytes=12288 free_bytes="), std::string::npos)
                << lines.back();
        }
    }
    sink_->holdSamples(false);
    graph_->stop();
}

}  // namespace

#ifdef TRANSPORT_PEER
namespace {

// A producer process that dies while it holds the frame mutex: while it holds it the
// pin gives black within its slot, and once it is gone the pin reads frames again.
TEST_F(Streaming, ProducerThatDiesHoldingTheFrameMutexLeavesBlackThenFramesAgain)
{
    SharedImageMemory publisher(4);
    const CameraFrameLayout layout = CameraFrameLayout::rgba(kWidth, kHeight, kWidth * 4);
    const std::vector<uint8_t> pixels(layout.payloadBytes(), 200);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
    // Another producer dies inside its copy: the mutex stays taken by a dead process and
    // the mapping holds half a picture, stamped not current. (Its picture spans a few
    // pages, so that it can die halfway through.)
    PeerProcess dying;
    ASSERT_TRUE(dying.start(TRANSPORT_PEER, {"publish-and-die", "1024", "16"}));
    EXPECT_EQ(dying.readLine(), "") << "the peer was to die inside its copy";
    EXPECT_EQ(dying.wait(), 3);

    connect(MEDIASUBTYPE_NV12);
    ASSERT_EQ(graph_->run(), S_OK);
    ASSERT_TRUE(sink_->waitForSamples(3, 10000));
    for (const auto& s : sink_->samples()) EXPECT_TRUE(capture::is_black(kCodeNv12, s.bytes, kWidth, kHeight));

    // The next publication takes the dead producer's mutex over and the pin shows it.
    std::atomic<bool> publishing{true};
    std::thread again([&] {
        while (publishing) {
            publisher.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool content = false;
    const size_t diedAt = sink_->samples().size();
    for (size_t seen = diedAt; !content && seen < diedAt + 600 && sink_->waitForSamples(seen + 1, 10000); ++seen)
        content = !capture::is_black(kCodeNv12, sink_->samples()[seen].bytes, kWidth, kHeight);
    graph_->stop();
    publishing = false;
    again.join();
    EXPECT_TRUE(content) << "frames come back once the dead producer's mutex is taken over";
    publisher.Clear();
}

}  // namespace
#endif
