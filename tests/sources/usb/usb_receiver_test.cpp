// The USB receiver: its status texts, its refusals before anything is taken, the device
// notifications it passes on, the access units it builds, and one whole run of a channel
// in mode 1 against the scripted phone that ends in decoded pictures.
#include "sources/usb/usb_receiver.h"

#include "sources/stream_engine.h"
#include "sources/usb/usb_channel_source.h"
#include "platform/installer/usb_lease_names.h"
#include "tests/support/ipc_namespace_objects.h"
#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/test_streams.h"
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <mutex>
#include <unistd.h>
#include "tests/support/case_name.h"

namespace fs = std::filesystem;
namespace sb = sample_buffers;
namespace pp = phone_packets;

// Reaches UsbReceiver's private session, notification handler, phone id, static callbacks and
// pending parameter sets, so tests can drive them without a live capture.
class UsbReceiverTestAccess {
public:
    static QuickTime& session(UsbReceiver& r) { return *r.session_; }
    static void notify(UsbReceiver& r, const std::string& link, bool arrived) { r.onDeviceNotification(link, arrived); }
    static void setPhoneId(UsbReceiver& r, const std::string& id) { r.phoneId_ = id; }
    static void parameterSets(UsbReceiver& r, const sb::Bytes& sps, const sb::Bytes& pps)
    {
        // Calls the static callback with the receiver as user data, the way the capture's table
        // would.
        UsbReceiver::onParameterSets(&r, sps.data(), unsigned(sps.size()), pps.data(), unsigned(pps.size()));
    }
    static void sample(UsbReceiver& r, const sb::Bytes& bytes, int64_t pts100ns = 1)
    {
        UsbReceiver::onSample(&r, bytes.data(), unsigned(bytes.size()), pts100ns);
    }
    static QByteArray pending(UsbReceiver& r) { return r.pendingParameterSets_; }
    static void status(UsbReceiver& r, const char* state, const char* detail)
    {
        UsbReceiver::onStatus(&r, state, detail);
    }
};

using RA = UsbReceiverTestAccess;

namespace {

// The serial here is uppercase, while the scripted phone reports it in lowercase.
const wchar_t kInstanceId[] = L"USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802E";

PhoneDevice phone(const std::wstring& serial = L"00008030001A2D3E0C00802E")
{
    PhoneDevice p;
    p.instanceId = kInstanceId;
    p.serial = serial;
    return p;
}

struct Fixture : ::testing::Test {
    void SetUp() override
    {
        // testGuiApplication runs before anything else in each test.
        testGuiApplication();
        folder = fs::temp_directory_path() / ("corvane-receiver-" + std::to_string(::getpid()));
        // A private sysfs root under the test folder is handed to the receiver through
        // options.sysfsRoot.
        fs::create_directories(folder / "sysfs");
        ::setenv("ProgramData", folder.c_str(), 1);
        ::setenv("CORVANE_IPC_NAMESPACE", ("receiver-test-" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("CORVANE_TEST_INSTALLER", "ready:0", 1);
        ::setenv("CORVANE_TEST_INSTALLER_LOG", (folder / "arguments").c_str(), 1);
        scripted_phone_reset();
        clock = std::make_shared<ManualQuickTimeClock>();
        scripted_phone().clock = clock;
        // The phone reports its serial in lowercase while phone() passes it in uppercase, so every
        // run covers that case difference.
        scripted_phone().serialString = "00008030001a2d3e0c00802e";
        options.lease.installer = SCRIPTED_INSTALLER;
        options.capture.clock = clock;
        // The connected list follows scripted_phone().present and is empty whenever the phone is
        // marked absent.
        options.capture.connectedPhones = [] {
            std::vector<PhoneDevice> list;
            if (scripted_phone().present) list.push_back(phone());
            return list;
        };
        options.sysfsRoot = (folder / "sysfs").string();
    }
    void TearDown() override
    {
        // Any transfer the scripted phone flagged as one a real phone would refuse fails the test
        // here, after its body has run.
        EXPECT_EQ(scripted_phone().violations, std::vector<std::string>{}) << "transfers a real phone would not take";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // The driver lease's claim on the phone's name stays behind its last holder by design.
        ipc_remove_namespace_objects();
    }

    fs::path folder;
    std::shared_ptr<ManualQuickTimeClock> clock;
    UsbReceiver::Options options;
};

// Splits an Annex B stream at each 00 00 01 start code. For example, 00 00 00 01 67 AA 00 00 01 68
// gives starts at 4 and 9, and the units {67 AA} and {68}.
std::vector<sb::Bytes> nal_units(const QByteArray& annexB)
{
    std::vector<sb::Bytes> units;
    const auto* d = reinterpret_cast<const uint8_t*>(annexB.constData());
    const size_t n = size_t(annexB.size());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        while (end > starts[k] && d[end - 1] == 0) --end;
        units.emplace_back(d + starts[k], d + end);
    }
    return units;
}

struct StatusCase {
    const char* state;
    const char* detail;
    const char* text;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ShowsTheStateAndItsDetail)
{
    testGuiApplication();
    // statusText maps a state and its detail to one line; an unknown state gets a generic text and
    // an unknown detail is shown as it is.
    EXPECT_EQ(UsbReceiver::statusText(GetParam().state, GetParam().detail).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusLine,
    ::testing::Values(
        StatusCase{"Streaming", "", "USB 接收中"},
        StatusCase{"Failed", "device_busy",
                   "USB 会话已结束 · 手机投屏模式已被使用或上次未释放，请先停止其他 USB 投屏；仍失败时重新插拔手机"},
        StatusCase{"Released", "transport_timeout",
                   "USB 设备已释放 · 手机尚未传输画面，请保持解锁并关闭其他 USB 投屏后重试"},
        StatusCase{"Restoring", "", "正在恢复连接前的 USB 状态"}, StatusCase{"Somewhere", "", "USB 连接中"},
        StatusCase{"Failed", "future_word", "USB 会话已结束 · future_word"},
        StatusCase{"Failed", "restore_failed", "USB 会话已结束 · 恢复未完成，请重新插拔手机后再使用伴侣"}),
    [](const testing::TestParamInfo<StatusCase>& info) {
        // caseName turns the state and detail into a name gtest accepts.
        return caseName(std::string(info.param.state) + " " + info.param.detail);
    });

struct RefusalCase {
    const char* name;
    PhoneDevice device;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusal : public Fixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, BadIdentifierTakesNothing)
{
    VideoDecoder decoder([](const VideoFrame&, int) {}, VideoAcceleration::CpuOnly);
    UsbReceiver receiver(decoder, {}, {}, {}, options);
    QString error;
    EXPECT_FALSE(receiver.start(GetParam().device, error, {}));
    // Every bad identifier is refused with the same text, before any installer writes its
    // arguments file.
    EXPECT_EQ(error.toStdString(), "USB 手机标识无效，请刷新设备列表。");
    EXPECT_FALSE(fs::exists(folder / "arguments")) << "no installer was started";
    // stop() still succeeds on a receiver that never started.
    EXPECT_TRUE(receiver.stop());
}

RefusalCase refusal(const char* name, std::wstring serial, std::wstring instanceId = kInstanceId)
{
    PhoneDevice p;
    p.serial = std::move(serial);
    p.instanceId = std::move(instanceId);
    return {name, p};
}

// The refused cases are an empty serial, 61 characters, only dashes, and an interface instance id
// (with an MI_ part) instead of the phone's own.
INSTANTIATE_TEST_SUITE_P(Phones, Refusal,
                         ::testing::Values(refusal("EmptySerial", L""),
                                           refusal("SixtyOneCharacters", std::wstring(61, L'A')),
                                           refusal("OnlyDashes", L"----"),
                                           refusal("InterfaceInsteadOfPhone", L"00008030001A2D3E0C00802E",
                                                   L"USB\\VID_05AC&PID_12A8&MI_00\\6&1234&0&0000")),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, NotificationsOfOtherDevicesAreIgnored)
{
    VideoDecoder decoder([](const VideoFrame&, int) {}, VideoAcceleration::CpuOnly);
    UsbReceiver receiver(decoder, {}, {}, {}, options);
    RA::setPhoneId(receiver, "00008030001A2D3E0C00802E");
    // linkOf turns an instance id into a notification link; other differs in the serial's last
    // digit, and notAPhone differs in the vendor id.
    const std::string mine = UsbDeviceMonitor::linkOf(kInstanceId);
    const std::string other = UsbDeviceMonitor::linkOf(L"USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802F");
    const std::string notAPhone = UsbDeviceMonitor::linkOf(L"USB\\VID_05AD&PID_12A8\\00008030001A2D3E0C00802E");
    RA::notify(receiver, other, true);
    RA::notify(receiver, notAPhone, true);
    // Notifications for other devices queue no event on the session.
    EXPECT_EQ(QuickTimeTestAccess::pendingEvents(RA::session(receiver)), 0u);
    RA::notify(receiver, mine, false);
    EXPECT_EQ(QuickTimeTestAccess::pendingEvents(RA::session(receiver)), 1u);
    // A removal of this phone queues exactly one event and marks the device as absent.
    EXPECT_FALSE(QuickTimeTestAccess::devicePresent(RA::session(receiver)));
}

TEST_F(Fixture, DroppedSampleTakesThePendingParameterSetsWithIt)
{
    VideoDecoder decoder([](const VideoFrame&, int) {}, VideoAcceleration::CpuOnly);
    QStringList statuses;
    UsbReceiver receiver(
        decoder, [&](const QString& s) { statuses << s; }, {}, {}, options);
    RA::parameterSets(receiver, {0x67, 1, 2}, {0x68, 3});
    // Pending sets are kept in Annex B form with a 4-byte start code before each set: 7 bytes for
    // the SPS plus 6 for the PPS makes 13.
    EXPECT_EQ(RA::pending(receiver), QByteArray::fromHex("0000000167010200000001"
                                                         "6803"));
    // An SPS of 65537 bytes is refused, and the 13 stored bytes stay as they were.
    RA::parameterSets(receiver, sb::Bytes(65537, 0x67), {0x68});
    EXPECT_EQ(RA::pending(receiver).size(), 13) << "oversized sets change nothing";
    sb::Bytes sample = sb::prefixed({{0x65, 1, 2}});
    // Two stray zero bytes after the length-prefixed unit make the sample malformed.
    sample.push_back(0);
    sample.push_back(0);
    RA::sample(receiver, sample);
    // Dropping the sample also clears the pending parameter sets, and no status message is shown.
    EXPECT_TRUE(RA::pending(receiver).isEmpty());
    EXPECT_TRUE(statuses.isEmpty()) << "a malformed sample is dropped without a message";
}

TEST_F(Fixture, FinalSessionTextWaitsForTheStop)
{
    VideoDecoder decoder([](const VideoFrame&, int) {}, VideoAcceleration::CpuOnly);
    QStringList statuses;
    UsbReceiver receiver(
        decoder, [&](const QString& s) { statuses << s; }, {}, {}, options);
    RA::status(receiver, "Streaming", "");
    RA::status(receiver, "Failed", "device_busy");
    // The Failed text is held back while the receiver runs, so only the Streaming text is shown.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("USB 接收中")});
    // stop() shows the held final text as the last status.
    EXPECT_TRUE(receiver.stop());
    EXPECT_EQ(statuses.last().toStdString(),
              "USB 会话已结束 · 手机投屏模式已被使用或上次未释放，请先停止其他 USB 投屏；仍失败时重新插拔手机");
    const int shown = statuses.size();
    EXPECT_TRUE(receiver.stop());
    // A second stop adds no status line.
    EXPECT_EQ(statuses.size(), shown) << "a second stop does nothing";
}

struct SampleTimeCase {
    const char* name;
    int64_t pts100ns;
    int64_t decoderNs;  // the time of the decoded picture; 0 = none
};

void PrintTo(const SampleTimeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleTime : public Fixture, public ::testing::WithParamInterface<SampleTimeCase> {};

// The phone's time in 100 ns units reaches the decoder in nanoseconds; one that has no
// nanosecond value reaches it as no time, never wrapped into a negative one.
TEST_P(SampleTime, ReachesTheDecoderInNanosecondsOrAsNoTime)
{
    const TestStream stream = encodeTestStream(TestStreamOptions());
    ASSERT_FALSE(stream.units.empty());
    sb::Bytes sps, pps, key;
    // Keeps the first unit's SPS (type 7) and PPS (type 8) and packs each IDR slice (type 5) as
    // one length-prefixed key sample.
    for (const sb::Bytes& nal : nal_units(stream.units.front().data)) {
        const int type = nal[0] & 0x1F;
        if (type == 7)
            sps = nal;
        else if (type == 8)
            pps = nal;
        else if (type == 5) {
            const sb::Bytes one = sb::prefixed({nal});
            key.insert(key.end(), one.begin(), one.end());
        }
    }
    ASSERT_FALSE(key.empty());
    std::vector<int64_t> times;
    // Records the timestamp that each decoded picture carries.
    VideoDecoder decoder([&](const VideoFrame& f, int) { times.push_back(f.layout.timestampNs); },
                         VideoAcceleration::CpuOnly);
    QStringList statuses;
    UsbReceiver receiver(
        decoder, [&](const QString& s) { statuses << s; }, {}, {}, options);
    RA::parameterSets(receiver, sps, pps);
    // The key sample goes to the decoder with the case's time, and exactly one picture is
    // expected.
    RA::sample(receiver, key, GetParam().pts100ns);
    ASSERT_EQ(times.size(), 1u) << statuses.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(times[0], GetParam().decoderNs);
}

// 10,000,000 × 100 ns gives 1,000,000,000 ns. INT64_MAX / 100 + 1 and 9,223,372,036,850,000,000
// both overflow int64 when multiplied by 100, so both reach the decoder as 0, meaning no time.
INSTANTIATE_TEST_SUITE_P(Times, SampleTime,
                         ::testing::Values(SampleTimeCase{"OneSecond", 10'000'000, 1'000'000'000},
                                           SampleTimeCase{"LargestWithANanosecondValue", INT64_MAX / 100,
                                                          INT64_MAX / 100 * 100},
                                           SampleTimeCase{"OneBeyond", INT64_MAX / 100 + 1, 0},
                                           // × 100 would wrap to 84 ns: a plausible, wrong time
                                           SampleTimeCase{"WouldWrapToASmallTime", 184'467'440'737'095'517, 0},
                                           // value 922337203685, timescale 1: the largest time the session converts
                                           SampleTimeCase{"LargestTheSessionConverts", 9'223'372'036'850'000'000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one whole channel run ---

TEST_F(Fixture, ChannelInModeOneDecodesThePhonesScreen)
{
    // A 96 × 64 stream of six frames keeps the CPU decode short.
    TestStreamOptions streamOptions;
    streamOptions.width = 96;
    streamOptions.height = 64;
    streamOptions.frames = 6;
    const TestStream stream = encodeTestStream(streamOptions);
    ASSERT_FALSE(stream.units.empty());

    sb::Bytes sps, pps;
    std::vector<sb::Bytes> samples;
    // Each encoded unit becomes one sample holding its length-prefixed NAL units, without SPS, PPS
    // or access unit delimiters (type 9); the last SPS and PPS seen go into the format
    // description.
    for (const TestStream::Unit& unit : stream.units) {
        sb::Bytes sample;
        for (const sb::Bytes& nal : nal_units(unit.data)) {
            const int type = nal[0] & 0x1F;
            if (type == 7)
                sps = nal;
            else if (type == 8)
                pps = nal;
            else if (type != 9) {
                sb::Bytes one = sb::prefixed({nal});
                sample.insert(sample.end(), one.begin(), one.end());
            }
        }
        samples.push_back(sample);
    }
    ASSERT_FALSE(sps.empty());

    ScriptedPhone& p = scripted_phone();
    // Before any video the phone sends a ping and two sync requests.
    p.queue(pp::ping());
    p.queue(pp::sync(0x63777061, 1, 1, pp::u64(0x10)));  // cwpa
    p.queue(pp::sync(0x63767270, 1, 2, pp::u64(0x20)));  // cvrp
    // The video goes out one packet per 'need' of the host.
    p.queueVideo(sb::packet(sb::kFeed, sb::sbuf({sb::fdsc_video(96, 64, sb::extensions(sb::avcc(sps, pps)))})));
    int64_t frame = 0;
    for (const sb::Bytes& sample : samples)
        p.queueVideo(sb::packet(sb::kFeed, sb::sbuf({sb::opts(frame++ * 10, 600), sb::sdat(sample)})));
    // The phone waits here until the channel has shown a decoded picture.
    std::promise<void> open;
    // The gate holds the scripted phone's inbound side on this future, so the session cannot end
    // before a picture has been seen.
    p.inbound.push_back({PhoneChunk::Gate, {}, 0, open.get_future().share()});

    // The engine builds its channel source through this factory, which passes on the fixture's
    // options, with the scripted installer and the manual clock.
    ChannelSourceFactory factory = [this](const ChannelRun& run, const ChannelCallbacks& callbacks) {
        return makeUsbChannelSource(run, callbacks, options);
    };
    StreamEngine engine(nullptr, 0, factory);
    QStringList statuses;
    int frames = 0;
    bool ended = false;
    // The engine emits from its worker and the USB session thread: the records are kept on
    // this thread, which reads them.
    QObject context;
    // Giving each connection a context object on this thread queues the signals here, where
    // pumpUntil's loop delivers them.
    QObject::connect(&engine, &StreamEngine::statusChanged, &context, [&](const QString& s) { statuses << s; });
    QObject::connect(&engine, &StreamEngine::frameAvailable, &context, [&] { ++frames; });
    QObject::connect(&engine, &StreamEngine::ended, &context, [&] { ended = true; });
    ASSERT_TRUE(engine.start(StreamEngine::UsbPhone, QString(), QString(), QString(), phone(),
                             VideoAcceleration::CpuOnly, QString(), LocalCameraConfig()));
    // Waits up to 120 s for a decoded picture of 96 × 64.
    const bool pictured = pumpUntil(
        [&] {
            const StreamEngine::FrameInfo info = engine.frameInfo();
            return info.hasPicture && info.width == 96 && info.height == 64;
        },
        120000);
    // The gate is opened whether or not a picture came, so the session can go on to its end and
    // the failure is reported through pictured.
    open.set_value();
    ASSERT_TRUE(pumpUntil([&] { return ended; }, 120000));

    EXPECT_TRUE(pictured) << statuses.join(QStringLiteral("\n")).toStdString();
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(statuses.contains(QStringLiteral("USB 原始码流：H.264 · 96 × 64")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("USB 接收中")));
    EXPECT_TRUE(
        statuses.contains(QStringLiteral("USB 设备已释放 · 手机尚未传输画面，请保持解锁并关闭其他 USB 投屏后重试")))
        << "the session's end is shown after the release";
    // Every queued video packet was asked for, one per need of the host.
    EXPECT_TRUE(p.video.empty()) << "every frame was asked for";
    // One release request switches the phone back, and every open has a matching close.
    EXPECT_EQ(p.countRequests("release"), 1) << "the phone was switched back";
    EXPECT_EQ(p.opens, p.closes);
}

}  // namespace
