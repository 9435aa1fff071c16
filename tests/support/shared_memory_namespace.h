#pragma once
// Runs tests of this binary again inside a mount namespace of their own whose /dev/shm is
// a private tmpfs of 64 MiB (what a container gives by default), so that a test can fill
// it without touching the machine's. Everything made in it goes with the namespace.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shared_memory_namespace {

constexpr char kMarker[] = "CORVANE_TEST_SHARED_MEMORY_NAMESPACE";
constexpr char kFillPath[] = "/dev/shm/corvane-test-fill";

inline bool inside()
{
    return std::getenv(kMarker) != nullptr;
}

// The exit status of the tests matching `filter` run in the namespace, or -1 when no
// namespace can be made here.
inline int run(const std::string& filter)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return -1;
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    const std::string command =
        std::string("unshare -rm sh -c 'mount -t tmpfs -o size=64m tmpfs /dev/shm || exit 77; ") + kMarker +
        "=1 exec \"" + std::string(self, size_t(length)) + "\" --gtest_filter=" + filter + "'";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

// Bytes still free in /dev/shm.
inline unsigned long long freeBytes()
{
    struct statvfs fs {};
    if (::statvfs("/dev/shm", &fs) != 0) return 0;
    return (unsigned long long)fs.f_bavail * fs.f_bsize;
}

// Takes every free byte of /dev/shm but `leave` with a file of its own; true when just
// that much is left. Only inside the namespace.
inline bool fill(unsigned long long leave = 0)
{
    if (!inside()) return false;
    const unsigned long long available = freeBytes();
    if (available < leave) return false;
    const int fd = ::open(kFillPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = available == leave || ::fallocate(fd, 0, 0, off_t(available - leave)) == 0;
    ::close(fd);
    return ok && freeBytes() == leave;
}

// Gives the space back.
inline void release()
{
    if (inside()) ::unlink(kFillPath);
}

}  // namespace shared_memory_namespace
