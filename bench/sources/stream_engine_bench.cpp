// Test-pattern frame cost at 1280×720 (a frame every 16.7 ms leaves the budget; the aim
// is at most 2 ms on one core), the time from a frame entering an engine's slot on a
// producer thread to frameAvailable on the GUI thread, the pattern's rate over one second
// of a run (aim: 60, never above) and the time from stop to ended (aim: a test-pattern run
// within one period, a supervised run at once rather than at the end of its 100 ms wait).
#include "sources/stream_engine.h"
#include "sources/test_pattern.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "sources_bench";
    static char* argv[] = {name, nullptr};
    static bool offscreen =
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    (void)offscreen;
    static QGuiApplication app(argc, argv);
    return app;
}

void BM_TestPatternFrame(benchmark::State& state)
{
    application();
    int64_t frameNumber = 0;
    for (auto _ : state) {
        QImage image = test_pattern_image(0, frameNumber++);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TestPatternFrame)->Unit(benchmark::kMillisecond);

// One producer thread hands a frame to the slot each time it is asked; the GUI thread
// waits for the notification.
void BM_FrameToNotification(benchmark::State& state)
{
    application();
    StreamEngine engine(nullptr, 0);
    std::atomic<bool> notified{false};
    QObject::connect(&engine, &StreamEngine::frameAvailable, &engine, [&] { notified = true; });

    VideoFrame frame;
    frame.image = QImage(1280, 720, QImage::Format_RGBA8888);
    frame.layout.width = 1280;
    frame.layout.height = 720;

    std::mutex mutex;
    std::condition_variable ask;
    bool pending = false, quit = false;
    std::thread producer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            ask.wait(lock, [&] { return pending || quit; });
            if (quit) return;
            pending = false;
            lock.unlock();
            engine.acceptFrame(frame, 60);
            lock.lock();
        }
    });

    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (auto _ : state) {
        notified = false;
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        ask.notify_one();
        while (!notified) dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    ask.notify_one();
    producer.join();
}
BENCHMARK(BM_FrameToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime();

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the GUI event loop until `done` holds or ten seconds have passed.
bool pump_until(const std::function<bool()>& done)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 10000) return false;
        dispatcher->processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Stamps `ended` on the worker that emits it, so that event-loop delays do not count.
struct EndedStamp {
    std::atomic<int64_t> atNs{0};
    explicit EndedStamp(StreamEngine& engine)
    {
        QObject::connect(
            &engine, &StreamEngine::ended, &engine, [this] { atNs = steady_ns(); }, Qt::DirectConnection);
    }
};

bool start_run(StreamEngine& engine, StreamEngine::Mode mode)
{
    return engine.start(mode, QStringLiteral("Corvane"), QString(), QString(), PhoneDevice(),
                        VideoAcceleration::Automatic, QString(), LocalCameraConfig());
}

// Frames per second of the test pattern over one second of a run on the system clock,
// then stop to ended.
void BM_TestPatternRun(benchmark::State& state)
{
    application();
    double fps = 0, stopMs = 0;
    for (auto _ : state) {
        StreamEngine engine(nullptr, 0);
        EndedStamp ended(engine);
        if (!start_run(engine, StreamEngine::TestPattern)) {
            state.SkipWithError("start refused");
            return;
        }
        uint64_t first = 0, last = 0;
        pump_until([&] { return engine.frameInfo().hasPicture; });
        engine.latestVideoFrame(&first);
        const int64_t from = steady_ns();
        pump_until([&] { return steady_ns() - from >= 1'000'000'000; });
        engine.latestVideoFrame(&last);
        fps += double(last - first) * 1e9 / double(steady_ns() - from);
        const int64_t stoppedAt = steady_ns();
        engine.stop();
        pump_until([&] { return ended.atNs.load() != 0; });
        stopMs += double(ended.atNs.load() - stoppedAt) / 1e6;
    }
    state.counters["fps"] = fps / double(state.iterations());
    state.counters["stop_to_ended_ms"] = stopMs / double(state.iterations());
}
BENCHMARK(BM_TestPatternRun)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A receiver that starts and runs until stopped; it hands the run one picture.
class IdleSource : public ChannelSource {
public:
    explicit IdleSource(ChannelCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    bool start(QString&) override
    {
        VideoFrame frame;
        frame.image = QImage(64, 64, QImage::Format_RGBA8888);
        frame.layout.width = 64;
        frame.layout.height = 64;
        callbacks_.frame(frame, 30);
        return true;
    }
    bool finished() const override { return false; }

private:
    ChannelCallbacks callbacks_;
};

// Stop to ended of a run waiting in its supervising loop.
void BM_SupervisedStopToEnded(benchmark::State& state)
{
    application();
    double stopMs = 0;
    for (auto _ : state) {
        StreamEngine engine(nullptr, 0, [](const ChannelRun&, const ChannelCallbacks& callbacks) {
            return std::make_unique<IdleSource>(callbacks);
        });
        EndedStamp ended(engine);
        std::atomic<int> statuses{0};
        QObject::connect(
            &engine, &StreamEngine::statusChanged, &engine, [&] { ++statuses; }, Qt::DirectConnection);
        if (!start_run(engine, StreamEngine::AirPlay)) {
            state.SkipWithError("start refused");
            return;
        }
        pump_until([&] { return statuses.load() >= 2; });  // the size status: the loop is back in its wait
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t stoppedAt = steady_ns();
        engine.stop();
        pump_until([&] { return ended.atNs.load() != 0; });
        stopMs += double(ended.atNs.load() - stoppedAt) / 1e6;
    }
    state.counters["stop_to_ended_ms"] = stopMs / double(state.iterations());
}
BENCHMARK(BM_SupervisedStopToEnded)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
