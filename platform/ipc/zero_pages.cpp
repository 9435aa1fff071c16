#include "platform/ipc/zero_pages.h"

#include <atomic>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Large enough for every view the transport maps (a frame view is a little over 96 MiB),
// and addressable by a 32-bit program's file offsets; a larger view gets private pages.
constexpr size_t kFileBytes = size_t(1) << 30;

// Written once, before the bus error handler can read them.
std::atomic<int> g_file{-1};
std::atomic<IpcPageMapper> g_mapper{nullptr};

void* mapPages(void* address, size_t length, int protection, int flags, int fd)
{
    const IpcPageMapper mapper = g_mapper.load();
    return mapper ? mapper(address, length, protection, flags, fd, 0)
                  : ::mmap(address, length, protection, flags, fd, 0);
}

}  // namespace

bool ipc_zero_pages_prepare()
{
    if (g_file.load() >= 0) return true;
    const int fd = ::memfd_create("corvane-zero-pages", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (::ftruncate(fd, off_t(kFileBytes)) != 0) {
        ::close(fd);
        return false;
    }
    int none = -1;
    if (!g_file.compare_exchange_strong(none, fd)) ::close(fd);
    return true;
}

bool ipc_zero_pages_map(void* address, size_t length, bool again)
{
    const int fd = g_file.load();
    if (!again && fd >= 0 && length <= kFileBytes) {
        // Every view replaced maps the same pages: what an earlier failed access wrote there
        // goes first, so that this one reads zeros. A view still on them meanwhile failed
        // already, and reads zeros too.
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(length));
        if (mapPages(address, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd) != MAP_FAILED) return true;
    }
    return mapPages(address, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
                    -1) != MAP_FAILED;
}

void ipc_zero_pages_release()
{
    const int fd = g_file.load();
    if (fd >= 0) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(kFileBytes));
}

void ipc_zero_pages_set_mapper(IpcPageMapper mapper)
{
    g_mapper.store(mapper);
}
