#include "platform/ipc/named_event.h"

#include <atomic>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/futex.h"
#include "platform/ipc/mapping_access.h"

IpcNamedEvent::~IpcNamedEvent()
{
    close();
}

bool IpcNamedEvent::create(std::u16string_view name, uint32_t* error)
{
    close();
    if (!mapping_.open(IpcObjectKind::Event, name, kIpcEventRecordBytes, IpcOpenMode::OpenOrCreate, error))
        return false;
    createdName_ = std::u16string(name);
    reset();
    return true;
}

bool IpcNamedEvent::openExisting(std::u16string_view name, uint32_t* error)
{
    close();
    return mapping_.open(IpcObjectKind::Event, name, kIpcEventRecordBytes, IpcOpenMode::OpenExisting, error);
}

void IpcNamedEvent::close()
{
    mapping_.close();
    if (!createdName_.empty()) ipc_remove(IpcObjectKind::Event, createdName_);
    createdName_.clear();
}

// Another program may truncate the record; a set or reset cut short is done again on the
// restored record.
void IpcNamedEvent::set()
{
    if (!isOpen()) return;
    ipc_touch_mapping(mapping_, [this] {
        if (std::atomic_ref<uint32_t>(*word()).exchange(1, std::memory_order_release) == 0) futex_wake(word(), 1);
    });
}

void IpcNamedEvent::reset()
{
    if (isOpen())
        ipc_touch_mapping(mapping_, [this] { std::atomic_ref<uint32_t>(*word()).store(0, std::memory_order_relaxed); });
}

bool IpcNamedEvent::waitUntilNs(int64_t deadlineNs)
{
    if (!isOpen()) return false;
    IpcMappingAccess access(mapping_);
    std::atomic_ref<uint32_t> w(*word());
    for (;;) {
        // Any value but 0 counts as signalled: a word that some other writer spoiled must
        // not leave the wait spinning, since the futex sleeps only while the word is 0.
        uint32_t seen = w.load(std::memory_order_relaxed);
        // A record truncated under the wait: what it held is lost, and a sleep on the zero
        // page that stands in for it would never be woken. Taken as a signal, which costs
        // the waiter one look too many at most.
        if (access.failed()) {
            mapping_.restore();
            return true;
        }
        if (seen != 0) {
            if (w.compare_exchange_strong(seen, 0, std::memory_order_acquire)) return true;
            continue;
        }
        if (deadlineNs != kFutexForever && clock_monotonic_ns() >= deadlineNs) return false;
        futex_wait_until(word(), 0, deadlineNs);
    }
}

bool IpcNamedEvent::waitMs(uint32_t timeoutMs)
{
    return waitUntilNs(clock_monotonic_ns() + int64_t(timeoutMs) * 1'000'000);
}
