// The end-of-session signals inside the program: delivery through the event loop, the
// handlers put back afterwards, and a quit that cancels a modal dialog first.
#include "app/launcher_main.h"
#include "app/quit_signals.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace {

void markingHandler(int) {}

struct HandlerSnapshot {
    void (*term)(int);
    void (*interrupt)(int);
    void (*hangUp)(int);
};

HandlerSnapshot currentHandlers()
{
    struct sigaction a[3];
    ::sigaction(SIGTERM, nullptr, &a[0]);
    ::sigaction(SIGINT, nullptr, &a[1]);
    ::sigaction(SIGHUP, nullptr, &a[2]);
    return {a[0].sa_handler, a[1].sa_handler, a[2].sa_handler};
}

TEST(QuitSignals, TakesTheThreeSignalsAndPutsThePreviousHandlersBack)
{
    struct sigaction marking = {};
    marking.sa_handler = markingHandler;
    struct sigaction saved[3];
    ::sigaction(SIGTERM, &marking, &saved[0]);
    ::sigaction(SIGINT, &marking, &saved[1]);
    ::sigaction(SIGHUP, &marking, &saved[2]);
    {
        QuitSignals quit;
        ASSERT_TRUE(quit.active());
        const HandlerSnapshot during = currentHandlers();
        EXPECT_NE(during.term, markingHandler);
        EXPECT_NE(during.interrupt, markingHandler);
        EXPECT_NE(during.hangUp, markingHandler);
    }
    const HandlerSnapshot after = currentHandlers();
    EXPECT_EQ(after.term, markingHandler);
    EXPECT_EQ(after.interrupt, markingHandler);
    EXPECT_EQ(after.hangUp, markingHandler);
    ::sigaction(SIGTERM, &saved[0], nullptr);
    ::sigaction(SIGINT, &saved[1], nullptr);
    ::sigaction(SIGHUP, &saved[2], nullptr);
}

TEST(QuitSignals, SignalReachesTheEventLoopOnce)
{
    QuitSignals quit;
    QSignalSpy spy(&quit, &QuitSignals::requested);
    ASSERT_EQ(::raise(SIGHUP), 0);  // the handler runs before raise returns
    EXPECT_TRUE(spy.isEmpty());     // nothing happens inside the handler itself
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGHUP);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.size(), 1);
}

TEST(QuitForSignal, CancelsTheModalDialogThenClosesTheWindow)
{
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    window.show();
    QDialog dialog(&window);
    QTimer::singleShot(0, &window, [&window] { closeWindowForQuit(window); });
    // Only reached when the quit leaves the dialog open: ends the test instead of hanging.
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(42); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(window.isVisible());
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

}  // namespace
