#include "platform/ipc/mapping_access.h"

#include <atomic>
#include <cerrno>
#include <signal.h>
#include <sys/mman.h>

#include "platform/ipc/shared_mapping.h"

namespace {

// The innermost access of this thread. Initial-exec TLS: the camera library is loaded
// with dlopen, and a dynamic TLS block may be allocated lazily on first touch, which a
// signal handler must not do.
__thread IpcMappingAccess* t_innermost __attribute__((tls_model("initial-exec"))) = nullptr;

// What the process had for SIGBUS before us; written once, before our handler goes in.
// This is the one process-wide state the guard needs: a signal disposition is per process.
struct sigaction g_previous {};

void forwardToPrevious(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = g_previous;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // A signal that another program sent and the process ignores stays ignored.
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return;
    // The default action (a fault cannot be ignored either): give the disposition back and
    // let it act. A fault happens again when the handler returns; a sent signal is sent
    // again, to be delivered once the handler is left.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

}  // namespace

// Async-signal-safe throughout: only the thread's own records, mmap and sigaction.
struct IpcMappingAccessHandler {
    static void onBusError(int signal, siginfo_t* info, void* context)
    {
        const int savedErrno = errno;
        // Only a fault carries a meaningful address (si_code > 0); a sent SIGBUS does not.
        const char* address = info && info->si_code > 0 ? static_cast<const char*>(info->si_addr) : nullptr;
        IpcMappingAccess* hit = nullptr;
        for (IpcMappingAccess* a = t_innermost; address && a; a = a->outer_) {
            if (address < a->begin_ || address >= a->end_) continue;
            a->failed_ = 1;  // the same mapping may be guarded by nested accesses
            if (!hit) hit = a;
        }
        if (hit && ::mmap(const_cast<char*>(hit->begin_), size_t(hit->end_ - hit->begin_), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            hit->mapping_.detached_ = 1;
            errno = savedErrno;
            return;  // the faulting instruction runs again, on a zero page
        }
        errno = savedErrno;
        forwardToPrevious(signal, info, context);
    }

    static void install()
    {
        // Thread-safe and once per process. The previous disposition is read before ours
        // goes in, so a fault elsewhere never finds our handler without it.
        static const bool installed = [] {
            if (::sigaction(SIGBUS, nullptr, &g_previous) != 0) return false;
            struct sigaction action {};
            action.sa_sigaction = &IpcMappingAccessHandler::onBusError;
            // On the alternate stack where the thread has one, as a host's own handler
            // may expect; other signals stay as the thread has them.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
            sigemptyset(&action.sa_mask);
            return ::sigaction(SIGBUS, &action, nullptr) == 0;
        }();
        (void)installed;
    }
};

IpcMappingAccess::IpcMappingAccess(IpcFileMapping& mapping)
    : mapping_(mapping),
      begin_(static_cast<const char*>(mapping.data())),
      end_(static_cast<const char*>(mapping.data()) + mapping.size()),
      outer_(t_innermost)
{
    IpcMappingAccessHandler::install();
    // A view left detached by an earlier access is put back first; one that cannot be
    // must not pass for the object.
    if (mapping.detached() && !mapping.restore()) failed_ = 1;
    t_innermost = this;
    // No touch of the mapping may move before the access begins...
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

IpcMappingAccess::~IpcMappingAccess()
{
    // ...or after it ends.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_innermost = outer_;
}

bool IpcMappingAccess::failed() const
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return failed_ != 0;
}
