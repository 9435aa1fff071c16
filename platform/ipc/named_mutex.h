#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ipc/shared_mapping.h"

enum class IpcWaitResult {
    Acquired,
    Abandoned,  // acquired from an owner that died holding it; the data it guards may be half-written
    Timeout,
    Failed,
};

// The record a named mutex lives in. Its layout is the same in 32- and 64-bit
// programs (unlike pthread_mutex_t), so both can share one mutex. All zero = free.
struct IpcMutexRecord {
    uint32_t word;                   // 0 free; else the owner's process id, bit 31 set when someone may sleep
    uint32_t ownerPid;               // written after acquiring, cleared before releasing
    alignas(8) uint64_t ownerStart;  // owner's start time, tells a reused process id apart
    uint32_t reserved[12];
};
static_assert(sizeof(IpcMutexRecord) == 64);
static_assert(offsetof(IpcMutexRecord, word) == 0);
static_assert(offsetof(IpcMutexRecord, ownerPid) == 4);
static_assert(offsetof(IpcMutexRecord, ownerStart) == 8);

// A process-shared mutex with timed waits. Ownership belongs to the process (not the
// thread) and is not recursive. A waiter that finds the owner's process gone takes the
// mutex as Abandoned instead of waiting forever.
class IpcNamedMutex {
public:
    IpcNamedMutex() = default;
    ~IpcNamedMutex();
    IpcNamedMutex(const IpcNamedMutex&) = delete;
    IpcNamedMutex& operator=(const IpcNamedMutex&) = delete;

    // Opens the mutex of that name, creating it unowned when it does not exist.
    bool open(std::u16string_view name, uint32_t* error);
    void close();
    bool isOpen() const { return mapping_.isOpen(); }
    // Whether another program removed the mutex's name: others who open the name now get
    // another mutex, so this one no longer keeps them out.
    bool removed() const { return mapping_.removed(); }

    IpcWaitResult wait(uint32_t timeoutMs);
    // Releases a mutex this object acquired; does nothing otherwise.
    void release();

private:
    IpcMutexRecord* record() const { return static_cast<IpcMutexRecord*>(mapping_.data()); }
    IpcWaitResult waitOnRecord(int64_t deadlineNs);
    bool ownerGone(uint32_t ownerPid) const;
    void claim();

    IpcFileMapping mapping_;
    bool held_ = false;
};

// Holds an acquired mutex until the end of the scope.
class IpcMutexLock {
public:
    IpcMutexLock(IpcNamedMutex& mutex, uint32_t timeoutMs) : mutex_(mutex), result_(mutex.wait(timeoutMs)) {}
    ~IpcMutexLock()
    {
        if (acquired()) mutex_.release();
    }
    IpcMutexLock(const IpcMutexLock&) = delete;
    IpcMutexLock& operator=(const IpcMutexLock&) = delete;

    bool acquired() const { return result_ == IpcWaitResult::Acquired || result_ == IpcWaitResult::Abandoned; }
    IpcWaitResult result() const { return result_; }

private:
    IpcNamedMutex& mutex_;
    IpcWaitResult result_;
};
