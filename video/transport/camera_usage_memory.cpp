#include "video/transport/camera_usage_memory.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/ipc/ipc_error.h"
#include "platform/process/process_info.h"
#include "video/transport/camera_object_names.h"

CameraUsageMemory::CameraUsageMemory(int camera) : camera_(camera) {}

CameraUsageMemory::~CameraUsageMemory()
{
    // A failed wait leaves the entry behind; the next registration reclaims it by Alive.
    if (slot_ >= 0 && Lock()) {
        std::memset(&table()->entries[slot_], 0, sizeof(Entry));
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

uint64_t CameraUsageMemory::Token() const
{
    return uint64_t(reinterpret_cast<uintptr_t>(this));
}

bool CameraUsageMemory::fail(uint32_t error)
{
    lastError_ = error;
    return false;
}

bool CameraUsageMemory::Open()
{
    if (mapping_.isOpen()) return true;
    if (camera_ < 0 || camera_ > CameraObjectNames::kMaxCamera) return fail(kIpcErrorInvalidParameter);
    std::u16string mutexName, tableName;
    if (!CameraObjectNames::usageMutex(camera_, &mutexName) || !CameraObjectNames::usageMapping(camera_, &tableName))
        return fail(kIpcErrorInvalidName);
    uint32_t error = 0;
    if (!mutex_.open(mutexName, &error)) return fail(error);
    if (!Lock()) return false;
    if (!mapping_.open(IpcObjectKind::Mapping, tableName, kTableBytes, IpcOpenMode::OpenOrCreate, &error)) {
        Unlock();
        return fail(error);
    }
    CameraUsageTable* t = table();
    if (std::atomic_ref<uint32_t>(t->magic).load(std::memory_order_acquire) != kMagic) {
        std::memset(static_cast<void*>(t), 0, kTableBytes);
        std::atomic_ref<uint32_t>(t->magic).store(kMagic, std::memory_order_release);
    }
    Unlock();
    return true;
}

bool CameraUsageMemory::Lock()
{
    switch (mutex_.wait(kLockTimeoutMs)) {
        case IpcWaitResult::Acquired:
        case IpcWaitResult::Abandoned:
            // Another program may have truncated the table since it was mapped; a touch
            // past its end would kill this process.
            if (!mapping_.isOpen()) return true;
            if (mapping_.intact()) {
                // Entries are rewritten by their owners; the magic is the one fixed field.
                if (std::atomic_ref<uint32_t>(table()->magic).load(std::memory_order_relaxed) != kMagic)
                    std::atomic_ref<uint32_t>(table()->magic).store(kMagic, std::memory_order_release);
                return true;
            }
            mutex_.release();
            return fail(kIpcErrorGeneric);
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
    std::memcpy(out->data(), table()->entries, sizeof(table()->entries));
    Unlock();
    return true;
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

bool CameraUsageMemory::Register(uint32_t state, uint32_t width, uint32_t height, uint32_t fps, uint32_t format)
{
    if (!Open() || !Lock()) return false;
    Entry* entries = table()->entries;
    if (slot_ < 0) {
        for (size_t i = 0; i < kEntryCount; ++i) {
            if (entries[i].pid != 0 && Alive(entries[i])) continue;
            if (entries[i].pid != 0) {
                // The dead consumer cannot remove its event any more; do it for it.
                std::u16string stale;
                if (CameraObjectNames::frameReadyEvent(camera_, entries[i].pid, entries[i].token, &stale))
                    ipc_remove(IpcObjectKind::Event, stale);
            }
            slot_ = int(i);
            break;
        }
        if (slot_ < 0) lastError_ = kIpcErrorTooManyNames;
    }
    if (slot_ >= 0) {
        Entry entry{};
        entry.processCreated = process_current_start_time();
        entry.token = Token();
        entry.pid = process_current_id();
        entry.state = state;
        entry.width = width;
        entry.height = height;
        entry.fps = fps;
        entry.format = format;
        entries[slot_] = entry;
        if (!event_.isOpen()) {
            std::u16string name;
            uint32_t error = 0;
            if (!CameraObjectNames::frameReadyEvent(camera_, entry.pid, entry.token, &name))
                lastError_ = kIpcErrorInvalidName;
            else if (!event_.create(name, &error))
                lastError_ = error;
        }
    }
    Unlock();
    return slot_ >= 0;
}

bool CameraUsageMemory::Unregister()
{
    if (slot_ < 0) return true;
    if (!Lock()) return false;
    std::memset(&table()->entries[slot_], 0, sizeof(Entry));
    slot_ = -1;
    Unlock();
    return true;
}
