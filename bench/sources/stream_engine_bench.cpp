// Test-pattern frame cost at 1280×720 (a frame every 16.7 ms leaves the budget; the aim
// is at most 2 ms on one core) and the time from a frame entering an engine's slot on a
// producer thread to frameAvailable on the GUI thread.
#include "sources/stream_engine.h"
#include "sources/test_pattern.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QGuiApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "sources_bench";
    static char* argv[] = {name, nullptr};
    static bool offscreen = qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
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
            if (quit)
                return;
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
        while (!notified)
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    ask.notify_one();
    producer.join();
}
BENCHMARK(BM_FrameToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
