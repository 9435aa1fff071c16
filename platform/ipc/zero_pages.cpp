#include "platform/ipc/zero_pages.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A memory file made ahead, for the one replacement that cannot make its own: a process
// out of descriptors. Written outside the bus error handler, taken inside it.
std::atomic<int> g_spare{-1};
std::atomic<IpcPageMapper> g_mapper{nullptr};

int newFile()
{
    return ::memfd_create("corvane-zero-pages", MFD_CLOEXEC);
}

void* mapPages(void* address, size_t length, int protection, int flags, int fd)
{
    const IpcPageMapper mapper = g_mapper.load();
    return mapper ? mapper(address, length, protection, flags, fd, 0)
                  : ::mmap(address, length, protection, flags, fd, 0);
}

}  // namespace

bool ipc_zero_pages_prepare()
{
    if (g_spare.load() >= 0) return true;
    const int fd = newFile();
    if (fd < 0) return false;
    int none = -1;
    if (!g_spare.compare_exchange_strong(none, fd)) ::close(fd);
    return true;
}

bool ipc_zero_pages_map(void* address, size_t length, bool again)
{
    if (!again) {
        // A file of its own for every view replaced: what a failed write left in one never
        // shows through another, which reads zeros whatever the others wrote. Its pages go
        // with the view, once the view is shared again or unmapped.
        int fd = newFile();
        if (fd < 0) fd = g_spare.exchange(-1);
        if (fd >= 0) {
            const bool mapped =
                ::ftruncate(fd, off_t(length)) == 0 &&
                mapPages(address, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd) != MAP_FAILED;
            ::close(fd);
            if (mapped) return true;
        }
    }
    return mapPages(address, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
                    -1) != MAP_FAILED;
}

void ipc_zero_pages_set_mapper(IpcPageMapper mapper)
{
    g_mapper.store(mapper);
}
