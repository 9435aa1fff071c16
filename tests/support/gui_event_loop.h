#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <functional>

// The one GUI application of a test program, made on first use on the thread that
// runs the tests (it becomes the GUI thread). Later calls return the same object.
inline QGuiApplication& testGuiApplication()
{
    static int argc = 1;
    static char name[] = "corvane_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// Runs the GUI event loop until `done` holds; true when it does. `ms` only bounds a
// failing test, so it is generous: the condition, not the time, decides a pass.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > ms) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
