#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (logout, a service stop, Ctrl+C in a terminal) turned into
// a request on the GUI thread, so that the program ends the way closing its window
// ends it: outputs stopped, layout saved, log written, lock released. The handler only
// writes one byte into a socket pair, which a notifier reads in the event loop.
//
// During that orderly quit a second SIGTERM or SIGINT ends the process at once with
// the exit code 128 + its number: the user asked twice, and the orderly end may be
// what hangs. A SIGHUP then changes nothing (a service manager sends one right behind
// its SIGTERM, a terminal that closes sends one too). A signal that was ignored when
// the program started (SIGHUP under nohup) is left ignored.
//
// One instance at a time (a signal handler has no object to reach but a static one).
// Construct it on the GUI thread; destruction puts the previous handlers back.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the socket pair or a handler could not be set up; the signals then
    // keep their previous handling.
    bool active() const { return notifier != nullptr; }

signals:
    // Once, with the number of the first signal taken.
    void requested(int signal);

private:
    void drain();

    int readEnd = -1;
    int writeEnd = -1;
    QSocketNotifier* notifier = nullptr;
    bool announced = false;
    struct sigaction previous[3] = {};
    bool installed[3] = {};
};
