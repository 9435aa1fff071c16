#include "platform/process/process_info.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads the stat record of the process's main thread: the state letter and field 22
// (start time). The task path gives the kernel's own record also to a 32-bit program
// run by qemu-user, which rewrites /proc/<own pid>/stat with a start time of its own
// making. The command name (field 2) may hold spaces and parentheses, so parsing
// starts after its last ')'.
bool readStat(uint32_t pid, char* state, uint64_t* startTime)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", pid, pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ') return false;
    p += 2;
    *state = *p;
    // After the name: field 3 is the state, field 22 the start time.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p || errno != 0) return false;
    *startTime = v;
    return true;
}

}  // namespace

ProcessInfo process_query(uint32_t pid)
{
    ProcessInfo info;
    if (pid == 0 || pid > 0x7fffffffu) return info;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return info;
    // The process exists (EPERM only means it is someone else's).
    info.presence = ProcessPresence::Running;
    char state = 0;
    uint64_t start = 0;
    if (readStat(pid, &state, &start)) {
        info.haveStartTime = true;
        info.startTime = start;
        if (state == 'Z' || state == 'X') info.presence = ProcessPresence::Exited;
    }
    return info;
}

uint32_t process_current_id()
{
    return uint32_t(::getpid());
}

uint64_t process_current_start_time()
{
    // Cached with the process id it belongs to, so that a child forked without exec
    // does not report its parent's start time. Start ticks fit in 41 bits (centuries
    // of uptime) and process ids in 23 (the kernel's pid_max limit).
    static std::atomic<uint64_t> cached{0};
    const uint32_t pid = uint32_t(::getpid());
    const uint64_t entry = cached.load(std::memory_order_relaxed);
    if (entry != 0 && (entry & 0x7FFFFF) == pid) return entry >> 23;
    char state = 0;
    uint64_t start = 0;
    if (!readStat(pid, &state, &start)) return 0;
    cached.store((start << 23) | pid, std::memory_order_relaxed);
    return start;
}
