#include "platform/ipc/shared_mapping.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/ipc/ipc_error.h"
#include "platform/ipc/zero_pages.h"

IpcFileMapping::~IpcFileMapping()
{
    close();
}

IpcFileMapping::IpcFileMapping(IpcFileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      detached_(other.detached_.exchange(0)),
      replacements_(other.replacements_.load())
{}

IpcFileMapping& IpcFileMapping::operator=(IpcFileMapping&& other) noexcept
{
    if (this != &other) {
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
        detached_ = other.detached_.exchange(0);
        replacements_ = other.replacements_.load();
    }
    return *this;
}

void IpcFileMapping::close()
{
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
    detached_ = 0;
}

namespace {

// Grows the object behind `fd` to at least `size` bytes and gives its first page memory.
// Growth only adds zero pages, and on tmpfs pages without memory: touching one when the
// file system is full raises a bus error. The records and headers of the transport all
// lie in the first page, so with that page backed a full file system fails here, where it
// can be reported, and never on a touch of a record (a payload page may still fault; its
// accesses are guarded).
bool holdsAtLeast(int fd, size_t size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (uint64_t(st.st_size) < size && ::ftruncate(fd, off_t(size)) != 0) return false;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    if (::fallocate(fd, 0, 0, off_t(size < page ? size : page)) == 0) return true;
    // A file system without the call gives pages as usual; only a real shortage fails.
    return errno == EOPNOTSUPP || errno == ENOSYS;
}

}  // namespace

bool IpcFileMapping::restore()
{
    if (!data_ || fd_ < 0 || !holdsAtLeast(fd_, size_)) return false;
    if (::mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0) != MAP_FAILED) {
        detached_.store(0, std::memory_order_release);
        // The replaced view's pages went with it; a file taken from the store is made anew.
        ipc_zero_pages_prepare();
        return true;
    }
    detached_.store(1, std::memory_order_release);
    // A failed fixed mapping may have left a hole, which would fault outside any handler's
    // reach: fill it with zero pages again.
    ipc_zero_pages_map(data_, size_, false);
    return false;
}

bool IpcFileMapping::removed() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool IpcFileMapping::shrunk() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < size_;
}

bool IpcFileMapping::open(IpcObjectKind kind, std::u16string_view name, size_t size, IpcOpenMode mode, uint32_t* error)
{
    uint32_t ignored = 0;
    if (!error) error = &ignored;
    close();
    const std::string posixName = ipc_posix_name(kind, name);
    if (posixName.empty() || size == 0) {
        *error = posixName.empty() ? kIpcErrorInvalidName : kIpcErrorInvalidParameter;
        return false;
    }
    const int flags = O_RDWR | O_CLOEXEC | (mode == IpcOpenMode::OpenOrCreate ? O_CREAT : 0);
    const int fd = ::shm_open(posixName.c_str(), flags, 0600);
    if (fd < 0) {
        *error = ipc_error_from_errno(errno);
        return false;
    }
    // Every open holds a shared claim on the object until it is closed (the system drops it
    // with the process, however that ends), so that whoever closes last can tell
    // (closeLast). One that is handing memory back meanwhile is waited for.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {}
    // A creator sizes the object; an opener that races the creator between shm_open
    // and ftruncate, or that finds a stale or truncated object, grows it to the same size
    // itself, so nobody maps past the end (which would fault on first touch). Growing
    // only ever adds zero pages.
    const bool ok = holdsAtLeast(fd, size);
    void* view = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    const int savedErrno = errno;
    if (!ok || view == MAP_FAILED) {
        ::close(fd);
        *error = ipc_error_from_errno(savedErrno);
        return false;
    }
    data_ = view;
    size_ = size;
    fd_ = fd;
    return true;
}

namespace {

uint64_t freeOf(const struct statvfs& fs)
{
    if (fs.f_blocks == 0) return UINT64_MAX;  // a file system that keeps no count of its blocks
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
}

// Whether `missing` more bytes fit in what the file system has free; a file system that
// cannot tell (UINT64_MAX) is taken to have room.
bool fits(uint64_t missing, uint64_t free)
{
    return free == UINT64_MAX || free >= missing;
}

}  // namespace

bool IpcFileMapping::reserve(uint64_t bytes, uint32_t* error, Shortfall* shortfall)
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;  // nothing to go by: the write's guard decides
    // Shrunk by another program: left to the guard of the write, which grows it back.
    if (uint64_t(st.st_size) < bytes) return true;
    // The pages of the last frame are there already: the call would cost as much as the copy.
    const uint64_t missing = missingBytes(st, bytes);
    if (missing == 0) return true;
    const uint64_t free = freeBytes();
    const auto fail = [&](uint32_t code) {
        if (error) *error = code;
        if (shortfall) *shortfall = Shortfall{missing, free};
        return false;
    };
    if (!fits(missing, free)) return fail(kIpcErrorNotEnoughMemory);
    if (::fallocate(fd_, 0, 0, off_t(bytes)) == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return true;
    return fail(ipc_error_from_errno(errno));
}

bool IpcFileMapping::roomFor(uint64_t bytes) const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;
    const uint64_t missing = missingBytes(st, bytes);
    return missing == 0 || fits(missing, freeBytes());
}

uint64_t IpcFileMapping::freeBytes() const
{
    struct statvfs fs {};
    return fd_ >= 0 && ::fstatvfs(fd_, &fs) == 0 ? freeOf(fs) : UINT64_MAX;
}

uint64_t ipc_free_bytes()
{
    struct statvfs fs {};
    // Where glibc's shm_open keeps every object.
    return ::statvfs("/dev/shm", &fs) == 0 ? freeOf(fs) : UINT64_MAX;
}

uint64_t IpcFileMapping::missingBytes(const struct stat& st, uint64_t bytes)
{
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t needed = (bytes + page - 1) / page * page;
    const uint64_t held = uint64_t(st.st_blocks) * 512;  // as du counts it
    return held >= needed ? 0 : needed - held;
}

bool IpcFileMapping::closeLast(const std::function<void()>& alone)
{
    if (fd_ < 0) {
        close();
        return false;
    }
    // The own shared claim goes for good before the look: of users leaving together, one
    // that finds another's claim still there leaves without taking its claim back, so the
    // last to look finds none. (Taking it back would let two of them each see the other's
    // claim, and neither hand the memory back.) An opener arriving meanwhile waits for the
    // exclusive claim.
    ::flock(fd_, LOCK_UN);
    const bool last = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (last) alone();
    close();
    return last;
}

bool IpcFileMapping::releaseRange(uint64_t offset, uint64_t length)
{
    return fd_ >= 0 && length > 0 &&
           ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0;
}

bool ipc_zero_range(IpcObjectKind kind, std::u16string_view name, uint64_t offset, uint64_t length)
{
    if (length == 0) return true;
    const std::string posixName = ipc_posix_name(kind, name);
    if (posixName.empty()) return false;
    const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    // A punched hole reads as zeros in every mapping of the object; partial pages at either
    // end are zeroed in place.
    const bool ok = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0;
    ::close(fd);
    return ok;
}

bool ipc_remove(IpcObjectKind kind, std::u16string_view name)
{
    const std::string posixName = ipc_posix_name(kind, name);
    return !posixName.empty() && ::shm_unlink(posixName.c_str()) == 0;
}
