#include "video/canvas_composer.h"

#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_mutex.h"
#include "platform/process/process_info.h"
#include "sources/stream_engine.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/ipc_object_size.h"
#include "tests/support/namespace_suite.h"
#include "tests/support/qstring_printer.h"
#include "tests/support/shared_memory_namespace.h"
#include "tests/support/stepped_time.h"
#include "tests/video/canvas_layers.h"
#include "tests/video/clip_files.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/shared_frame_peek.h"
#include "tests/video/transport/publish_failure_printer.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/canvas_consumers.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kNv12 = 0x3231564Eu;
constexpr uint32_t kI420 = 0x30323449u;
constexpr uint32_t kYuy2 = 0x32595559u;
constexpr uint32_t kRgb32 = 0xE436EB7Eu;
constexpr uint32_t kArgb32 = 0x20u;
constexpr uint32_t kRunning = CameraUsageMemory::kStateRunning;

// ---- consumer filter and size alignment ----

CameraUsageMemory::Entry entry(uint32_t state, uint32_t width, uint32_t height, uint32_t format)
{
    CameraUsageMemory::Entry e{};
    e.processCreated = process_current_start_time();
    e.token = 7;
    e.pid = process_current_id();
    e.state = state;
    e.width = width;
    e.height = height;
    e.fps = 60;
    e.format = format;
    return e;
}

TEST(CanvasConsumersTest, SizeMatchFollowsEachFormatsPadding)
{
    struct Case {
        const char* name;
        QSize canvas;
        CameraUsageMemory::Entry consumer;
        bool counts;
    } cases[] = {
        {"NV12 at the canvas size", {1080, 1920}, entry(kRunning, 1080, 1920, kNv12), true},
        {"NV12 width up to 4, height even", {1081, 1921}, entry(kRunning, 1084, 1922, kNv12), true},
        {"NV12 reporting the odd size", {1081, 1921}, entry(kRunning, 1081, 1921, kNv12), false},
        {"I420 width up to 8", {1081, 1921}, entry(kRunning, 1088, 1922, kI420), true},
        {"I420 width only up to 4", {1081, 1921}, entry(kRunning, 1084, 1922, kI420), false},
        {"YUY2 width up to 2, height as is", {1081, 1921}, entry(kRunning, 1082, 1921, kYuy2), true},
        {"YUY2 height made even", {1081, 1921}, entry(kRunning, 1082, 1922, kYuy2), false},
        {"RGB32 exact", {1081, 1921}, entry(kRunning, 1081, 1921, kRgb32), true},
        {"RGB32 padded", {1081, 1921}, entry(kRunning, 1084, 1922, kRgb32), false},
        {"ARGB32 exact", {1920, 1080}, entry(kRunning, 1920, 1080, kArgb32), true},
        {"portrait consumer of a landscape canvas", {1920, 1080}, entry(kRunning, 1080, 1920, kNv12), false},
        {"connected but stopped", {1080, 1920}, entry(CameraUsageMemory::kStateStopped, 1080, 1920, kNv12), false},
        {"paused", {1080, 1920}, entry(CameraUsageMemory::kStatePaused, 1080, 1920, kNv12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canvas_consumer_matches(c.consumer, c.canvas), c.counts);
    }
}

TEST(CanvasConsumersTest, ImplausibleOrDeadEntriesAreIgnored)
{
    auto with = [](std::function<void(CameraUsageMemory::Entry&)> change) {
        CameraUsageMemory::Entry e = entry(kRunning, 1080, 1920, kNv12);
        change(e);
        return e;
    };
    struct Case {
        const char* name;
        CameraUsageMemory::Entry consumer;
        bool kept;
    } cases[] = {
        {"live consumer", entry(kRunning, 1080, 1920, kNv12), true},
        {"stopped consumer is still listed", entry(CameraUsageMemory::kStateStopped, 1080, 1920, kNv12), true},
        {"free slot", CameraUsageMemory::Entry{}, false},
        {"no token", with([](auto& e) { e.token = 0; }), false},
        {"state 0", with([](auto& e) { e.state = 0; }), false},
        {"state 4", with([](auto& e) { e.state = 4; }), false},
        {"width 3", with([](auto& e) { e.width = 3; }), false},
        {"height 4097", with([](auto& e) { e.height = 4097; }), false},
        {"fps 0", with([](auto& e) { e.fps = 0; }), false},
        {"fps 121", with([](auto& e) { e.fps = 121; }), false},
        {"no format", with([](auto& e) { e.format = 0; }), false},
        {"process gone or reused", with([](auto& e) { e.processCreated += 1; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canvas_consumer_plausible(c.consumer), c.kept);
    }
}

TEST(CanvasConsumersTest, RgbAndYuvConsumersTogetherWantBoth)
{
    const QSize canvas(1080, 1920);
    using Formats = CanvasConsumerFormats;
    struct Case {
        const char* name;
        std::vector<CameraUsageMemory::Entry> consumers;
        Formats wanted;
    } cases[] = {
        {"none", {}, Formats{false, false}},
        {"NV12", {entry(kRunning, 1080, 1920, kNv12)}, Formats{false, true}},
        {"RGB32", {entry(kRunning, 1080, 1920, kRgb32)}, Formats{true, false}},
        {"NV12 and ARGB32",
         {entry(kRunning, 1080, 1920, kNv12), entry(kRunning, 1080, 1920, kArgb32)},
         Formats{true, true}},
        {"RGB32 at another size does not count",
         {entry(kRunning, 1080, 1920, kI420), entry(kRunning, 720, 1280, kRgb32)},
         Formats{false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canvas_consumers_wanted(c.consumers, canvas), c.wanted);
    }
}

// ---- the composer ----

const QSize kCanvas(64, 48);

VideoFrame solidFrame(int width, int height, QColor colour)
{
    VideoFrame frame;
    frame.image = QImage(width, height, QImage::Format_RGBA8888);
    frame.image.fill(colour);
    frame.layout = CameraFrameLayout::rgba(width, height, int32_t(frame.image.bytesPerLine()));
    return frame;
}

CanvasLayer channelLayer(int channel, int x = 500)
{
    return canvas_layers::channel(channel, x);
}

CanvasLayout layoutOf(QSize size, std::vector<CanvasLayer> layers)
{
    CanvasLayout layout;
    layout.size = size;
    layout.layers = std::move(layers);
    return layout;
}

// What one read of the shared frame memory saw.
struct Frame {
    int result = SharedImageMemory::kNoFrame;
    CameraFrameLayout layout{};
    QByteArray pixels;
    int64_t publishedNs = 0;  // when the publisher wrote it
};

// A capture program in miniature: its entry in the consumer table and a frame reader.
class Consumer {
public:
    Consumer(uint32_t state, QSize size, uint32_t format) : format_(format), size_(size) { report(state); }
    void report(uint32_t state)
    {
        ASSERT_TRUE(usage_.Register(state, uint32_t(size_.width()), uint32_t(size_.height()), 60, format_));
    }
    Frame read()
    {
        Frame frame;
        FrameReadTiming timing{};
        frame.result = reader_.Read(
            [](const CameraFrameLayout& layout, const uint8_t* pixels, void* user) {
                auto* f = static_cast<Frame*>(user);
                f->layout = layout;
                f->pixels = QByteArray(reinterpret_cast<const char*>(pixels), int(layout.payloadBytes()));
            },
            &frame, &timing, 0);
        frame.publishedNs = timing.publishedNs;
        return frame;
    }
    // Reads after every frame-ready signal until `done` holds (bounded).
    Frame waitFor(const std::function<bool(const Frame&)>& done, int ms = 30000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            Frame frame = read();
            if (done(frame) || elapsed.elapsed() > ms) return frame;
            if (IpcNamedEvent* event = usage_.FrameReadyEvent()) event->waitMs(50);
        }
    }

private:
    uint32_t format_;
    QSize size_;
    CameraUsageMemory usage_{4};
    SharedImageMemory reader_{4};
};

bool isFresh(const Frame& f)
{
    return f.result == SharedImageMemory::kFresh;
}
bool isCleared(const Frame& f)
{
    return f.result == SharedImageMemory::kNoFrame;
}

// The composer's clock moved by the test. Timer waits and bounded condition waits are
// recorded and held until the test lets one through; the present then moves to the
// timer's deadline or by the wait's bound. An unbounded wait is recorded as -1 and waits
// for real (for a wake-up). Renders are counted per layout.
class SteppedComposerClock : public ComposerClock, public SteppedTime {
public:
    static constexpr int64_t kStartNs = 9'000'000'000;

    SteppedComposerClock() : SteppedTime(kStartNs) {}
    int64_t nowNs() override { return presentNs(); }
    bool waitUntilNs(int64_t deadlineNs, IpcNamedEvent*) override
    {
        holdUntil(deadlineNs);
        return false;
    }
    void waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& composerLock,
                 std::optional<std::chrono::nanoseconds> bound, const std::function<bool()>& woken) override
    {
        if (!bound) {
            noteUnboundedWait();
            condition.wait(composerLock, woken);
            return;
        }
        composerLock.unlock();  // the GUI thread may configure while the test holds the wait
        holdFor(int64_t(bound->count()));
        composerLock.lock();
    }
    void rendering(bool output) override { ++(output ? outputRenders : draftRenders); }

    std::atomic<int> outputRenders{0};
    std::atomic<int> draftRenders{0};
};

// The transport's millisecond tick, moved only by the test: how old a published picture is
// (when the publisher paints it again, when readers drop it) is then what the test says.
class SteppedTick {
public:
    static constexpr uint64_t kStartMs = 5'000'000;

    SteppedTick()
    {
        now = kStartMs;
        CameraTickSourceSet(read);
    }
    ~SteppedTick() { CameraTickSourceSet(nullptr); }
    SteppedTick(const SteppedTick&) = delete;
    SteppedTick& operator=(const SteppedTick&) = delete;

    void advance(uint64_t ms) { now += ms; }
    uint64_t ms() const { return now; }

private:
    static uint64_t read() { return now; }
    static inline std::atomic<uint64_t> now{0};
};

class CanvasComposerTest : public ::testing::Test {
public:
    CanvasComposerTest()
    {
        testGuiApplication();
        for (int i = 0; i < 4; ++i) engines[i] = std::make_unique<StreamEngine>(nullptr, i);
    }
    ~CanvasComposerTest() override { stop(); }

    // Ends the composer, joining its thread and the pool's clip tasks: a fixture whose
    // members the composer's thread reaches (through a status or signal it records) stops
    // it before they go.
    void stop()
    {
        if (clock) clock->open();  // the thread must not stay held while it is joined
        composer.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void start(std::shared_ptr<SteppedComposerClock> steppedClock = nullptr)
    {
        clock = steppedClock;
        composer = std::make_unique<CanvasComposer>(
            CanvasComposer::Engines{engines[0].get(), engines[1].get(), engines[2].get(), engines[3].get()},
            [this](const QString& text) {
                std::lock_guard lock(statusMutex);
                statuses << text;
            },
            steppedClock);
    }
    QStringList statusTexts()
    {
        std::lock_guard lock(statusMutex);
        return statuses;
    }
    // Starts the composer on an output of channel 0 showing `colour`, watched by a
    // consumer running at the canvas size, and waits for the first publication.
    std::unique_ptr<Consumer> publishTo(uint32_t format, QColor colour)
    {
        engines[0]->acceptFrame(solidFrame(64, 48, colour), 60);
        auto consumer = std::make_unique<Consumer>(kRunning, kCanvas, format);
        start();
        composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
        EXPECT_TRUE(isFresh(consumer->waitFor(isFresh)));
        return consumer;
    }
    // Waits (bounded) until `done` holds, which the composer's own thread brings about.
    static bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 30000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool waitForDraft(const std::function<bool(const CanvasSnapshot&)>& done)
    {
        return waitUntil([&] { return done(composer->snapshot()); });
    }
    // Waits (bounded) until the composer has stored `count` draft pictures other than the
    // one it holds now; each is the outcome of one more composition cycle.
    bool waitForDraftPictures(int count)
    {
        const GpuVideoFrame* last = composer->snapshot().frame.get();
        int seen = 0;
        return waitForDraft([&](const CanvasSnapshot& s) {
            if (s.frame.get() != last) {
                last = s.frame.get();
                ++seen;
            }
            return seen >= count;
        });
    }

    TransportNamespace transport;
    std::unique_ptr<StreamEngine> engines[4];
    std::shared_ptr<SteppedComposerClock> clock;
    std::unique_ptr<CanvasComposer> composer;
    std::mutex statusMutex;
    QStringList statuses;
};

int lumaAtCentre(const Frame& f)
{
    const int x = f.layout.width / 2, y = f.layout.height / 2;
    return uint8_t(f.pixels[f.layout.offset0 + y * f.layout.stride0 + x]);
}

// Bottom-up BGRA rows; the pixel in the middle of the picture as RGB.
QColor rgb32AtCentre(const Frame& f, int offset, int stride)
{
    const int x = f.layout.width / 2, row = f.layout.height - 1 - f.layout.height / 2;
    const auto* p = reinterpret_cast<const uint8_t*>(f.pixels.constData()) + offset + row * stride + 4 * x;
    return QColor(p[2], p[1], p[0]);
}

TEST_F(CanvasComposerTest, ReadBackFormatFollowsTheRunningConsumers)
{
    struct Case {
        const char* name;
        bool gpu;
        std::vector<uint32_t> consumerFormats;
        uint32_t publishedFormat;
        bool rgbPlane;
    } cases[] = {
        {"a YUV consumer gets NV12", true, {kNv12}, CameraFrameLayout::kFormatNv12, false},
        {"an RGB consumer gets RGB32", true, {kRgb32}, CameraFrameLayout::kFormatRgb32, false},
        {"both get NV12 with an RGB32 plane", true, {kI420, kArgb32}, CameraFrameLayout::kFormatNv12, true},
        {"a CPU canvas goes out as RGBA", false, {kNv12}, CameraFrameLayout::kFormatRgba, false},
    };
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::red), 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::ScopedMachine machine(c.gpu ? fixtures::machineWith({fixtures::amd()})
                                              : platform::gpu::softwareOnlyMachine());
        std::vector<std::unique_ptr<Consumer>> consumers;
        for (uint32_t format : c.consumerFormats)
            consumers.push_back(std::make_unique<Consumer>(kRunning, kCanvas, format));
        start();
        composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
        const Frame f = consumers.front()->waitFor(isFresh);
        ASSERT_EQ(f.result, SharedImageMemory::kFresh);
        EXPECT_EQ(f.layout.format, c.publishedFormat);
        EXPECT_EQ(f.layout.width, 64);
        EXPECT_EQ(f.layout.height, 48);
        EXPECT_EQ(f.layout.rgbOffset != 0, c.rgbPlane);
        switch (f.layout.format) {
            case CameraFrameLayout::kFormatNv12:
                EXPECT_NEAR(lumaAtCentre(f), 81, 3);  // red in BT.601 limited range
                if (c.rgbPlane) {
                    EXPECT_EQ(rgb32AtCentre(f, f.layout.rgbOffset, f.layout.rgbStride), QColor(Qt::red));
                }
                break;
            case CameraFrameLayout::kFormatRgb32:
                EXPECT_EQ(rgb32AtCentre(f, 0, f.layout.stride0), QColor(Qt::red));
                break;
            default: {
                const auto* p = reinterpret_cast<const uint8_t*>(f.pixels.constData()) + 24 * f.layout.stride0 + 4 * 32;
                EXPECT_EQ(QColor(p[0], p[1], p[2], p[3]), QColor(Qt::red));
            }
        }
        composer.reset();
    }
}

TEST_F(CanvasComposerTest, ConsumerJoiningInAnotherFormatIsServedAtOnce)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const std::unique_ptr<Consumer> yuv = publishTo(kNv12, Qt::blue);
    // The picture does not change: only the new consumer makes the composer publish again.
    Consumer rgb(kRunning, kCanvas, kRgb32);
    const Frame f = yuv->waitFor([](const Frame& f) { return isFresh(f) && f.layout.rgbOffset != 0; });
    EXPECT_EQ(f.layout.format, CameraFrameLayout::kFormatNv12);
    EXPECT_NE(f.layout.rgbOffset, 0);
}

TEST_F(CanvasComposerTest, PublishedFrameIsClearedWhenNobodyWatchesAtTheCanvasSize)
{
    struct Case {
        const char* name;
        std::function<void(CanvasComposerTest&, Consumer&)> action;
    } cases[] = {
        {"output stopped",
         [](CanvasComposerTest& t, Consumer&) {
             t.composer->configure(layoutOf(kCanvas, {channelLayer(0)}), std::nullopt);
         }},
        {"consumer stopped", [](CanvasComposerTest&, Consumer& c) { c.report(CameraUsageMemory::kStateStopped); }},
        {"canvas size changed",
         [](CanvasComposerTest& t, Consumer&) {
             t.composer->configure(std::nullopt, layoutOf(QSize(80, 48), {channelLayer(0)}));
         }},
        {"composer deleted", [](CanvasComposerTest& t, Consumer&) { t.composer.reset(); }},
    };
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Consumer> consumer = publishTo(kNv12, Qt::green);
        SharedFramePeek frame;
        ASSERT_FALSE(frame.cleared());
        c.action(*this, *consumer);
        // Cleared by the composer, not merely gone stale for want of a heartbeat.
        EXPECT_TRUE(frame.waitForCleared());
        EXPECT_TRUE(isCleared(consumer->waitFor(isCleared)));
        // Nothing is read back or published again while the condition holds.
        EXPECT_FALSE(isFresh(consumer->waitFor(isFresh, 300)));
        composer.reset();
    }
}

TEST_F(CanvasComposerTest, UnchangedOutputIsKeptFreshByHeartbeatsWithoutPublishingAgain)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    SteppedTick steppedTick;  // a stalled machine must not make the picture old enough to be painted again
    const std::unique_ptr<Consumer> consumer = publishTo(kNv12, Qt::blue);
    SharedFramePeek frame;
    // The first cycles may still publish (the picture arrives, the consumer is seen);
    // from a quiet start on, only the time of the frame moves.
    const uint64_t sequence = frame.sequence();
    const uint64_t tick = frame.tickMs();
    steppedTick.advance(200);
    QElapsedTimer elapsed;
    elapsed.start();
    while (frame.tickMs() < tick + 200 && elapsed.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(frame.tickMs(), tick + 200) << "heartbeats keep the frame from going stale";
    EXPECT_EQ(frame.sequence(), sequence) << "an unchanged canvas is neither read back nor published again";
    EXPECT_FALSE(frame.cleared());

    // A new channel picture is published.
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::red), 60);
    const Frame red =
        consumer->waitFor([](const Frame& f) { return isFresh(f) && std::abs(lumaAtCentre(f) - 81) <= 3; });
    EXPECT_EQ(red.result, SharedImageMemory::kFresh);
    EXPECT_NEAR(lumaAtCentre(red), 81, 3) << "blue (luma 41) turned red";
    EXPECT_GT(frame.sequence(), sequence);
}

// Another program shrinks the frame object to its header page and a capture program grows it
// back with zeros: the header still describes the picture, so every reader takes the zeros
// for it (the real camera showed green), and nothing the launcher touches notices. An
// unchanged canvas is only heartbeaten, yet the picture is painted again within a second.
TEST_F(CanvasComposerTest, AStaticCanvasPaintsADamagedPictureAgainWithinASecond)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    SteppedTick tick;
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    Consumer consumer(kRunning, kCanvas, kNv12);
    start(std::make_shared<SteppedComposerClock>());
    composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
    clock->deadlinesOnceAsked(1);
    const Frame published = consumer.read();
    ASSERT_TRUE(isFresh(published));
    ASSERT_NE(published.pixels.back(), 0);
    SharedFramePeek frame;
    const uint64_t sequence = frame.sequence();

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    ipc_set_object_size(IpcObjectKind::Mapping, name, 4096);
    Consumer started(kRunning, kCanvas, kNv12);  // a capture program opening the camera grows the object
    const Frame damaged = started.read();
    ASSERT_TRUE(isFresh(damaged));
    EXPECT_EQ(damaged.pixels.back(), 0) << "the zeros past the header page are taken for the picture";

    size_t cycles = 1;
    tick.advance(SharedImageMemory::kRepaintAfterMs - 1);
    clock->allow(1);
    clock->deadlinesOnceAsked(++cycles);
    EXPECT_EQ(frame.sequence(), sequence) << "a younger picture is only heartbeaten";
    tick.advance(1);
    clock->allow(1);
    clock->deadlinesOnceAsked(++cycles);
    EXPECT_EQ(frame.sequence(), sequence + 1) << "painted again";
    const Frame repainted = started.read();
    EXPECT_TRUE(isFresh(repainted));
    EXPECT_EQ(repainted.pixels, published.pixels);
}

// A clean-up of the user's shared memory removes the frame object's name. The launcher went
// on writing into the orphan, and every capture program started afterwards stayed black;
// the next heartbeat notices, and the picture is published under the name again.
TEST_F(CanvasComposerTest, ARemovedFrameObjectIsPublishedAgainUnderItsName)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    Consumer holding(kRunning, kCanvas, kNv12);
    start(std::make_shared<SteppedComposerClock>());
    composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
    clock->deadlinesOnceAsked(1);
    ASSERT_TRUE(isFresh(holding.read()));

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    ASSERT_TRUE(ipc_remove(IpcObjectKind::Mapping, name));
    Consumer started(kRunning, kCanvas, kNv12);  // a capture program opening the camera now
    EXPECT_EQ(started.read().result, SharedImageMemory::kNoFrame);

    clock->allow(1);
    clock->deadlinesOnceAsked(2);
    for (Consumer* consumer : {&started, &holding}) {
        const Frame f = consumer->read();
        EXPECT_TRUE(isFresh(f));
        EXPECT_NEAR(lumaAtCentre(f), 41, 3);
    }
}

// "Stop all" while a capture program, stopped by a busy machine in the middle of its copy,
// holds the frame mutex: the stop waits for nobody, and no capture program gets the last
// picture of the stopped output after it returned. The composition thread clears the frame
// once the mutex is free.
TEST_F(CanvasComposerTest, StoppingWhileACaptureProgramHoldsTheFrameMutexTakesThePictureAwayAtOnce)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const std::unique_ptr<Consumer> consumer = publishTo(kNv12, Qt::blue);
    SharedFramePeek frame;
    SharedImageMemory capture;  // a capture program that looks without the mutex
    ASSERT_TRUE(capture.Open());
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &name));
    IpcNamedMutex frameMutex;
    ASSERT_TRUE(frameMutex.open(name, nullptr));
    ASSERT_EQ(frameMutex.wait(1000), IpcWaitResult::Acquired);

    composer->configure(std::nullopt, std::nullopt);
    EXPECT_FALSE(capture.HasUnreadFrame()) << "a capture program would take the stopped picture";
    EXPECT_EQ(frame.tickMs(), 0u);
    frameMutex.release();
    EXPECT_EQ(consumer->read().result, SharedImageMemory::kNoFrame);
    composer->configure(layoutOf(kCanvas, {channelLayer(0)}), std::nullopt);  // a cycle clears what was marked
    EXPECT_TRUE(frame.waitForCleared());
    EXPECT_FALSE(isFresh(consumer->waitFor(isFresh, 300)));
}

// New channel pictures, every few milliseconds while it lives: every cycle then publishes
// (an unchanged picture is only heartbeaten) and stores a new draft picture.
class ChannelFeeder {
public:
    explicit ChannelFeeder(StreamEngine& engine)
        : thread_([this, &engine] {
              for (int n = 0; feeding_; ++n) {
                  engine.acceptFrame(solidFrame(64, 48, n % 2 ? Qt::magenta : Qt::darkMagenta), 60);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {}
    ~ChannelFeeder()
    {
        feeding_ = false;
        thread_.join();
    }
    ChannelFeeder(const ChannelFeeder&) = delete;
    ChannelFeeder& operator=(const ChannelFeeder&) = delete;

private:
    std::atomic<bool> feeding_{true};
    std::thread thread_;
};

TEST_F(CanvasComposerTest, PublicationFailureIsReportedOnceUntilASuccess)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const std::unique_ptr<Consumer> published = publishTo(kNv12, Qt::magenta);
    Consumer& consumer = *published;
    // The draft shows the output picture, so every stored draft picture marks one more
    // output cycle, publication attempt included.
    const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
    composer->configure(layout, layout);

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &name));
    IpcNamedMutex frameMutex;
    ASSERT_TRUE(frameMutex.open(name, nullptr));
    const QString failure = QStringLiteral("画布摄像头发布失败，正在重试 · 等待共享帧锁超时");
    auto failures = [&] { return statusTexts().count(failure); };
    auto returns = [&] { return statusTexts().count(QStringLiteral("画布摄像头已恢复发布")); };
    auto waitForFailures = [&](int count) {
        waitUntil([&] { return failures() >= count; });
        return failures() == count;
    };
    const ChannelFeeder feeder(*engines[0]);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Another holder keeps the frame mutex past the publisher's 100 ms wait.
        ASSERT_EQ(frameMutex.wait(1000), IpcWaitResult::Acquired);
        ASSERT_TRUE(waitForFailures(round));
        // Further cycles retry and fail again, without a second report.
        ASSERT_TRUE(waitForDraftPictures(3));
        const int64_t releasedNs = CameraClockNs();
        frameMutex.release();
        EXPECT_EQ(failures(), round);
        // The next success clears the failure, so a later one is reported anew. A frame
        // written before the mutex was taken does not count as that success.
        EXPECT_TRUE(isFresh(
            consumer.waitFor([releasedNs](const Frame& f) { return isFresh(f) && f.publishedNs > releasedNs; })));
        // Said once as well.
        ASSERT_TRUE(waitForDraftPictures(3));
        EXPECT_EQ(returns(), round);
    }
}

TEST(CanvasComposerSharedMemoryNamespace, RunsTheFullSharedMemoryTestsInANamespaceOfTheirOwn)
{
    const auto outcome =
        namespace_suite::run(namespace_suite::privateSharedMemory(), {"CanvasComposerFullSharedMemoryInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

class CanvasComposerFullSharedMemoryInNamespace : public CanvasComposerTest {
protected:
    using Cause = SharedImageMemory::PublishFailure::Cause;

    void SetUp() override
    {
        if (!namespace_suite::entered(namespace_suite::privateSharedMemory().name))
            GTEST_SKIP() << "runs only inside the namespace that CanvasComposerSharedMemoryNamespace makes";
    }
    void TearDown() override
    {
        stop();  // its thread records the causes told into this fixture's members
        shared_memory_namespace::release();
    }

    // An NV12 camera watches the output, whose draft shows the output picture (so every
    // stored draft picture marks one output cycle); an RGB32 camera joins once /dev/shm is
    // full: the frame grows by an RGB32 plane that finds no room. Returns once the composer
    // has said so. The failures it tells the editor of are recorded from the start.
    void growIntoAFullSharedMemory()
    {
        nv12 = publishTo(kNv12, Qt::magenta);
        QObject::connect(
            composer.get(), &CanvasComposer::publishFailureChanged, composer.get(),
            [this](Cause cause, const QString&) {
                std::lock_guard lock(causesMutex);
                causes.push_back(cause);
            },
            Qt::DirectConnection);
        const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
        composer->configure(layout, layout);
        // Its event is made before the fill takes the room for it; it starts running after.
        rgb = std::make_unique<Consumer>(CameraUsageMemory::kStateStopped, kCanvas, kRgb32);
        feeder = std::make_unique<ChannelFeeder>(*engines[0]);
        ASSERT_TRUE(shared_memory_namespace::fill());
        rgb->report(kRunning);
        ASSERT_TRUE(waitUntil([&] { return !linesStarting(kNoRoom).isEmpty(); }))
            << statusTexts().join('\n').toStdString();
    }
    // The causes told so far, in order.
    std::vector<Cause> toldCauses()
    {
        std::lock_guard lock(causesMutex);
        return causes;
    }
    QStringList linesStarting(const QString& start)
    {
        QStringList found;
        for (const QString& text : statusTexts())
            if (text.startsWith(start)) found << text;
        return found;
    }
    // Gives /dev/shm back and waits until the grown frame has gone out.
    void giveSpaceBack()
    {
        shared_memory_namespace::release();
        EXPECT_NE(rgb->waitFor([](const Frame& f) { return isFresh(f) && f.layout.rgbStride != 0; }).layout.rgbStride,
                  0)
            << "the grown frame never went out";
    }

    const QString kNoRoom = QStringLiteral("画布摄像头发布失败，正在重试 · 共享内存空间不足：需要 ");
    const QString kBack = QStringLiteral("画布摄像头已恢复发布");
    std::unique_ptr<Consumer> nv12;
    std::unique_ptr<Consumer> rgb;
    std::unique_ptr<ChannelFeeder> feeder;
    std::mutex causesMutex;
    std::vector<Cause> causes;
};

// An RGB32 camera joins an NV12 one once /dev/shm is full: the frame grows by an RGB32 plane
// that finds no room. The log says so once, with the bytes needed and free, however many
// cycles fail; the output is marked black for want of shared memory until a publication goes
// through again, which the log says as well.
TEST_F(CanvasComposerFullSharedMemoryInNamespace, NoRoomIsNamedOnceAndTheReturnIsSaid)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    ASSERT_NO_FATAL_FAILURE(growIntoAFullSharedMemory());
    ASSERT_TRUE(waitForDraftPictures(3));
    const QStringList noRoom = linesStarting(kNoRoom);
    ASSERT_EQ(noRoom.size(), 1) << "one shortage, said once";
    const QRegularExpressionMatch numbers =
        QRegularExpression(QStringLiteral("^(\\d+) 字节，可用 (\\d+) 字节$")).match(noRoom[0].mid(kNoRoom.size()));
    ASSERT_TRUE(numbers.hasMatch()) << noRoom[0].toStdString();
    const unsigned long long needed = numbers.captured(1).toULongLong(), free = numbers.captured(2).toULongLong();
    const uint64_t grown = CameraFrameLayout::nv12(kCanvas.width(), kCanvas.height(), true).payloadBytes();
    const uint64_t before = CameraFrameLayout::nv12(kCanvas.width(), kCanvas.height(), false).payloadBytes();
    EXPECT_GE(needed, grown - before);
    EXPECT_LT(free, needed);
    EXPECT_EQ(toldCauses(), std::vector<Cause>{Cause::NoRoom});
    EXPECT_TRUE(linesStarting(kBack).isEmpty());

    ASSERT_NO_FATAL_FAILURE(giveSpaceBack());
    ASSERT_TRUE(waitUntil([&] { return !linesStarting(kBack).isEmpty(); }));
    ASSERT_TRUE(waitForDraftPictures(3));
    EXPECT_EQ(linesStarting(kBack).size(), 1);
    EXPECT_EQ(toldCauses(), (std::vector<Cause>{Cause::NoRoom, Cause::None}));
    EXPECT_EQ(linesStarting(kNoRoom).size(), 1);
}

// Other programs take and give back part of /dev/shm while it stays too full for the grown
// frame: the bytes free that each failed publication finds move, and it is still one
// shortage, said once, until a publication goes through.
TEST_F(CanvasComposerFullSharedMemoryInNamespace, AShortageWhoseFreeBytesMoveIsStillSaidOnce)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    ASSERT_NO_FATAL_FAILURE(growIntoAFullSharedMemory());
    ASSERT_TRUE(waitForDraftPictures(3));
    // Less than the plane needs (three pages), so every cycle goes on failing.
    for (const unsigned long long left : {2 * 4096ull, 4096ull, 0ull}) {
        SCOPED_TRACE(left);
        ASSERT_TRUE(shared_memory_namespace::leave(left));
        ASSERT_TRUE(waitForDraftPictures(3));
    }
    EXPECT_EQ(linesStarting(kNoRoom).size(), 1) << statusTexts().join('\n').toStdString();
    EXPECT_EQ(toldCauses(), std::vector<Cause>{Cause::NoRoom});

    ASSERT_NO_FATAL_FAILURE(giveSpaceBack());
    ASSERT_TRUE(waitUntil([&] { return !linesStarting(kBack).isEmpty(); }));
    EXPECT_EQ(linesStarting(kNoRoom).size(), 1);
}

// A shortage, then a frame lock that another program holds past the publisher's wait, then
// the shortage again: what the composer tells the editor follows the last failure, and each
// change of cause is said in the log, until a publication goes through.
TEST_F(CanvasComposerFullSharedMemoryInNamespace, TheFailureToldIsTheLastOnesCause)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &name));
    IpcNamedMutex frameMutex;
    ASSERT_NO_FATAL_FAILURE(growIntoAFullSharedMemory());
    ASSERT_TRUE(frameMutex.open(name, nullptr));
    const QString lockLine = QStringLiteral("画布摄像头发布失败，正在重试 · 等待共享帧锁超时");

    ASSERT_EQ(frameMutex.wait(1000), IpcWaitResult::Acquired);
    ASSERT_TRUE(waitUntil([&] { return statusTexts().contains(lockLine); }));
    ASSERT_TRUE(waitForDraftPictures(3));
    EXPECT_EQ(toldCauses(), (std::vector<Cause>{Cause::NoRoom, Cause::LockTimedOut}));

    frameMutex.release();
    ASSERT_TRUE(waitUntil([&] { return linesStarting(kNoRoom).size() >= 2; }));
    ASSERT_TRUE(waitForDraftPictures(3));
    EXPECT_EQ(toldCauses(), (std::vector<Cause>{Cause::NoRoom, Cause::LockTimedOut, Cause::NoRoom}));
    EXPECT_EQ(linesStarting(kNoRoom).size(), 2);
    EXPECT_EQ(statusTexts().count(lockLine), 1);

    ASSERT_NO_FATAL_FAILURE(giveSpaceBack());
    ASSERT_TRUE(waitUntil([&] { return !linesStarting(kBack).isEmpty(); }));
    ASSERT_TRUE(waitForDraftPictures(3));
    EXPECT_EQ(toldCauses(), (std::vector<Cause>{Cause::NoRoom, Cause::LockTimedOut, Cause::NoRoom, Cause::None}));
}

// The output starts on a full /dev/shm, so no frame of it ever goes through, and a camera
// open all along reads in the frame header what it lacked. The output stops while the
// composer runs on for the draft preview: the first cycle after the stop takes that word
// back, and the camera no longer puts its black picture down to a want of room, neither
// while /dev/shm stays full nor once space is back.
TEST_F(CanvasComposerFullSharedMemoryInNamespace, StoppingAnOutputThatNeverFoundRoomTakesItsShortageWordBack)
{
    constexpr int64_t t0 = SteppedComposerClock::kStartNs;
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::cyan), 60);
    SharedImageMemory camera(4);
    ASSERT_TRUE(camera.Open());
    Consumer consumer(kRunning, kCanvas, kNv12);
    start(std::make_shared<SteppedComposerClock>());
    ASSERT_EQ(clock->boundsOnceAsked(1), std::vector<int64_t>{-1}) << "idle until the output starts";
    ASSERT_TRUE(shared_memory_namespace::fill());

    const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
    composer->configure(std::nullopt, layout);
    // The output has tried to publish once it waits for a tick.
    ASSERT_EQ(clock->deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + FrameTimer::kSixtyHzPeriodNs}));
    ASSERT_NE(camera.PublisherShortfall(), 0u) << statusTexts().join('\n').toStdString();

    composer->configure(layout, std::nullopt);
    clock->allow(1);
    // The next cycle has seen the stop once it waits for something to change in the draft.
    ASSERT_EQ(clock->boundsOnceAsked(2), (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(camera.PublisherShortfall(), 0u) << "the word outlived the output, /dev/shm full";
    shared_memory_namespace::release();
    EXPECT_EQ(camera.PublisherShortfall(), 0u) << "the word outlived the output, space back";
    EXPECT_EQ(consumer.read().result, SharedImageMemory::kNoFrame);
}

TEST_F(CanvasComposerTest, OneDraftNotificationIsQueuedAtATime)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::yellow), 60);
    start();
    int notifications = 0;
    QObject::connect(composer.get(), &CanvasComposer::draftFrameReady, [&] { ++notifications; });
    // The GUI thread stays busy (no events run) while the draft changes several times.
    for (int x : {500, 400, 300, 200}) {
        composer->configure(layoutOf(kCanvas, {channelLayer(0, x)}), std::nullopt);
        ASSERT_TRUE(waitForDraft([x](const CanvasSnapshot& s) { return s.layout && s.layout->layers[0].x == x; }));
    }
    EXPECT_TRUE(composer->snapshot().frame);
    EXPECT_TRUE(pumpUntil([&] { return notifications >= 1; }));
    EXPECT_FALSE(pumpUntil([&] { return notifications > 1; }, 200));
    EXPECT_EQ(notifications, 1);

    composer->configure(layoutOf(kCanvas, {channelLayer(0, 600)}), std::nullopt);
    EXPECT_TRUE(pumpUntil([&] { return notifications == 2; }));
    EXPECT_EQ(composer->snapshot().layout->layers[0].x, 600);

    composer->configure(std::nullopt, std::nullopt);
    EXPECT_FALSE(composer->snapshot().layout);
}

TEST_F(CanvasComposerTest, DraftEqualToTheOutputShowsTheOutputPicture)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::cyan), 60);
    Consumer consumer(kRunning, kCanvas, kRgb32);
    start();
    const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
    composer->configure(layout, layout);
    ASSERT_TRUE(isFresh(consumer.waitFor(isFresh)));
    ASSERT_TRUE(waitForDraft([](const CanvasSnapshot& s) { return s.frame != nullptr; }));
    const CanvasSnapshot first = composer->snapshot();
    // Further cycles with nothing new keep the very same picture.
    consumer.waitFor([](const Frame&) { return false; }, 100);
    EXPECT_EQ(composer->snapshot().frame, first.frame);
}

// The numbers the composer's pacing is written against, written out here so that a
// changed constant in the composer shows.
constexpr int64_t kSixtieth = 16'666'666;
constexpr int64_t kRescanNs = 100'000'000;

// With an output but nobody running the camera at its size, the thread waits at most
// 100 ms at a time and reads the consumer table again after each such wait: a consumer
// that starts running is served after the next one, with nothing else waking the thread.
TEST_F(CanvasComposerTest, WithoutAMatchingConsumerTheTableIsReadAgainEveryHundredMilliseconds)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    start(std::make_shared<SteppedComposerClock>());
    // Without any layout the thread idles in a wait that only a change ends.
    ASSERT_EQ(clock->boundsOnceAsked(1), (std::vector<int64_t>{-1}));
    composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
    EXPECT_EQ(clock->boundsOnceAsked(2), (std::vector<int64_t>{-1, kRescanNs}));
    clock->allow(2);
    EXPECT_EQ(clock->boundsOnceAsked(4), (std::vector<int64_t>{-1, kRescanNs, kRescanNs, kRescanNs}));
    EXPECT_EQ(clock->outputRenders, 0) << "no output is rendered for nobody";

    Consumer consumer(kRunning, kCanvas, kNv12);
    clock->allow(1);
    EXPECT_TRUE(isFresh(consumer.waitFor(isFresh)));
    EXPECT_GE(clock->outputRenders, 1);
}

// A clean-up of the user's shared memory (the login manager's at logout, a script) also
// removes the consumer table and its mutex. The launcher went on reading the orphan table,
// never saw a capture program opened afterwards and published nothing for it; its next
// scan reads the table under the name.
TEST_F(CanvasComposerTest, ACaptureProgramOpenedAfterACleanUpOfSharedMemoryIsServed)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    start(std::make_shared<SteppedComposerClock>());
    ASSERT_EQ(clock->boundsOnceAsked(1), (std::vector<int64_t>{-1}));
    composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
    // The table was read, with nobody in it, before each of the bounded waits.
    ASSERT_EQ(clock->boundsOnceAsked(2), (std::vector<int64_t>{-1, kRescanNs}));
    clock->allow(1);
    ASSERT_EQ(clock->boundsOnceAsked(3), (std::vector<int64_t>{-1, kRescanNs, kRescanNs}));

    ipc_remove_namespace_objects();
    Consumer opened(kRunning, kCanvas, kNv12);
    clock->allow(1);
    const Frame f = opened.waitFor(isFresh, 3000);
    EXPECT_TRUE(isFresh(f)) << "the launcher reads a table nobody else sees";
    EXPECT_NEAR(lumaAtCentre(f), 41, 3);
}

// While the output is live the thread paces by its 60 Hz timer, and a draft equal to the
// output is not rendered a second time: it shows the output's picture.
TEST_F(CanvasComposerTest, DraftEqualToTheOutputIsRenderedOnlyAsTheOutput)
{
    constexpr int64_t t0 = SteppedComposerClock::kStartNs;
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::cyan), 60);
    Consumer consumer(kRunning, kCanvas, kRgb32);
    start(std::make_shared<SteppedComposerClock>());
    const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
    composer->configure(layout, layout);
    clock->allow(3);
    EXPECT_EQ(clock->deadlinesOnceAsked(4),
              (std::vector<int64_t>{t0 + kSixtieth, t0 + 2 * kSixtieth, t0 + 3 * kSixtieth, t0 + 4 * kSixtieth}));
    EXPECT_EQ(clock->outputRenders, 5) << "the first cycle is due at once, each after it a period later";
    EXPECT_EQ(clock->draftRenders, 0) << "the draft equal to the output takes the output's picture";
    EXPECT_TRUE(composer->snapshot().frame);

    // A draft that differs from the output is rendered on its own.
    composer->configure(layoutOf(kCanvas, {channelLayer(0, 300)}), layout);
    clock->allow(1);
    clock->deadlinesOnceAsked(5);
    EXPECT_EQ(clock->draftRenders, 1);
}

// A 60 Hz source whose pictures reach the channel around the tick: while the channel keeps
// bringing new pictures to the output's renders, a tick that finds none waits up to half a
// period for one, looking every millisecond, and shows it instead of losing it to the next
// picture; the timer keeps its phase. A paused source is waited for twice more, then not.
TEST_F(CanvasComposerTest, AStreamingChannelsLatePictureIsWaitedForAndShown)
{
    constexpr int64_t t0 = SteppedComposerClock::kStartNs;
    constexpr int64_t ms = 1'000'000;
    constexpr int64_t halfPeriod = kSixtieth / 2;
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    Consumer consumer(kRunning, kCanvas, kNv12);
    start(std::make_shared<SteppedComposerClock>());
    composer->configure(std::nullopt, layoutOf(kCanvas, {channelLayer(0)}));
    ASSERT_EQ(clock->deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + kSixtieth}));
    for (int n = 1; n <= 3; ++n) {  // a new picture before each of three ticks
        engines[0]->acceptFrame(solidFrame(64, 48, n % 2 ? Qt::darkBlue : Qt::blue), 60);
        clock->allow(1);
        ASSERT_EQ(clock->deadlinesOnceAsked(size_t(1 + n)).back(), t0 + (n + 1) * kSixtieth);
    }
    // The next picture is late: the tick looks again a millisecond later, finds it and shows it.
    clock->allow(1);
    ASSERT_EQ(clock->deadlinesOnceAsked(5).back(), t0 + 4 * kSixtieth + ms);
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::red), 60);
    clock->allow(1);
    EXPECT_EQ(clock->deadlinesOnceAsked(6).back(), t0 + 5 * kSixtieth) << "the timer keeps its phase";
    const Frame late =
        consumer.waitFor([](const Frame& f) { return isFresh(f) && std::abs(lumaAtCentre(f) - 81) <= 3; });
    EXPECT_NEAR(lumaAtCentre(late), 81, 3) << "the late red picture was shown";

    // The source pauses: two ticks wait half a period each, then the ticks stop waiting.
    std::vector<int64_t> expected = clock->deadlinesOnceAsked(6);
    for (int tick = 5; tick <= 6; ++tick) {
        for (int64_t at = ms; at < halfPeriod; at += ms) expected.push_back(t0 + tick * kSixtieth + at);
        expected.push_back(t0 + tick * kSixtieth + halfPeriod);
        expected.push_back(t0 + (tick + 1) * kSixtieth);
    }
    expected.push_back(t0 + 8 * kSixtieth);
    clock->allow(int(expected.size()) - 6);
    EXPECT_EQ(clock->deadlinesOnceAsked(expected.size()), expected);
}

// The output stops while one of its cycles is under way: the cycle has taken its copy of
// the output and waits a moment for a late channel picture, then finds a new one. The
// camera is black as soon as the stop returns, and that cycle publishes nothing after the
// clear (a capture program would otherwise show the stopped canvas again).
TEST_F(CanvasComposerTest, ACycleUnderWayWhenTheOutputStopsPublishesNothingAfterTheClear)
{
    constexpr int64_t t0 = SteppedComposerClock::kStartNs;
    constexpr int64_t ms = 1'000'000;
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::blue), 60);
    Consumer consumer(kRunning, kCanvas, kNv12);
    start(std::make_shared<SteppedComposerClock>());
    const CanvasLayout layout = layoutOf(kCanvas, {channelLayer(0)});
    composer->configure(std::nullopt, layout);
    ASSERT_EQ(clock->deadlinesOnceAsked(1), (std::vector<int64_t>{t0 + kSixtieth}));
    for (int n = 1; n <= 3; ++n) {  // a streaming channel: a new picture before each tick
        engines[0]->acceptFrame(solidFrame(64, 48, n % 2 ? Qt::darkBlue : Qt::blue), 60);
        clock->allow(1);
        ASSERT_EQ(clock->deadlinesOnceAsked(size_t(1 + n)).back(), t0 + (n + 1) * kSixtieth);
    }
    // The fifth cycle finds no new picture and is held looking for one a millisecond later.
    clock->allow(1);
    ASSERT_EQ(clock->deadlinesOnceAsked(5).back(), t0 + 4 * kSixtieth + ms);
    SharedFramePeek frame;
    ASSERT_TRUE(isFresh(consumer.read()));
    const int rendersBefore = clock->outputRenders;

    composer->configure(layout, std::nullopt);  // stopped; the draft preview stays
    EXPECT_TRUE(frame.cleared()) << "the camera is black once the stop returns";
    const uint64_t clearedSequence = frame.sequence();

    // The held cycle finds a new picture, so it renders and would publish rather than beat.
    engines[0]->acceptFrame(solidFrame(64, 48, Qt::red), 60);
    clock->allow(1);
    ASSERT_EQ(clock->deadlinesOnceAsked(6).back(), t0 + 5 * kSixtieth);
    EXPECT_EQ(clock->outputRenders, rendersBefore + 1) << "the held cycle rendered the stopped output";
    EXPECT_TRUE(frame.cleared());
    EXPECT_EQ(frame.sequence(), clearedSequence) << "nothing was published or cleared again after the clear";
    EXPECT_EQ(consumer.read().result, SharedImageMemory::kNoFrame);
}

TEST_F(CanvasComposerTest, LargestSourceSizeTable)
{
    start();
    auto rotated = [](CanvasLayer layer, int rotation) {
        layer.rotation = rotation;
        return layer;
    };
    auto hidden = [](CanvasLayer layer) {
        layer.visible = false;
        return layer;
    };
    auto transparent = [](CanvasLayer layer) {
        layer.opacity = 0;
        return layer;
    };
    struct Case {
        const char* name;
        std::vector<QSize> frames;  // per channel
        std::vector<CanvasLayer> layers;
        QSize largest;
    } cases[] = {
        {"larger area wins, first keeps a tie",
         {{1280, 720}, {720, 1280}},
         {channelLayer(0), channelLayer(1)},
         {1280, 720}},
        {"a quarter turn swaps the sides", {{1920, 1080}}, {rotated(channelLayer(0), 90)}, {1080, 1920}},
        {"a half turn does not", {{1920, 1080}}, {rotated(channelLayer(0), 180)}, {1920, 1080}},
        {"tiny pictures are not sources", {{3, 3}}, {channelLayer(0)}, {-1, -1}},
        {"no picture", {{0, 0}}, {channelLayer(0)}, {-1, -1}},
        {"hidden and transparent layers do not count",
         {{640, 360}, {1920, 1080}, {1920, 1080}},
         {channelLayer(0), hidden(channelLayer(1)), transparent(channelLayer(2))},
         {640, 360}},
        {"a damaged channel number is skipped", {{640, 360}}, {channelLayer(9), channelLayer(0)}, {640, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; ++i) {
            const QSize size = i < int(c.frames.size()) ? c.frames[size_t(i)] : QSize();
            if (size.isEmpty())
                engines[i]->disconnectFrame();
            else
                engines[i]->acceptFrame(solidFrame(size.width(), size.height(), Qt::gray), 60);
        }
        EXPECT_EQ(composer->largestSourceSize(layoutOf(kCanvas, c.layers)), c.largest);
    }
}

TEST_F(CanvasComposerTest, ClipLayersReportPositionDurationAndOneErrorEach)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    QTemporaryDir dir;
    ClipFileOptions options;
    options.fps = 20;
    const QString file = dir.filePath("clip.mp4");
    ASSERT_TRUE(writeClipFile(file, options).isEmpty());
    auto playing = std::make_shared<CanvasMedia>();
    playing->file = file;
    auto missing = std::make_shared<CanvasMedia>();
    missing->file = dir.filePath("gone.mp4");
    start();
    composer->configure(layoutOf(kCanvas, {canvas_layers::clip(1, playing), canvas_layers::clip(2, missing)}),
                        std::nullopt);
    ASSERT_TRUE(waitForDraft([](const CanvasSnapshot& s) {
        return s.clipDurations.value(1) == 500 && s.clipPositions.value(1) > 0 && s.clipErrors.contains(2);
    }));
    const CanvasSnapshot s = composer->snapshot();
    const QString error = QStringLiteral("无法打开 MP4 / MOV 背景视频：") + missing->file;
    EXPECT_EQ(s.clipErrors.value(2), error);
    EXPECT_FALSE(s.clipErrors.contains(1));
    EXPECT_EQ(s.clipMedia.value(1), playing);
    EXPECT_EQ(s.clipDurations.value(2), 0);
    EXPECT_TRUE(s.frame);
    // The looping clip keeps the composer cycling; its neighbour's error is told once.
    ASSERT_TRUE(waitForDraft([&](const CanvasSnapshot& now) {
        return now.clipPositions.value(1) < s.clipPositions.value(1);  // looped
    }));
    EXPECT_EQ(statusTexts().count(error), 1);

    // Removing the layers retires both clips; the snapshot no longer lists them.
    composer->configure(layoutOf(kCanvas, {channelLayer(0)}), std::nullopt);
    ASSERT_TRUE(waitForDraft([](const CanvasSnapshot& now) { return now.clipMedia.isEmpty(); }));
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
