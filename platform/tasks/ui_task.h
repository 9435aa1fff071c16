#pragma once

#include "platform/tasks/thread_handover.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs `task` on the process-wide thread pool and hands its result to `callback` on
// the receiver's (GUI) thread. Call on the GUI thread. The returned watcher is owned
// by the receiver; keep it in a QPointer to know whether a run is in flight, never
// delete it. When the receiver goes first, the task still finishes and its result is
// dropped: the callback never runs, so it may capture the receiver.
template <class Task, class Callback>
auto runUiTask(QObject* receiver, Task task, Callback callback) -> QFutureWatcher<std::invoke_result_t<Task>>*
{
    using Result = std::invoke_result_t<Task>;
    // The pool hands the job over, and the future its result back, under Qt's own locks.
    static const char toPool = 0, toCaller = 0;
    QPromise<Result> promise;
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, callback = std::move(callback)]() mutable {
                         threadTakeOver(&toCaller);
                         QFuture<Result> future = watcher->future();
                         if (future.resultCount() == 0) {
                             watcher->deleteLater();
                             return;
                         }
                         Result result = future.takeResult();
                         future = QFuture<Result>();
                         watcher->deleteLater();
                         callback(std::move(result));
                     });
    watcher->setFuture(promise.future());
    // The pool takes copyable jobs only, so the job shares the promise it alone uses.
    auto shared = std::make_shared<QPromise<Result>>(std::move(promise));
    std::function<void()> job = [shared, task = std::move(task)]() mutable {
        threadTakeOver(&toPool);
        shared->start();
        shared->addResult(task());
        threadHandOver(&toCaller);
        shared->finish();
    };
    threadHandOver(&toPool);
    QThreadPool::globalInstance()->start(std::move(job), 0);
    return watcher;
}
