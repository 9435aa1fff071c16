/*
 * Tests for runUiTask, which runs a task off the GUI thread and hands its result to a callback on
 * the GUI thread while the receiver object lives. The call returns a QFutureWatcher that the tests
 * hold in a QPointer, which turns null once the watcher is deleted after delivery. Shared promises
 * hold each task at a gate until the test releases it, and processUntil pumps events until the
 * expected state is reached.
 */
#include "platform/tasks/ui_task.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace {

// Waits for posted events until `done` holds; the tasks below finish as soon as the
// test releases them, so this never depends on timing.
template <class Predicate>
bool processUntil(Predicate done)
{
    for (int i = 0; i < 100000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // With no event loop running, processEvents leaves deleteLater requests pending, so
        // without this the watchers would never be deleted and their QPointers never turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The 100000 passes only bound a hang; the final check of the predicate decides the result.
    return done();
}

TEST(RunUiTask, DeliversTheResultOnceOnTheGuiThread)
{
    QObject receiver;
    std::vector<std::pair<std::vector<int>, QString>> delivered;
    QThread* callbackThread = nullptr;
    QThread* taskThread = nullptr;
    QPointer<QFutureWatcher<std::pair<std::vector<int>, QString>>> watcher = runUiTask(
        &receiver,
        [&taskThread] {
            taskThread = QThread::currentThread();
            return std::make_pair(std::vector<int>{}, QStringLiteral("no cameras"));
        },
        [&](std::pair<std::vector<int>, QString> result) {
            callbackThread = QThread::currentThread();
            EXPECT_FALSE(watcher.isNull());  // deletion is deferred past the callback
            delivered.push_back(std::move(result));
        });
    // Waiting until the watcher is also null shows that it is released once the result has been
    // delivered.
    ASSERT_TRUE(processUntil([&] { return !delivered.empty() && watcher.isNull(); }));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].first.empty());
    EXPECT_EQ(delivered[0].second, "no cameras");
    EXPECT_EQ(callbackThread, QCoreApplication::instance()->thread());
    EXPECT_NE(taskThread, callbackThread);
}

TEST(RunUiTask, ReceiverGoneBeforeTheResultMeansNoCallback)
{
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    bool called = false;
    {
        QObject receiver;
        runUiTask(
            &receiver,
            [gate = release->get_future().share(), finished] {
                gate.wait();
                finished->set_value();
                return 5;
            },
            [&called](int) { called = true; });
    }
    release->set_value();
    finished->get_future().wait();
    // Waiting for the pool makes sure the finished task's result has been posted before events are
    // pumped and `called` is checked.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(RunUiTask, AGuardKeepsOneRunOfAKindInFlight)
{
    QObject receiver;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    std::atomic<int> started{0};
    int delivered = 0;
    QPointer<QFutureWatcher<int>> inFlight;
    const auto request = [&] {
        // The QPointer stays set while the first watcher lives, so the second request returns here
        // and starts no task.
        if (inFlight) return;
        inFlight = runUiTask(
            &receiver,
            [gate, &started] {
                ++started;
                gate.wait();
                return 1;
            },
            [&delivered](int) { ++delivered; });
    };
    request();
    request();
    release->set_value();
    ASSERT_TRUE(processUntil([&] { return delivered == 1 && inFlight.isNull(); }));
    EXPECT_EQ(started.load(), 1);
}

}  // namespace
