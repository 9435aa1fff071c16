#pragma once
// Fills and frees the private /dev/shm of the namespace that
// namespace_suite::privateSharedMemory() makes (64 MiB, what a container gives by default),
// so that a test can run out of it without touching the machine's. Everything made in it
// goes with the namespace.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tests/support/namespace_suite.h"

namespace shared_memory_namespace {

constexpr char kFillPath[] = "/dev/shm/corvane-test-fill";

// Only inside the namespace may a test fill /dev/shm: outside it is the machine's.
inline bool inside()
{
    return namespace_suite::current() == namespace_suite::privateSharedMemory().name;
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

// Leaves just `left` bytes free by growing or shrinking what fill() took, never freeing
// more than that on the way: /dev/shm stays as full as other programs keep it. Only inside
// the namespace, after fill().
inline bool leave(unsigned long long left)
{
    if (!inside()) return false;
    const int fd = ::open(kFillPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat file {};
    const unsigned long long available = freeBytes();
    bool ok = ::fstat(fd, &file) == 0;
    if (ok && available > left)
        ok = ::fallocate(fd, 0, file.st_size, off_t(available - left)) == 0;
    else if (ok && available < left)
        ok = (unsigned long long)file.st_size >= left - available &&
             ::ftruncate(fd, off_t(file.st_size - (left - available))) == 0;
    ::close(fd);
    return ok && freeBytes() == left;
}

// Gives the space back.
inline void release()
{
    if (inside()) ::unlink(kFillPath);
}

}  // namespace shared_memory_namespace
