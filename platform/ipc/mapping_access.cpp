#include "platform/ipc/mapping_access.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/ipc/shared_mapping.h"
#include "platform/ipc/zero_pages.h"

namespace {

// The innermost access of this thread. Initial-exec TLS: the camera library is loaded
// with dlopen, and a dynamic TLS block may be allocated lazily on first touch, which a
// signal handler must not do.
__thread IpcMappingAccess* t_innermost __attribute__((tls_model("initial-exec"))) = nullptr;
// The page this thread touches to learn how fault addresses are reported (below).
__thread const char* t_probe __attribute__((tls_model("initial-exec"))) = nullptr;

// What the process had for SIGBUS before us; written once, before our handler goes in.
// This, whether a one-shot handler among it has been used up, and the skew of fault
// addresses are the one process-wide state the guard needs: a signal disposition is per
// process.
struct sigaction g_previous {};
std::atomic<bool> g_previousSpent{false};
// How far the address a fault reports lies from the address that faulted: nothing on a
// kernel of the program's own width. An emulator that runs a 32-bit program on a 64-bit
// host (qemu-user) reports the host's address, a fixed distance off; a 64-byte record
// would then never be found at the address of its own fault.
std::atomic<uintptr_t> g_addressSkew{0};

// Calls the handler the process had before, as the system would have called it: with the
// signals of its mask blocked, SIGBUS itself too unless it asked for SA_NODEFER, and once
// only when it asked for SA_RESETHAND.
void callPrevious(const struct sigaction& previous, int signal, siginfo_t* info, void* context)
{
    sigset_t mask;
    if (context)
        mask = static_cast<ucontext_t*>(context)->uc_sigmask;  // the thread's mask where the signal came
    else
        ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigorset(&mask, &mask, &previous.sa_mask);
    if (previous.sa_flags & SA_NODEFER)
        sigdelset(&mask, signal);
    else
        sigaddset(&mask, signal);
    if (previous.sa_flags & SA_RESETHAND) g_previousSpent.store(true);
    sigset_t ours;
    ::sigprocmask(SIG_SETMASK, &mask, &ours);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
    ::sigprocmask(SIG_SETMASK, &ours, nullptr);
}

void forwardToPrevious(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = g_previous;
    const bool spent = g_previousSpent.load();
    const bool handler = !spent && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
    if (handler) {
        callPrevious(previous, signal, info, context);
        return;
    }
    // A signal that another program sent and the process ignores stays ignored.
    if (!spent && previous.sa_handler == SIG_IGN && info->si_code <= 0) return;
    // The default action (a fault cannot be ignored either): give the disposition back and
    // let it act. A fault happens again when the handler returns; a sent signal is sent
    // again, to be delivered once the handler is left.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

// One line on standard error, the program's diagnostic channel, for what the guard could
// not set up; each happens at most once, since the guard is set up once per process.
void reportOnce(const char* what, const char* why)
{
    char line[512];
    const int n = std::snprintf(line, sizeof line, "Corvane: the shared memory guard %s (%s).\n", what,
                                why ? why : "unknown reason");
    if (n > 0) (void)!::write(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

}  // namespace

// Async-signal-safe throughout: only the thread's own records, atomics, mmap, sigprocmask
// and sigaction.
struct IpcMappingAccessHandler {
    // The count of replaced views, read after every touch made so far by this thread: a
    // read-modify-write that changes nothing, since a load alone would let the touches
    // before it, writes above all, pass it. Either it comes after a replacement's first
    // count in the count's order and sees it, or that replacement, and so its view, comes
    // after every touch.
    static uint32_t replacementsAfterTouches(IpcFileMapping& mapping)
    {
        return mapping.replacements_.fetch_add(0, std::memory_order_seq_cst);
    }

    static void onBusError(int signal, siginfo_t* info, void* context)
    {
        const int savedErrno = errno;
        // Only a fault carries a meaningful address (si_code > 0); a sent SIGBUS does not.
        const bool fault = info && info->si_code > 0;
        const char* address =
            fault ? reinterpret_cast<const char*>(uintptr_t(info->si_addr) - g_addressSkew.load()) : nullptr;
        if (fault && t_probe) {
            // The guard's own look at how addresses are reported: the probe page is given
            // memory, and the touch goes on.
            g_addressSkew.store(uintptr_t(info->si_addr) - uintptr_t(t_probe));
            const char* page = t_probe;
            t_probe = nullptr;
            if (ipc_zero_pages_map(const_cast<char*>(page), size_t(::sysconf(_SC_PAGESIZE)), false)) {
                errno = savedErrno;
                return;
            }
        }
        IpcMappingAccess* hit = nullptr;
        for (IpcMappingAccess* a = t_innermost; address && a && !hit; a = a->outer_)
            if (address >= a->begin_ && address < a->end_) hit = a;
        if (hit) {
            IpcFileMapping& mapping = hit->mapping_;
            // Counted up before the view changes and again once it is marked detached, so
            // the count is odd meanwhile: an access on any thread that ran while the view
            // changed finds the count moved, or odd, when it asks whether it failed, and
            // one that begins later finds the view detached.
            mapping.replacements_.fetch_add(1);
            // A view that holds the guard's pages already and faults again: the system had
            // no page for them either.
            const bool again = mapping.detached_.load() != 0;
            const bool replaced =
                ipc_zero_pages_map(const_cast<char*>(hit->begin_), size_t(hit->end_ - hit->begin_), again);
            if (replaced) mapping.detached_.store(1);
            mapping.replacements_.fetch_add(1);
            if (replaced) {
                errno = savedErrno;
                return;  // the faulting instruction runs again, on a zero page
            }
        }
        errno = savedErrno;
        forwardToPrevious(signal, info, context);
    }

    // The handler stays the process's disposition for SIGBUS (and may be saved by a handler
    // installed later, to be chained to) for as long as the process lives, but the camera
    // library that holds it is unloaded by its host once no object of it lives: a later bus
    // error of the host's own would then jump into unmapped code. So the library that holds
    // the handler stays loaded from the moment the handler goes in. A handler in the
    // program itself needs nothing of that.
    static bool pinCode()
    {
        Dl_info self{};
        link_map* object = nullptr;
        if (!::dladdr1(reinterpret_cast<void*>(&IpcMappingAccessHandler::onBusError), &self,
                       reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) ||
            !object)
            return false;
        if (!object->l_name || !object->l_name[0]) return true;  // the program, which is never unloaded
        return ::dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }

    // Touches a page that has no memory behind it and keeps how far the reported address
    // lies from the page. Only with SIGBUS open on this thread: a fault while it is blocked
    // ends the process.
    static void measureAddressSkew()
    {
        sigset_t blocked;
        if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGBUS) == 1) return;
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const int fd = ::memfd_create("corvane-fault-probe", MFD_CLOEXEC);
        if (fd < 0) return;
        void* view = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);  // an empty file: any touch faults
        ::close(fd);
        if (view == MAP_FAILED) return;
        t_probe = static_cast<const char*>(view);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        (void)*static_cast<const volatile char*>(view);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_probe = nullptr;
        ::munmap(view, page);
    }

    static void install()
    {
        // Thread-safe and once per process. The previous disposition is read before ours
        // goes in, so a fault elsewhere never finds our handler without it.
        static const bool installed = [] {
            if (!ipc_zero_pages_prepare())
                reportOnce(
                    "has no memory file for replaced views; under strict overcommit a truncated object "
                    "may end the program",
                    std::strerror(errno));
            if (!pinCode())
                reportOnce("cannot keep its library loaded; a host that unloads it may crash later", ::dlerror());
            if (::sigaction(SIGBUS, nullptr, &g_previous) != 0) {
                reportOnce("cannot read the bus error handler; a truncated object may end the program",
                           std::strerror(errno));
                return false;
            }
            struct sigaction action {};
            action.sa_sigaction = &IpcMappingAccessHandler::onBusError;
            // On the alternate stack where the thread has one, as a host's own handler
            // may expect; other signals stay as the thread has them.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
            sigemptyset(&action.sa_mask);
            if (::sigaction(SIGBUS, &action, nullptr) != 0) {
                reportOnce("cannot set its bus error handler; a truncated object may end the program",
                           std::strerror(errno));
                return false;
            }
            measureAddressSkew();
            return true;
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
    // Counted before the view is looked at: a replacement from here on moves the count.
    replacements_ = mapping.replacements();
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
    return failed_ != 0 || (replacements_ & 1) != 0 ||
           IpcMappingAccessHandler::replacementsAfterTouches(mapping_) != replacements_;
}
