/*
 * Drives StreamEngine through its test-pattern and receiver modes while the test pumps GUI events
 * itself. A Recorder collects each signal the engine emits. FakeReceiver takes the place of the
 * ChannelSourceFactory and keeps the ChannelRun and ChannelCallbacks of the last build, so the
 * test can push frames, pins, disconnects and decoder states as a receiver would. SteppedClock
 * replaces the engine's StreamClock, so pacing deadlines are read and released one by one. Each
 * test starts an engine, waits on recorded state with pumpUntil, stops it and waits for `ended`,
 * which also returns the engine to idle.
 */
#include "sources/stream_engine.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/stepped_time.h"
#include "tests/video/gpu_fixtures.h"
#include "video/transport/camera_clock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include "tests/support/case_name.h"

namespace {

// Delivers every event posted to the GUI thread so far, however long the machine took to
// get here; what was queued before this call has been handled when it returns.
void deliver_posted()
{
    // sendPostedEvents handles the posted events synchronously on this thread, so no time-based
    // wait is involved.
    QCoreApplication::sendPostedEvents();
}

void pump_for(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The predicate only watches the elapsed time. The extra 1000 ms bound keeps pumpUntil's
    // timeout from cutting the pumping short.
    pumpUntil([&] { return elapsed.elapsed() >= ms; }, ms + 1000);
}

// The layout's width, height and stride are set to match the RGBA image, like a frame a receiver
// would hand over.
VideoFrame picture_frame(int width, int height)
{
    VideoFrame frame;
    frame.image = QImage(width, height, QImage::Format_RGBA8888);
    frame.image.fill(Qt::green);
    frame.layout.width = width;
    frame.layout.height = height;
    frame.layout.stride0 = int32_t(frame.image.bytesPerLine());
    return frame;
}

// Everything an engine tells the GUI, in order, as the GUI receives it.
struct Recorder {
    // Every connection uses `context` as its receiver, so destroying the Recorder disconnects the
    // lambdas that capture `this`. Declared after the engine, a Recorder goes first and later
    // emissions never reach it.
    QObject context;
    QStringList statuses, decodeStatuses, diagnostics, pins;
    QList<VideoDecodeState> states;
    int frameNotifications = 0;
    bool notifiedOffGuiThread = false;
    bool ended = false;

    explicit Recorder(StreamEngine& engine)
    {
        QObject::connect(&engine, &StreamEngine::statusChanged, &context, [this](const QString& s) { statuses << s; });
        QObject::connect(&engine, &StreamEngine::decodeStatusChanged, &context,
                         [this](const QString& s) { decodeStatuses << s; });
        QObject::connect(&engine, &StreamEngine::diagnostic, &context, [this](const QString& s) { diagnostics << s; });
        QObject::connect(&engine, &StreamEngine::pinChanged, &context, [this](const QString& s) { pins << s; });
        QObject::connect(&engine, &StreamEngine::videoDecodeStateChanged, &context,
                         [this](const VideoDecodeState& s) { states << s; });
        QObject::connect(&engine, &StreamEngine::frameAvailable, &context, [this] {
            ++frameNotifications;
            // The flag is OR-ed in, so any one handler run off the GUI thread stays recorded.
            notifiedOffGuiThread |= QThread::currentThread() != testGuiApplication().thread();
        });
        QObject::connect(&engine, &StreamEngine::ended, &context, [this] { ended = true; });
    }
};

// A clock that moves only when the test lets it: each sleep of the pacer is recorded and
// held until the test lets a frame through (see SteppedTime). Supervising waits last half
// a minute, so a run that ends promptly was woken, not timed out.
class SteppedClock : public StreamClock, public SteppedTime {
public:
    static constexpr int64_t kStartNs = 5'000'000'000;

    SteppedClock() : SteppedTime(kStartNs) {}
    int64_t nowNs() override { return presentNs(); }
    void sleepUntilNs(int64_t deadlineNs) override { holdUntil(deadlineNs); }
    // The 30 s bound makes a supervising wait that ends within pumpUntil's wait a wake-up, not a
    // timeout.
    std::chrono::nanoseconds longestWait() override { return std::chrono::seconds(30); }
};

// A receiver whose behaviour the test scripts and whose callbacks the test holds.
struct FakeReceiver {
    bool startSucceeds = true;
    QString startError;
    // The counters are atomics because the engine calls Source's methods while the test reads
    // them.
    std::atomic<bool> finished{false};
    std::atomic<int> finishedChecks{0};
    std::atomic<int> stops{0};
    std::atomic<int> builds{0};
    std::mutex mutex;
    // The factory writes `run` and `callbacks` under `mutex`, and tests read them through held()
    // or under the same lock.
    ChannelCallbacks callbacks;
    ChannelRun run;

    class Source : public ChannelSource {
    public:
        explicit Source(FakeReceiver& owner) : owner_(owner) {}
        bool start(QString& error) override
        {
            error = owner_.startError;
            return owner_.startSucceeds;
        }
        bool finished() const override
        {
            ++owner_.finishedChecks;
            return owner_.finished.load();
        }
        // The 2 ms sleep stands in for a socket wait, so a loop calling poll() does not spin.
        void poll() override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }  // the socket wait
        void stop() override { ++owner_.stops; }

    private:
        FakeReceiver& owner_;
    };

    ChannelSourceFactory factory()
    {
        // Each build overwrites the kept run and callbacks and bumps `builds`. The tests wait for
        // builds == 1 before touching the callbacks.
        return [this](const ChannelRun& r, const ChannelCallbacks& c) -> std::unique_ptr<ChannelSource> {
            std::lock_guard lock(mutex);
            run = r;
            callbacks = c;
            ++builds;
            return std::make_unique<Source>(*this);
        };
    }
    ChannelCallbacks held()
    {
        std::lock_guard lock(mutex);
        return callbacks;
    }
};

bool start_mode(StreamEngine& engine, StreamEngine::Mode mode, const LocalCameraConfig& camera = {})
{
    // "Corvane" is the receive name that DisconnectedPhoneClearsPictureAndPin reads back from the
    // run.
    return engine.start(mode, QStringLiteral("Corvane"), QStringLiteral("id"), QStringLiteral("keys"), PhoneDevice(),
                        VideoAcceleration::Automatic, QString(), camera);
}

// Only the format string varies between callers. It decides in StreamEngineFallback whether a GPU
// fallback ends the run.
LocalCameraConfig camera_with_format(const char* format)
{
    LocalCameraConfig config;
    config.deviceIdentifier = QStringLiteral("/dev/video0");
    config.profile.format = QString::fromLatin1(format);
    config.profile.width = 1280;
    config.profile.height = 720;
    config.profile.fpsNumerator = 30;
    return config;
}

class StreamEngineTest : public ::testing::Test {
protected:
    void SetUp() override { testGuiApplication(); }
};

TEST_F(StreamEngineTest, RefusesASecondStartAndChannelsOutsideTheRange)
{
    // Channels -1 and 4 are refused. This file uses 0 to 3 elsewhere.
    for (int channel : {-1, 4}) {
        StreamEngine outside(nullptr, channel);
        EXPECT_FALSE(start_mode(outside, StreamEngine::TestPattern)) << channel;
    }
    StreamEngine engine(nullptr, 0);
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::TestPattern));
    EXPECT_FALSE(start_mode(engine, StreamEngine::TestPattern));
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
    // Only a run that has ended returns the engine to idle. The refused second start did not
    // disturb the running one.
    EXPECT_TRUE(start_mode(engine, StreamEngine::TestPattern)) << "a run that ended leaves the engine idle";
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

TEST_F(StreamEngineTest, FramesFasterThanTheGuiCoalesceIntoOneNotification)
{
    StreamEngine engine(nullptr, 2);
    Recorder recorder(engine);
    uint64_t before = 0;
    engine.latestVideoFrame(&before);

    // Two frames arrive before the GUI runs. They share one queued notification, the latest frame
    // is the 640-wide one with its 25 fps, and the sequence has advanced by 2.
    engine.acceptFrame(picture_frame(320, 240), 30);
    engine.acceptFrame(picture_frame(640, 360), 25);
    EXPECT_EQ(recorder.frameNotifications, 0) << "the notification is queued, never direct";
    deliver_posted();
    EXPECT_EQ(recorder.frameNotifications, 1);
    uint64_t after = 0;
    VideoFrame latest = engine.latestVideoFrame(&after);
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(latest.layout.width, 640);
    EXPECT_EQ(engine.sourceFps(), 25);

    // 500 more frames from another thread add just one notification, handled on the GUI thread.
    // The sequence ends at before + 502, and the height of the last frame is 500.
    std::thread producer([&] {
        for (int i = 1; i <= 500; ++i) engine.acceptFrame(picture_frame(16, i), 60);
    });
    producer.join();
    deliver_posted();
    EXPECT_EQ(recorder.frameNotifications, 2);
    EXPECT_FALSE(recorder.notifiedOffGuiThread);
    EXPECT_EQ(engine.latestVideoFrame(&after).layout.height, 500);
    EXPECT_EQ(after, before + 502);
}

TEST_F(StreamEngineTest, TestPatternRunTellsItsStagesAndLeavesAnEmptyFrame)
{
    StreamEngine engine(nullptr, 1);
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::TestPattern));
    // Three notifications and three statuses show that the run got past its set-up.
    ASSERT_TRUE(pumpUntil([&] { return recorder.frameNotifications >= 3 && recorder.statuses.size() >= 3; }));

    StreamEngine::FrameInfo running = engine.frameInfo();
    EXPECT_EQ(running.width, 1280);
    EXPECT_EQ(running.height, 720);
    EXPECT_EQ(running.fps, 60);
    EXPECT_TRUE(running.hasPicture);
    EXPECT_FALSE(running.onGpu);
    VideoFrame frame = engine.latestVideoFrame();
    EXPECT_EQ(frame.image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(frame.layout.format, CameraFrameLayout::kFormatRgba);
    EXPECT_EQ(frame.layout.stride0, frame.image.bytesPerLine());
    EXPECT_EQ(engine.latestFrame().size(), QSize(1280, 720));

    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
    // The three stages in order: connecting, generating, then the pattern's size.
    EXPECT_EQ(recorder.statuses,
              (QStringList{"正在连接输入通道 · 原始画面供预览与画布合成", "正在生成测试画面 · 添加到画布后可统一输出",
                           "测试视频源 1280 × 720 · 供预览与画布合成"}));
    ASSERT_FALSE(recorder.decodeStatuses.isEmpty());
    EXPECT_EQ(recorder.decodeStatuses.first(), QStringLiteral("测试画面 · CPU 生成 · 供预览与画布合成"));
    EXPECT_EQ(recorder.decodeStatuses.last(), QStringLiteral("解码：已停止"));
    // The pin is cleared exactly once, as one empty string.
    EXPECT_EQ(recorder.pins, QStringList{QString()});
    ASSERT_FALSE(recorder.states.isEmpty());
    EXPECT_EQ(recorder.states.last(), VideoDecodeState());

    // After the run, frameInfo is back to zero with no picture.
    StreamEngine::FrameInfo after = engine.frameInfo();
    EXPECT_FALSE(after.hasPicture);
    EXPECT_EQ(after.width, 0);
    EXPECT_EQ(after.fps, 0);
}

TEST_F(StreamEngineTest, TestPatternAsksForDeadlinesOnePeriodApartAndSkipsAheadWhenLate)
{
    // A 60th of a second, written out: the engine's own constant would follow any change.
    constexpr int64_t kPeriod = 16'666'666;
    constexpr int64_t t0 = SteppedClock::kStartNs;
    auto clock = std::make_shared<SteppedClock>();
    StreamEngine engine(nullptr, 0, ChannelSourceFactory(), clock);
    struct OpenOnExit {
        SteppedClock& clock;
        // The destructor opens the clock even when a failed ASSERT returns early. openOnExit is
        // destroyed before the engine, so the worker is released before the engine waits for it.
        ~OpenOnExit() { clock.open(); }  // a failed check must not leave the worker held
    } openOnExit{*clock};
    Recorder recorder(engine);
    uint64_t before = 0, now = 0;
    engine.latestVideoFrame(&before);
    ASSERT_TRUE(start_mode(engine, StreamEngine::TestPattern));

    // The first frame is due at once; the second waits a period.
    EXPECT_EQ(clock->deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + kPeriod}));
    engine.latestVideoFrame(&now);
    EXPECT_EQ(now - before, 1u);

    // Three released sleeps produce frames 2 to 4 and deadlines up to t0 + 4P.
    clock->allow(3);
    EXPECT_EQ(clock->deadlinesOnceAsked(4),
              (std::vector<int64_t>{t0 + kPeriod, t0 + 2 * kPeriod, t0 + 3 * kPeriod, t0 + 4 * kPeriod}));
    engine.latestVideoFrame(&now);
    EXPECT_EQ(now - before, 4u) << "one frame per deadline";

    // Woken ten periods late: the next frame goes out at once and the one after is due a
    // period after the present, not at the deadlines that were missed.
    clock->stallNextWake(10 * kPeriod);
    clock->allow(1);
    std::vector<int64_t> deadlines = clock->deadlinesOnceAsked(5);
    ASSERT_EQ(deadlines.size(), 5u);
    EXPECT_EQ(deadlines[4], t0 + 14 * kPeriod + kPeriod);
    engine.latestVideoFrame(&now);
    EXPECT_EQ(now - before, 6u);

    engine.stop();
    // The pacer is held mid-frame; opening lets that frame finish so the run can see the stop.
    clock->open();  // the frame being paced finishes; the run notices the stop after it
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
    EXPECT_FALSE(engine.frameInfo().hasPicture);
}

// On the system's clock the pattern can never run ahead of its deadlines: the deadlines
// of a run are at least a period apart, and a frame goes out no earlier than its own.
// Counted from a moment after the frame `first` was out, at most the frame then in flight
// and the one after it (a late pacer catches up less than a period without sleeping) can
// have deadlines up to two periods before that moment, hence three above the periods
// that passed. How slow the run is belongs to the stepped clock above (the exact
// deadlines) and to the wait's bound here, which only a pacer sleeping many times too
// long runs into; a loaded machine is merely slower.
TEST_F(StreamEngineTest, TestPatternKeepsSixtyFramesASecondOnTheSystemClock)
{
    constexpr int64_t kPeriod = 16'666'666;
    constexpr uint64_t kFrames = 60;
    StreamEngine engine(nullptr, 0);
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::TestPattern));
    // Waiting for the first picture keeps start-up out of the measured second.
    ASSERT_TRUE(pumpUntil([&] { return engine.frameInfo().hasPicture; }));

    const int64_t from = CameraClockNs();
    uint64_t first = 0, last = 0;
    engine.latestVideoFrame(&first);
    ASSERT_TRUE(pumpUntil(
        [&] {
            engine.latestVideoFrame(&last);
            return last - first >= kFrames;
        },
        60000))
        << "a second's frames took more than a minute";
    const int64_t elapsed = CameraClockNs() - from;
    // For example, 1 s elapsed allows 1e9/16,666,666 ≈ 60 periods plus 3, i.e. at most 63 frames.
    EXPECT_LE(double(last - first), double(elapsed) / double(kPeriod) + 3) << "over " << elapsed << " ns";

    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

TEST_F(StreamEngineTest, TrafficCountsFromTheStartOfEachRunAndStaysReadableAfterIt)
{
    FakeReceiver receiver;
    StreamEngine engine(nullptr, 0, receiver.factory(), std::make_shared<SteppedClock>());
    Recorder recorder(engine);
    // The 777 bytes count as left over and must read 0 once the next run starts.
    engine.traffic().videoBytes += 777;  // left from an earlier run
    const int64_t beforeStart = CameraClockNs();
    ASSERT_TRUE(start_mode(engine, StreamEngine::Android));
    StreamTraffic& traffic = engine.traffic();
    EXPECT_EQ(traffic.videoBytes.load(), 0u);
    EXPECT_GE(traffic.lastSampleNs, beforeStart) << "the rate window starts with the run";
    // No time has passed since the window began, so a sample at that moment is not valid.
    EXPECT_FALSE(traffic.sampleAt(traffic.lastSampleNs).valid);

    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    ChannelCallbacks callbacks = receiver.held();
    ASSERT_EQ(callbacks.traffic, &traffic);
    // 1000 rounds add 3000 received bytes and 2000 video bytes from a thread other than the
    // test's.
    std::thread network([&] {
        for (int i = 0; i < 1000; ++i) {
            callbacks.traffic->receivedBytes += 3;
            callbacks.traffic->videoBytes += 2;
        }
    });
    network.join();
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
    // 2 s after the window start, 2000 video bytes × 8 / 2 s = 8000 bits/s and 3000 received bytes
    // / 2 s = 1500 bytes/s. The counts stay readable after the run ended.
    StreamTraffic::Sample after = traffic.sampleAt(traffic.lastSampleNs + 2'000'000'000);
    EXPECT_EQ(after.videoBytes, 2000u);
    EXPECT_EQ(after.receivedBytes, 3000u);
    EXPECT_DOUBLE_EQ(after.bitsPerSecond, 8000.0);
    EXPECT_DOUBLE_EQ(after.bytesPerSecond, 1500.0);

    // The flag is reset so the wait below sees the second run's end, not the first.
    recorder.ended = false;
    ASSERT_TRUE(start_mode(engine, StreamEngine::Android));
    EXPECT_EQ(traffic.sample().videoBytes, 0u);
    EXPECT_EQ(traffic.sample().receivedBytes, 0u);
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

TEST_F(StreamEngineTest, StopWakesTheSupervisingWait)
{
    FakeReceiver receiver;
    auto clock = std::make_shared<SteppedClock>();  // waits that nothing wakes last half a minute
    StreamEngine engine(nullptr, 0, receiver.factory(), clock);
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::AirPlay));
    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    // A frame wakes the supervising wait, which then reports the size as the second status.
    receiver.held().frame(picture_frame(640, 480), 30);  // wakes the wait: the loop reports the size
    ASSERT_TRUE(pumpUntil([&] { return recorder.statuses.size() >= 2; }));
    EXPECT_EQ(recorder.statuses.last(), QStringLiteral("原始投屏 640 × 480 · 供预览与画布合成"));

    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; })) << "the stop did not end the wait";
    // The stop reached the receiver exactly once.
    EXPECT_EQ(receiver.stops.load(), 1);
}

struct FallbackCase {
    const char* label;
    StreamEngine::Mode mode;
    const char* cameraFormat;
    bool endsRun;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.label;
}

class StreamEngineFallback : public StreamEngineTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(StreamEngineFallback, CompressedSourcesShowNoPictureRawCamerasEnd)
{
    const FallbackCase& c = GetParam();
    FakeReceiver receiver;
    // With a SteppedClock, only wake-ups can end waits, never elapsed time.
    StreamEngine engine(nullptr, 3, receiver.factory(), std::make_shared<SteppedClock>());  // only wake-ups end waits
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, c.mode, camera_with_format(c.cameraFormat)));
    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    receiver.held().frame(picture_frame(1280, 720), 30);
    ASSERT_TRUE(pumpUntil([&] { return recorder.statuses.size() >= 2; }));  // the size status: the loop saw it
    ASSERT_TRUE(engine.frameInfo().hasPicture);

    // The cases expect compressed sources, including an H.264 camera, to drop the picture and keep
    // running. NV12 and YUY2 cameras must end the run with the GPU failure text.
    engine.requestGpuFallback(QStringLiteral("预览失败"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended || !engine.frameInfo().hasPicture; }));
    const QString failure = QStringLiteral("本机摄像头 GPU 图像处理失败：预览失败 · 请重新开始");
    if (c.endsRun) {
        ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
        EXPECT_TRUE(recorder.statuses.contains(failure));
    } else {
        // 20 ms give a wrong ending or failure status time to appear before the checks.
        pump_for(20);
        EXPECT_FALSE(recorder.ended);
        EXPECT_FALSE(recorder.statuses.contains(failure));
        // A new frame brings the picture back after the fallback.
        receiver.held().frame(picture_frame(640, 480), 30);  // the next picture shows again
        ASSERT_TRUE(pumpUntil([&] { return engine.frameInfo().hasPicture; }));
        engine.stop();
        ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
    }
    EXPECT_FALSE(engine.frameInfo().hasPicture);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamEngineFallback,
                         ::testing::Values(FallbackCase{"android", StreamEngine::Android, "", false},
                                           FallbackCase{"airplay", StreamEngine::AirPlay, "", false},
                                           FallbackCase{"h264 camera", StreamEngine::LocalCamera, "H.264", false},
                                           FallbackCase{"nv12 camera", StreamEngine::LocalCamera, "NV12", true},
                                           FallbackCase{"yuy2 camera", StreamEngine::LocalCamera, "YUY2", true}),
                         CaseName());

struct EndingCase {
    const char* label;
    StreamEngine::Mode mode;
    bool withReceivers;
    bool startSucceeds;
    const char* startError;
    bool finishes;
    // With nullptr only the set-up status may have been sent.
    const char* lastStatus;  // nullptr: the set-up status stays the last one
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.label;
}

class StreamEngineEnding : public StreamEngineTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(StreamEngineEnding, EndsWithTheTearDown)
{
    const EndingCase& c = GetParam();
    FakeReceiver receiver;
    receiver.startSucceeds = c.startSucceeds;
    receiver.startError = QString::fromUtf8(c.startError);
    // A preset `finished` lets the engine's first check end the run.
    receiver.finished = c.finishes;
    // Without a factory the engine uses its own receivers. The one such case, UsbPhone with an
    // empty PhoneDevice, ends with the invalid-phone text.
    std::unique_ptr<StreamEngine> engine = c.withReceivers
                                               ? std::make_unique<StreamEngine>(nullptr, 0, receiver.factory())
                                               : std::make_unique<StreamEngine>(nullptr, 0);
    Recorder recorder(*engine);
    // start reports success even when the receiver's start later fails; the failure shows only in
    // the run's end and its statuses.
    ASSERT_TRUE(start_mode(*engine, c.mode, camera_with_format("NV12")));
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));

    ASSERT_FALSE(recorder.statuses.isEmpty());
    if (c.lastStatus)
        EXPECT_EQ(recorder.statuses.last(), QString::fromUtf8(c.lastStatus));
    else
        EXPECT_EQ(recorder.statuses.size(), 1);
    EXPECT_EQ(recorder.decodeStatuses.last(), QStringLiteral("解码：已停止"));
    // Only the fake receiver counts stops: once per run, also when its start failed.
    EXPECT_EQ(receiver.stops.load(), c.withReceivers ? 1 : 0);
    EXPECT_FALSE(engine->frameInfo().hasPicture);
    // Every ending leaves the engine idle, so a new start is accepted.
    EXPECT_TRUE(start_mode(*engine, StreamEngine::TestPattern)) << "idle again";
    engine->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEngineEnding,
    ::testing::Values(EndingCase{"usb receiver refuses an empty phone", StreamEngine::UsbPhone, false, true, "", false,
                                 "USB 手机标识无效，请刷新设备列表。"},
                      EndingCase{"start fails with text", StreamEngine::LocalCamera, true, false,
                                 "查询摄像头采集规格：失败", false, "查询摄像头采集规格：失败"},
                      EndingCase{"start fails silently", StreamEngine::Android, true, false, "", false, nullptr},
                      EndingCase{"airplay service ended", StreamEngine::AirPlay, true, true, "", true,
                                 "无线接收服务已停止，请重新开始通道"},
                      EndingCase{"usb phone ended", StreamEngine::UsbPhone, true, true, "", true, nullptr},
                      EndingCase{"camera ended", StreamEngine::LocalCamera, true, true, "", true, nullptr}),
    CaseName());

struct AdapterCase {
    const char* label;
    std::vector<platform::gpu::AdapterFixture> adapters;
    VideoAcceleration acceleration;
    const char* givenLuid;
    const char* receiverLuid;  // the adapter the run's receivers and decoder are given
};

void PrintTo(const AdapterCase& c, std::ostream* os)
{
    *os << c.label;
}

class StreamEngineAdapter : public StreamEngineTest, public ::testing::WithParamInterface<AdapterCase> {};

// The test checks only which adapter LUID the receiver's run is given, not what decodes.
TEST_P(StreamEngineAdapter, CpuDecodingAskedForStillUsesAReadyNvidiaAdapter)
{
    const AdapterCase& c = GetParam();
    fixtures::ScopedMachine machine(fixtures::machineWith(c.adapters));
    FakeReceiver receiver;
    StreamEngine engine(nullptr, 0, receiver.factory());
    Recorder recorder(engine);
    ASSERT_TRUE(engine.start(StreamEngine::LocalCamera, QString(), QString(), QString(), PhoneDevice(), c.acceleration,
                             QString::fromLatin1(c.givenLuid), camera_with_format("H.264")));
    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    {
        std::lock_guard lock(receiver.mutex);
        EXPECT_EQ(receiver.run.adapterLuid, QString::fromLatin1(c.receiverLuid));
    }
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

// CpuOnly is moved to a ready NVIDIA adapter's LUID. It stays empty on AMD, where a named LUID is
// also dropped. Automatic gets no LUID, and a named adapter under NvidiaHardware is kept.
INSTANTIATE_TEST_SUITE_P(
    Machines, StreamEngineAdapter,
    ::testing::Values(
        AdapterCase{
            "cpu promoted to nvidia", {fixtures::nvidia()}, VideoAcceleration::CpuOnly, "", "00000000:00002000"},
        AdapterCase{"cpu stays on amd", {fixtures::amd()}, VideoAcceleration::CpuOnly, "", ""},
        AdapterCase{"cpu drops a named adapter without nvidia",
                    {fixtures::amd()},
                    VideoAcceleration::CpuOnly,
                    "00000000:00003000",
                    ""},
        AdapterCase{"automatic not probed", {fixtures::nvidia()}, VideoAcceleration::Automatic, "", ""},
        AdapterCase{"named nvidia kept",
                    {fixtures::nvidia()},
                    VideoAcceleration::NvidiaHardware,
                    "00000000:00002000",
                    "00000000:00002000"}),
    CaseName());

TEST_F(StreamEngineTest, DisconnectedPhoneClearsPictureAndPin)
{
    FakeReceiver receiver;
    StreamEngine engine(nullptr, 0, receiver.factory());
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::AirPlay));
    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    ChannelCallbacks callbacks = receiver.held();
    EXPECT_EQ(receiver.run.receiveName, QStringLiteral("Corvane"));
    EXPECT_EQ(callbacks.traffic, &engine.traffic());
    // A pin and a frame arrive first, so the disconnect has both to clear.
    callbacks.pin(QStringLiteral("1234"));
    callbacks.frame(picture_frame(1170, 2532), 60);
    ASSERT_TRUE(pumpUntil(
        [&] { return recorder.statuses.contains(QStringLiteral("原始投屏 1170 × 2532 · 供预览与画布合成")); }));

    // The disconnect clears picture and pin (pins become "1234" then "") without ending the run.
    callbacks.disconnected();
    ASSERT_TRUE(pumpUntil([&] { return recorder.statuses.last() == QStringLiteral("手机画面已断开 · 等待重新连接"); }));
    EXPECT_EQ(recorder.pins, (QStringList{"1234", ""}));
    EXPECT_FALSE(engine.frameInfo().hasPicture);
    // shouldStop turns true as soon as stop() returns, before `ended` arrives.
    EXPECT_FALSE(callbacks.shouldStop());
    engine.stop();
    EXPECT_TRUE(callbacks.shouldStop());
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

TEST_F(StreamEngineTest, DecoderStateIsRelayedWithItsDiagnosticLine)
{
    FakeReceiver receiver;
    StreamEngine engine(nullptr, 0, receiver.factory());
    Recorder recorder(engine);
    ASSERT_TRUE(start_mode(engine, StreamEngine::Android));
    ASSERT_TRUE(pumpUntil([&] { return receiver.builds.load() == 1; }));
    ChannelCallbacks callbacks = receiver.held();

    VideoDecodeState cpu;
    cpu.path = VideoDecodeState::Cpu;
    cpu.codec = QStringLiteral("H.264");
    cpu.pixelFormat = QStringLiteral("yuv420p");
    cpu.width = 1280;
    cpu.height = 720;
    cpu.fps = 30;
    cpu.reorderFrames = 2;
    // A frame goes in first, so frameInfo has a picture for the CPU state.
    callbacks.frame(picture_frame(1280, 720), 30);
    callbacks.decoderState(cpu);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.diagnostics.isEmpty(); }));
    // The diagnostic line is the description with its line breaks joined by " · ", plus the
    // reorder depth, 2 frames here. The decode status keeps the description unchanged.
    QString cpuLine = cpu.description();
    cpuLine.replace(QLatin1Char('\n'), QStringLiteral(" · "));
    EXPECT_EQ(recorder.diagnostics.last(), cpuLine + QStringLiteral(" · 码流重排缓冲：2 帧"));
    EXPECT_EQ(recorder.decodeStatuses.last(), cpu.description());
    EXPECT_EQ(recorder.states.last(), cpu);
    EXPECT_TRUE(engine.frameInfo().hasPicture);

    VideoDecodeState interrupted;
    interrupted.codec = QStringLiteral("HEVC");
    interrupted.forcedNvidia = true;
    interrupted.waitingForKeyFrame = true;
    interrupted.reason = QStringLiteral("设备丢失");
    interrupted.adapterLuid = QStringLiteral("00000000:0000abcd");
    callbacks.decoderState(interrupted);
    ASSERT_TRUE(pumpUntil([&] { return recorder.diagnostics.size() >= 2; }));
    // A state carrying an adapter LUID gets that LUID appended to its diagnostic line.
    EXPECT_EQ(recorder.diagnostics.last(),
              interrupted.description() + QStringLiteral(" · 适配器 LUID：00000000:0000abcd"));
    // An interrupted NVIDIA decode that waits for a key frame takes the picture away.
    EXPECT_FALSE(engine.frameInfo().hasPicture) << "no picture while NVIDIA decoding is interrupted";

    // Camera states are relayed as states but add no diagnostic line, so the count stays 2.
    callbacks.cameraState(cpu);
    ASSERT_TRUE(pumpUntil([&] { return recorder.states.size() >= 4; }));
    EXPECT_EQ(recorder.diagnostics.size(), 2) << "camera states carry no diagnostic line";
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return recorder.ended; }));
}

TEST_F(StreamEngineTest, DestroyedOrStoppedAtAnyMomentWithoutLeftovers)
{
    for (int round = 0; round < 3; ++round) {
        auto engine = std::make_unique<StreamEngine>(nullptr, round);
        Recorder recorder(*engine);
        ASSERT_TRUE(start_mode(*engine, StreamEngine::TestPattern));
        // Round 0 stops while the worker is still setting up. Round 1 waits for a first frame, and
        // round 2 is destroyed while running without stop().
        if (round == 0) engine->stop();  // stop while the worker is still setting up
        if (round == 1) {
            ASSERT_TRUE(pumpUntil([&] { return recorder.frameNotifications >= 1; }));
        }
        // The engine is reset before the Recorder, which was declared after it, goes at the end of
        // the round.
        engine.reset();  // joins whatever still runs
    }
    // Events still queued for the deleted engines are delivered here and must reach no handler.
    pump_for(20);  // queued notifications of deleted engines must go nowhere
}

}  // namespace
