#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

// Runs `task` on Qt's global thread pool and calls `callback` with its result on the
// thread of `context`. The watcher is a child of `context`: when the context goes
// first the callback never runs, while the task still runs to its end. Returns the
// watcher, which deletes itself once the callback has run.
template <class Task, class Callback>
QFutureWatcher<std::invoke_result_t<Task&>>* runUiTask(QObject* context, Task task, Callback callback)
{
    using Result = std::invoke_result_t<Task&>;
    auto* watcher = new QFutureWatcher<Result>(context);
    auto promise = std::make_shared<QPromise<Result>>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, callback = std::move(callback)]() mutable {
                         Result result = watcher->result();
                         watcher->deleteLater();
                         callback(std::move(result));
                     });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, task = std::move(task)]() mutable {
        promise->addResult(task());
        promise->finish();
    });
    return watcher;
}
