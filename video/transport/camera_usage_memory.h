#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_mapping.h"

struct CameraUsageTable;

// The consumer table of one camera: every running filter pin announces itself and its
// negotiated format here, and the publisher finds out who watches and signals them.
class CameraUsageMemory {
public:
    // One consumer slot; all zero = free.
    struct Entry {
        uint64_t processCreated;  // start time of the consumer process
        uint64_t token;           // identity of the registering object within its process
        uint32_t pid;             // 0 = free slot
        uint32_t state;           // 1 connected or stopped, 2 running, 3 paused
        uint32_t width;
        uint32_t height;
        uint32_t fps;
        uint32_t format;
    };

    static constexpr uint32_t kMagic = 0x43564333u;
    static constexpr size_t kEntryCount = 64;
    static constexpr size_t kTableBytes = 2568;
    static constexpr uint32_t kLockTimeoutMs = 100;
    static constexpr uint32_t kStateStopped = 1;
    static constexpr uint32_t kStateRunning = 2;
    static constexpr uint32_t kStatePaused = 3;

    using Entries = std::array<Entry, kEntryCount>;

    explicit CameraUsageMemory(int camera = 4);
    ~CameraUsageMemory();
    CameraUsageMemory(const CameraUsageMemory&) = delete;
    CameraUsageMemory& operator=(const CameraUsageMemory&) = delete;

    // Opens the table and its mutex, and opens them afresh when another program removed
    // their names since: whoever opens the names now gets new objects, and the launcher
    // and every consumer must meet there again.
    bool Open();
    // Takes the table mutex within 100 ms; Unlock releases it.
    bool Lock();
    void Unlock();
    // Copies all entries under the table mutex.
    bool Snapshot(Entries* out);
    // Sets the FrameReady event of every entry in the table.
    bool NotifyFrame();
    bool Register(uint32_t state, uint32_t width, uint32_t height, uint32_t fps, uint32_t format);
    bool Unregister();
    // Puts the own entry back, as last registered, when the table no longer holds it:
    // another program may empty the table (truncate it), other consumers may have taken
    // every slot for a while, or /dev/shm may have had no memory for the table when the
    // consumer registered; a consumer missing from the table would get no more frames
    // from the launcher. Claims a slot again once one is free, for as long as the consumer
    // is registered (from the first Register, even a failed one, until Unregister). The
    // pin's streaming thread calls it now and then while the application's thread may
    // register; true while a slot is held. A clean-up of the user's shared memory may
    // remove the table, its mutex and the FrameReady event while both sides hold them:
    // the entry then goes into the table under the name, and the event is made anew
    // under its name. Reassert is the one call that replaces the event, so it must come
    // from the thread that waits on it.
    bool Reassert();
    // Is the entry's process still the one that registered it?
    static bool Alive(const Entry& entry);

    uint32_t LastError() const;
    int Slot() const;
    uint64_t Token() const;
    // The own FrameReady event, present once registered; the pin waits on it.
    IpcNamedEvent* FrameReadyEvent() { return event_.isOpen() ? &event_ : nullptr; }

private:
    bool fail(uint32_t error);
    // Runs `access` (taking the table) on the mapped table under the table mutex, stating
    // the magic first; false when the table could not be restored after it shrank.
    template <typename Access>
    bool touch(Access&& access);
    // Takes the first slot that is free or whose owner is dead.
    void claimSlot(Entry* entries);
    // Writes the entry as last registered into the own slot, or into a newly claimed one
    // when the table lost it, and makes the FrameReady event once; under the table mutex.
    // True when the table holds the entry.
    bool writeRegistered();
    // Zeroes the own slot when it still holds the own entry; under the table mutex.
    void clearOwnEntry(CameraUsageTable* t) const;
    // Creates the own FrameReady event under its name, closing one held before.
    void makeEvent();
    // Whether the view and the mutex still belong to the objects of their names.
    bool namesKept() const;
    void signal(const Entries& entries);
    CameraUsageTable* table() const;

    int camera_;
    IpcNamedMutex mutex_;
    IpcFileMapping mapping_;
    IpcNamedEvent event_;
    // Serialises the registration calls of the application's thread with the streaming
    // thread's Reassert; taken before the table mutex.
    mutable std::mutex registration_;
    int slot_ = -1;
    Entry registered_{};   // the entry as last registered
    bool wanted_ = false;  // registered and not unregistered since: Reassert claims a slot
    uint32_t lastError_ = 0;
};

struct CameraUsageTable {
    uint32_t magic;
    uint32_t reserved;
    CameraUsageMemory::Entry entries[CameraUsageMemory::kEntryCount];
};

static_assert(sizeof(CameraUsageMemory::Entry) == 40, "a consumer entry is a 40-byte wire record");
static_assert(offsetof(CameraUsageMemory::Entry, processCreated) == 0);
static_assert(offsetof(CameraUsageMemory::Entry, token) == 8);
static_assert(offsetof(CameraUsageMemory::Entry, pid) == 16);
static_assert(offsetof(CameraUsageMemory::Entry, state) == 20);
static_assert(offsetof(CameraUsageMemory::Entry, width) == 24);
static_assert(offsetof(CameraUsageMemory::Entry, height) == 28);
static_assert(offsetof(CameraUsageMemory::Entry, fps) == 32);
static_assert(offsetof(CameraUsageMemory::Entry, format) == 36);
static_assert(sizeof(CameraUsageTable) == CameraUsageMemory::kTableBytes, "the consumer table is 2568 bytes");
static_assert(offsetof(CameraUsageTable, entries) == 8);
