#include "platform/ipc/named_mutex.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/futex.h"
#include "platform/ipc/mapping_access.h"
#include "platform/process/process_info.h"

namespace {

constexpr uint32_t kWaitersBit = 0x80000000u;
constexpr uint32_t kPidMask = 0x7fffffffu;
// Sleep in slices so that an owner that died is noticed within this time.
constexpr int64_t kLivenessSliceNs = 5'000'000;

}  // namespace

IpcNamedMutex::~IpcNamedMutex()
{
    close();
}

bool IpcNamedMutex::open(std::u16string_view name, uint32_t* error)
{
    if (mapping_.isOpen()) return true;
    return mapping_.open(IpcObjectKind::Mutex, name, sizeof(IpcMutexRecord), IpcOpenMode::OpenOrCreate, error);
}

void IpcNamedMutex::close()
{
    release();
    mapping_.close();
}

bool IpcNamedMutex::ownerGone(uint32_t ownerPid) const
{
    const ProcessInfo info = process_query(ownerPid);
    if (info.presence != ProcessPresence::Running) return true;
    IpcMutexRecord* r = record();
    // The start time is trusted only once the owner has published its id next to it.
    if (std::atomic_ref<uint32_t>(r->ownerPid).load(std::memory_order_acquire) != ownerPid) return false;
    const uint64_t start = std::atomic_ref<uint64_t>(r->ownerStart).load(std::memory_order_relaxed);
    return start != 0 && info.haveStartTime && info.startTime != start;
}

void IpcNamedMutex::claim()
{
    IpcMutexRecord* r = record();
    std::atomic_ref<uint64_t>(r->ownerStart).store(process_current_start_time(), std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(r->ownerPid).store(process_current_id(), std::memory_order_release);
    held_ = true;
}

IpcWaitResult IpcNamedMutex::wait(uint32_t timeoutMs)
{
    if (!mapping_.isOpen() || held_) return IpcWaitResult::Failed;
    const int64_t deadline = clock_monotonic_ns() + int64_t(timeoutMs) * 1'000'000;
    IpcWaitResult result = IpcWaitResult::Failed;
    // Another program may truncate the record. Whatever a wait cut short took, it took on
    // zero pages nobody else sees; the record comes back all zero, that is free, and the
    // wait starts again on it.
    const bool done = ipc_touch_mapping(mapping_, [&] {
        held_ = false;
        result = waitOnRecord(deadline);
    });
    if (!done) {
        held_ = false;
        return IpcWaitResult::Failed;
    }
    return result;
}

IpcWaitResult IpcNamedMutex::waitOnRecord(int64_t deadline)
{
    IpcMutexRecord* r = record();
    std::atomic_ref<uint32_t> word(r->word);
    const uint32_t me = process_current_id() & kPidMask;
    uint32_t seen = 0;
    if (word.compare_exchange_strong(seen, me, std::memory_order_acquire)) {
        claim();
        return IpcWaitResult::Acquired;
    }
    bool checkOwner = true;
    for (;;) {
        if (seen == 0) {
            // Others may still sleep: keep the waiters bit so our release wakes them.
            if (word.compare_exchange_strong(seen, me | kWaitersBit, std::memory_order_acquire)) {
                claim();
                return IpcWaitResult::Acquired;
            }
            continue;
        }
        if (checkOwner && ownerGone(seen & kPidMask)) {
            const uint32_t dead = seen;
            if (word.compare_exchange_strong(seen, me | (dead & kWaitersBit), std::memory_order_acquire)) {
                claim();
                return IpcWaitResult::Abandoned;
            }
            continue;
        }
        const int64_t now = clock_monotonic_ns();
        if (now >= deadline) return IpcWaitResult::Timeout;
        if (!(seen & kWaitersBit)) {
            if (!word.compare_exchange_strong(seen, seen | kWaitersBit, std::memory_order_relaxed)) {
                checkOwner = true;
                continue;
            }
            seen |= kWaitersBit;
        }
        const int64_t sliceEnd = std::min(deadline, now + kLivenessSliceNs);
        futex_wait_until(&r->word, seen, sliceEnd);
        const uint32_t before = seen;
        seen = word.load(std::memory_order_relaxed);
        // Look at the owner again only when it did not move on while we slept.
        checkOwner = (seen == before) && clock_monotonic_ns() >= sliceEnd;
    }
}

void IpcNamedMutex::release()
{
    if (!held_) return;
    held_ = false;
    // A record that another program truncated meanwhile is free already.
    IpcMappingAccess access(mapping_);
    IpcMutexRecord* r = record();
    std::atomic_ref<uint32_t>(r->ownerPid).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(r->ownerStart).store(0, std::memory_order_relaxed);
    const uint32_t old = std::atomic_ref<uint32_t>(r->word).exchange(0, std::memory_order_release);
    if (old & kWaitersBit) futex_wake(&r->word, INT_MAX);
    if (access.failed()) mapping_.restore();
}
