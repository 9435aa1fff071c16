// The end-of-session signals inside the program: delivery through the event loop, the
// handlers put back afterwards, a signal ignored at start left ignored, what a second
// signal does, and a quit that cancels a modal dialog first.
#include "app/launcher_main.h"
#include "app/quit_signals.h"
#include "tests/support/case_name.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <vector>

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

// Starts with `number` ignored, as nohup leaves SIGHUP and a shell's background job
// SIGINT, and puts the old handling back at the end.
class IgnoredAtStart {
public:
    explicit IgnoredAtStart(int number) : number_(number)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(number_, &ignore, &saved_);
    }
    ~IgnoredAtStart() { ::sigaction(number_, &saved_, nullptr); }
    IgnoredAtStart(const IgnoredAtStart&) = delete;
    IgnoredAtStart& operator=(const IgnoredAtStart&) = delete;

private:
    int number_;
    struct sigaction saved_ = {};
};

void (*handlerOf(int number))(int)
{
    struct sigaction current = {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

struct IgnoredCase {
    const char* name;
    int ignored;
    int taken;  // one of the others, which is still taken
};

class QuitSignalsIgnored : public testing::TestWithParam<IgnoredCase> {};

TEST_P(QuitSignalsIgnored, LeavesItIgnoredAndTakesTheOthers)
{
    const IgnoredAtStart ignored(GetParam().ignored);
    QuitSignals quit;
    ASSERT_TRUE(quit.active());
    EXPECT_EQ(handlerOf(GetParam().ignored), SIG_IGN);
    EXPECT_NE(handlerOf(GetParam().taken), SIG_IGN);
    EXPECT_NE(handlerOf(GetParam().taken), SIG_DFL);
    QSignalSpy spy(&quit, &QuitSignals::requested);
    ASSERT_EQ(::raise(GetParam().ignored), 0);
    // A handler would have written its byte before raise returned: one pass reads it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(spy.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Start, QuitSignalsIgnored,
                         testing::Values(IgnoredCase{"SIGHUP under nohup", SIGHUP, SIGTERM},
                                         IgnoredCase{"SIGINT in a background job", SIGINT, SIGHUP}),
                         CaseName());

// Signals taken one after the other, each handled before the next is sent. The
// process either ends at once with `exitCode`, or (`exitCode` 0) carries on with one
// request for the first signal.
struct SequenceCase {
    const char* name;
    std::vector<int> numbers;
    int exitCode;
};

class QuitSignalsSequence : public testing::TestWithParam<SequenceCase> {};

// Sends the signals to this process and ends it: 0 when it carried on with one request
// for the first signal, 1 when it carried on otherwise.
[[noreturn]] void takeAndEnd(const std::vector<int>& numbers)
{
    QuitSignals quit;
    QSignalSpy spy(&quit, &QuitSignals::requested);
    for (int number : numbers) ::raise(number);  // each handler has run when raise returns
    // The byte is in the socket already: one pass of the event loop reads it.
    QCoreApplication::processEvents();
    const bool once = spy.size() == 1 && spy.at(0).at(0).toInt() == numbers.front();
    ::_exit(quit.active() && once ? 0 : 1);
}

TEST_P(QuitSignalsSequence, EndsAtOnceOnlyOnARepeatedInterrupt)
{
    EXPECT_EXIT(takeAndEnd(GetParam().numbers), testing::ExitedWithCode(GetParam().exitCode), "");
}

INSTANTIATE_TEST_SUITE_P(
    Second, QuitSignalsSequence,
    testing::Values(SequenceCase{"SIGTERM then SIGINT ends at once", {SIGTERM, SIGINT}, 128 + SIGINT},
                    SequenceCase{"SIGINT twice ends at once", {SIGINT, SIGINT}, 128 + SIGINT},
                    SequenceCase{"SIGTERM twice ends at once", {SIGTERM, SIGTERM}, 128 + SIGTERM},
                    SequenceCase{
                        "SIGHUP SIGINT SIGTERM ends at the second interrupt", {SIGHUP, SIGINT, SIGTERM}, 128 + SIGTERM},
                    SequenceCase{"SIGTERM then SIGHUP carries on", {SIGTERM, SIGHUP}, 0},
                    SequenceCase{"SIGHUP then SIGTERM carries on", {SIGHUP, SIGTERM}, 0},
                    SequenceCase{"SIGHUP twice carries on", {SIGHUP, SIGHUP}, 0}),
    CaseName());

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
