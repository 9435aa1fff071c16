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

// What the handler may touch: plain values, no allocation, no locks. Only one
// QuitSignals exists at a time, and only it sets these.
std::atomic<int> handlerWriteEnd{-1};
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onQuitSignal(int number)
{
    // Several threads may take signals at once; exactly one of them is the first.
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, number)) _exit(128 + number);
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
    firstSignal.store(0);
    handlerWriteEnd.store(writeEnd);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
        if (installed[i]) continue;
        // All three or none: a signal must never land where nothing reads it.
        for (int j = 0; j < i; ++j) ::sigaction(kSignals[j], &previous[j], nullptr);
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
    emit requested(firstSignal.load());
}
