#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// Marks, in the handler's state below, that a SIGTERM or SIGINT has come.
constexpr int kInterrupted = 0x100;
constexpr int kNumberMask = 0xff;

// What the handler may touch: plain values, no allocation, no locks. Only one
// QuitSignals exists at a time, and only it sets these. `seen` holds the number of the
// first signal (0 before any), plus kInterrupted once a SIGTERM or SIGINT has come.
std::atomic<int> handlerWriteEnd{-1};
std::atomic<int> seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onQuitSignal(int number)
{
    // A hang-up is no request of the user's: it comes from a closing terminal, or right
    // behind a service manager's SIGTERM. It may start the orderly quit, but only a
    // repeated interrupt cuts that short. Several threads may take signals at once, so
    // the state changes in one step.
    const int mark = number == SIGHUP ? 0 : kInterrupted;
    int before = seen.load();
    while (!seen.compare_exchange_weak(before, (before == 0 ? number : before) | mark)) {}
    if (mark != 0 && (before & kInterrupted) != 0) _exit(128 + number);
    if (before != 0) return;  // the orderly quit is under way already
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: a full socket already holds a byte that wakes the event loop. No
    // SIGPIPE either, should the reading end be gone already.
    [[maybe_unused]] const ssize_t sent = ::send(handlerWriteEnd.load(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
    readEnd = ends[0];
    writeEnd = ends[1];
    seen.store(0);
    handlerWriteEnd.store(writeEnd);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        // Whoever started the program ignoring a signal (nohup, a background job of a
        // shell) meant the program to outlive it: it stays ignored.
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
        if (installed[i]) continue;
        // All or none: a signal must never land where nothing reads it.
        for (int j = 0; j < i; ++j)
            if (installed[j]) ::sigaction(kSignals[j], &previous[j], nullptr);
        std::fill(std::begin(installed), std::end(installed), false);
        return;
    }

    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

QuitSignals::~QuitSignals()
{
    for (int i = 0; i < 3; ++i)
        if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    handlerWriteEnd.store(-1);
    delete notifier;
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
}

void QuitSignals::drain()
{
    unsigned char bytes[16];
    bool any = false;
    while (::read(readEnd, bytes, sizeof bytes) > 0) any = true;
    if (!any || announced) return;
    announced = true;
    emit requested(seen.load() & kNumberMask);
}
