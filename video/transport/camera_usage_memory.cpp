#include "video/transport/camera_usage_memory.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/ipc/ipc_error.h"
#include "platform/ipc/mapping_access.h"
#include "platform/process/process_info.h"
#include "video/transport/camera_object_names.h"

CameraUsageMemory::CameraUsageMemory(int camera) : camera_(camera) {}

CameraUsageMemory::~CameraUsageMemory()
{
    // A failed wait leaves the entry behind; the next registration reclaims it by Alive.
    if (slot_ >= 0 && Lock()) {
        touch([this](CameraUsageTable* t) { clearOwnEntry(t); });
        slot_ = -1;
        Unlock();
    }
    event_.close();
    mapping_.close();
    mutex_.close();
}

CameraUsageTable* CameraUsageMemory::table() const
{
    return static_cast<CameraUsageTable*>(mapping_.data());
}

template <typename Access>
bool CameraUsageMemory::touch(Access&& access)
{
    // Another program may truncate the table while it is mapped. A touch cut short is done
    // once more on the restored table, whose magic it states again: truncation left zeros.
    const bool done = ipc_touch_mapping(mapping_, [&] {
        CameraUsageTable* t = table();
        if (std::atomic_ref<uint32_t>(t->magic).load(std::memory_order_relaxed) != kMagic)
            std::atomic_ref<uint32_t>(t->magic).store(kMagic, std::memory_order_release);
        access(t);
    });
    return done || fail(kIpcErrorGeneric);
}

uint64_t CameraUsageMemory::Token() const
{
    return uint64_t(reinterpret_cast<uintptr_t>(this));
}

bool CameraUsageMemory::fail(uint32_t error)
{
    lastError_ = error;
    return false;
}

bool CameraUsageMemory::namesKept() const
{
    return !mapping_.removed() && !mutex_.removed();
}

bool CameraUsageMemory::Open()
{
    if (mapping_.isOpen() && namesKept()) return true;
    if (camera_ < 0 || camera_ > CameraObjectNames::kMaxCamera) return fail(kIpcErrorInvalidParameter);
    std::u16string mutexName, tableName;
    if (!CameraObjectNames::usageMutex(camera_, &mutexName) || !CameraObjectNames::usageMapping(camera_, &tableName))
        return fail(kIpcErrorInvalidName);
    // A removed object lives on only for those that hold it: the other side, and every
    // capture program opened since, finds a new one under the name. The orphan goes with
    // its last holder.
    if (mutex_.removed()) mutex_.close();
    uint32_t error = 0;
    if (!mutex_.open(mutexName, &error)) return fail(error);
    if (!Lock()) return false;
    if (mapping_.removed()) {
        mapping_.close();
        // The new table does not hold the entry; Reassert claims one there.
        if (slot_ >= 0) slot_ = -1;
    }
    if (mapping_.isOpen()) {
        Unlock();
        return true;
    }
    if (!mapping_.open(IpcObjectKind::Mapping, tableName, kTableBytes, IpcOpenMode::OpenOrCreate, &error)) {
        Unlock();
        return fail(error);
    }
    bool fresh = false;
    {
        IpcMappingAccess guard(mapping_);
        fresh = std::atomic_ref<uint32_t>(table()->magic).load(std::memory_order_acquire) != kMagic;
        if (guard.failed()) mapping_.restore();
    }
    // A table without the magic is zeroed in full before it gets one.
    const bool ok = !fresh || touch([](CameraUsageTable* t) {
        t->reserved = 0;
        std::memset(t->entries, 0, sizeof t->entries);
    });
    Unlock();
    return ok;
}

bool CameraUsageMemory::Lock()
{
    switch (mutex_.wait(kLockTimeoutMs)) {
        case IpcWaitResult::Acquired:
        case IpcWaitResult::Abandoned:
            return true;
        case IpcWaitResult::Timeout:
            return fail(kIpcErrorTimeout);
        case IpcWaitResult::Failed:
            break;
    }
    return fail(kIpcErrorGeneric);
}

void CameraUsageMemory::Unlock()
{
    mutex_.release();
}

bool CameraUsageMemory::Snapshot(Entries* out)
{
    if (!Open() || !Lock()) return false;
    const bool ok = touch([out](CameraUsageTable* t) { std::memcpy(out->data(), t->entries, sizeof t->entries); });
    Unlock();
    return ok;
}

void CameraUsageMemory::signal(const Entries& entries)
{
    for (const Entry& entry : entries) {
        if (entry.pid == 0) continue;
        std::u16string name;
        if (!CameraObjectNames::frameReadyEvent(camera_, entry.pid, entry.token, &name)) continue;
        IpcNamedEvent event;
        if (event.openExisting(name, nullptr)) event.set();  // no event: its consumer is gone
    }
}

bool CameraUsageMemory::NotifyFrame()
{
    Entries entries;
    if (!Snapshot(&entries)) return false;
    signal(entries);
    return true;
}

bool CameraUsageMemory::Alive(const Entry& entry)
{
    const ProcessInfo info = process_query(entry.pid);
    if (info.presence != ProcessPresence::Running) return false;
    // A process id taken over by a later process no longer names the consumer.
    return !info.haveStartTime || info.startTime == entry.processCreated;
}

void CameraUsageMemory::claimSlot(Entry* entries)
{
    for (size_t i = 0; i < kEntryCount; ++i) {
        if (entries[i].pid != 0 && Alive(entries[i])) continue;
        if (entries[i].pid != 0) {
            // The dead consumer cannot remove its event any more; do it for it.
            std::u16string stale;
            if (CameraObjectNames::frameReadyEvent(camera_, entries[i].pid, entries[i].token, &stale))
                ipc_remove(IpcObjectKind::Event, stale);
        }
        slot_ = int(i);
        return;
    }
}

bool CameraUsageMemory::Register(uint32_t state, uint32_t width, uint32_t height, uint32_t fps, uint32_t format)
{
    std::lock_guard<std::mutex> registration(registration_);
    Entry entry{};
    entry.processCreated = process_current_start_time();
    entry.token = Token();
    entry.pid = process_current_id();
    entry.state = state;
    entry.width = width;
    entry.height = height;
    entry.fps = fps;
    entry.format = format;
    // Kept whether or not it can be written now: Reassert writes it once the table has
    // room again (a free slot, or memory in /dev/shm).
    registered_ = entry;
    wanted_ = true;
    if (!Open() || !Lock()) return false;
    const bool written = writeRegistered();
    Unlock();
    return written;
}

bool CameraUsageMemory::writeRegistered()
{
    const bool written = touch([this](CameraUsageTable* t) {
        if (slot_ >= 0) {
            const Entry& held = t->entries[slot_];
            // Emptied, or the slot was given away meanwhile: take one again.
            if (held.pid != registered_.pid || held.token != registered_.token) slot_ = -1;
        }
        if (slot_ < 0) claimSlot(t->entries);
        if (slot_ >= 0) t->entries[slot_] = registered_;
    });
    if (written && slot_ < 0) lastError_ = kIpcErrorTooManyNames;
    if (written && slot_ >= 0 && !event_.isOpen()) makeEvent();
    return written && slot_ >= 0;
}

void CameraUsageMemory::makeEvent()
{
    std::u16string name;
    uint32_t error = 0;
    if (!CameraObjectNames::frameReadyEvent(camera_, registered_.pid, registered_.token, &name))
        lastError_ = kIpcErrorInvalidName;
    else if (!event_.create(name, &error))
        lastError_ = error;
}

bool CameraUsageMemory::Reassert()
{
    std::lock_guard<std::mutex> registration(registration_);
    if (!wanted_) return false;
    if (!Open() || !Lock()) return slot_ >= 0;  // the next call looks again
    const bool held = writeRegistered();
    Unlock();
    // A clean-up removed the event's name, so the launcher cannot open it to signal:
    // made anew under the name. Only here, on the thread that waits on it, so that no
    // wait is under way on the event it replaces; until then the pin's waits end at
    // their deadlines.
    if (held && event_.isOpen() && event_.removed()) makeEvent();
    return held;
}

void CameraUsageMemory::clearOwnEntry(CameraUsageTable* t) const
{
    // The table may have been emptied since and the slot taken by another consumer, which
    // must stay listed.
    Entry& held = t->entries[slot_];
    if (held.pid == registered_.pid && held.token == registered_.token) std::memset(&held, 0, sizeof(Entry));
}

bool CameraUsageMemory::Unregister()
{
    std::lock_guard<std::mutex> registration(registration_);
    wanted_ = false;
    if (slot_ < 0) return true;
    if (!Lock()) return false;
    // A table that shrank has lost the entry already.
    touch([this](CameraUsageTable* t) { clearOwnEntry(t); });
    slot_ = -1;
    Unlock();
    return true;
}

uint32_t CameraUsageMemory::LastError() const
{
    std::lock_guard<std::mutex> registration(registration_);
    return lastError_;
}

int CameraUsageMemory::Slot() const
{
    std::lock_guard<std::mutex> registration(registration_);
    return slot_;
}
