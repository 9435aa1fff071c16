// The records of a named mutex and a named event in shared memory, as any program of the
// user can write them: the mutex's word, owner process id and owner start time, and the
// event's word, with objects cut short or grown back in between. The waits must end (as
// acquired, abandoned by a dead owner, or timed out) and the object must stay usable.
//
// Input: 64 bytes of mutex record and 64 of event record, written before the first step,
// then steps of one byte each (with their operand bytes):
//   0 wait for the mutex without waiting (releasing it when acquired)   1 the same for 1 ms
//   2 wait for the event without waiting   3 set the event   4 reset it
//   5 cut the mutex object to the size in the next byte   6 the same for the event object
//   7 write the next 8 bytes into the mutex record at the offset in the byte before them
//   8 the same for the event record
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::u16string kMutex = u"Local\\Corvane.Fuzz.Mutex";
const std::u16string kEvent = u"Local\\Corvane.Fuzz.Event";

// Sets the object's size as another program can, past every lock.
void cut(IpcObjectKind kind, const std::u16string& name, off_t bytes)
{
    const int fd = ::shm_open(ipc_posix_name(kind, name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    if (::ftruncate(fd, bytes) != 0) std::abort();
    ::close(fd);
}

struct World {
    World()
    {
        ::setenv("CORVANE_IPC_NAMESPACE", ("fuzz" + std::to_string(::getpid())).c_str(), 1);
        if (!mutex.open(kMutex, nullptr) || !event.create(kEvent, nullptr)) std::abort();
        // The other program's view of the same objects.
        if (!mutexView.open(IpcObjectKind::Mutex, kMutex, sizeof(IpcMutexRecord), IpcOpenMode::OpenExisting, nullptr) ||
            !eventView.open(IpcObjectKind::Event, kEvent, kIpcEventRecordBytes, IpcOpenMode::OpenExisting, nullptr))
            std::abort();
    }
    // The named objects outlive the process; this run's go with it.
    ~World()
    {
        mutexView.close();
        eventView.close();
        mutex.close();
        event.close();
        ipc_remove(IpcObjectKind::Mutex, kMutex);
        ipc_remove(IpcObjectKind::Event, kEvent);
    }
    // Writes into a record through the other view, first growing back an object cut short,
    // as the next opener would.
    void write(IpcFileMapping& view, IpcObjectKind kind, const std::u16string& name, size_t offset,
               const uint8_t* bytes, size_t length)
    {
        cut(kind, name, static_cast<off_t>(view.size()));
        if (offset >= view.size()) return;
        length = std::min(length, view.size() - offset);
        std::memcpy(static_cast<uint8_t*>(view.data()) + offset, bytes, length);
    }

    IpcNamedMutex mutex;
    IpcNamedEvent event;
    IpcFileMapping mutexView, eventView;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    uint8_t records[128] = {};
    std::memcpy(records, data, std::min<size_t>(size, sizeof records));
    world.write(world.mutexView, IpcObjectKind::Mutex, kMutex, 0, records, 64);
    world.write(world.eventView, IpcObjectKind::Event, kEvent, 0, records + 64, 64);
    size_t at = std::min<size_t>(size, sizeof records);
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    for (int steps = 0; at < size && steps < 64; ++steps) {
        switch (next() % 9) {
            case 0:
            case 1: {
                IpcMutexLock lock(world.mutex, data[at - 1] % 9);
                (void)lock;
                break;
            }
            case 2:
                world.event.waitMs(0);
                break;
            case 3:
                world.event.set();
                break;
            case 4:
                world.event.reset();
                break;
            case 5:
                cut(IpcObjectKind::Mutex, kMutex, next() % 80);
                break;
            case 6:
                cut(IpcObjectKind::Event, kEvent, next() % 80);
                break;
            case 7:
            case 8: {
                const bool mutex = data[at - 1] % 9 == 7;
                const size_t offset = next() % 64;
                uint8_t bytes[8] = {};
                for (uint8_t& b : bytes) b = next();
                if (mutex)
                    world.write(world.mutexView, IpcObjectKind::Mutex, kMutex, offset, bytes, sizeof bytes);
                else
                    world.write(world.eventView, IpcObjectKind::Event, kEvent, offset, bytes, sizeof bytes);
                break;
            }
        }
    }
    // Whatever happened, both objects serve their own users again.
    cut(IpcObjectKind::Mutex, kMutex, sizeof(IpcMutexRecord));
    cut(IpcObjectKind::Event, kEvent, kIpcEventRecordBytes);
    std::memset(world.mutexView.data(), 0, sizeof(IpcMutexRecord));
    {
        IpcMutexLock lock(world.mutex, 0);
        if (!lock.acquired()) std::abort();
    }
    world.event.set();
    if (!world.event.waitMs(0)) std::abort();
    return 0;
}
