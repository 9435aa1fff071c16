#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/ipc/ipc_names.h"

enum class IpcOpenMode { OpenOrCreate, OpenExisting };

struct stat;

// A named shared-memory object mapped read-write into this process. Pages cost memory
// only once touched, so a large mapping that holds a small frame stays cheap. Closing
// unmaps; the object itself stays until ipc_remove (POSIX objects are not discarded
// with their last handle).
class IpcFileMapping {
public:
    IpcFileMapping() = default;
    ~IpcFileMapping();
    IpcFileMapping(const IpcFileMapping&) = delete;
    IpcFileMapping& operator=(const IpcFileMapping&) = delete;
    IpcFileMapping(IpcFileMapping&& other) noexcept;
    IpcFileMapping& operator=(IpcFileMapping&& other) noexcept;

    // Opens (or creates, sized to `size` and zero-filled) and maps `size` bytes. An
    // existing object smaller than `size` (a stale one of another layout, or one another
    // program truncated) is grown to it with zero bytes before it is mapped; when that is
    // not possible the open fails, so nothing is ever mapped past the object's end. The
    // object's first page, which holds every record and header the transport keeps, gets
    // its memory here: a full /dev/shm (tmpfs gives a page only when it is first touched,
    // and a bus error when it has none) fails the open with kIpcErrorNotEnoughMemory
    // instead of faulting later. On failure returns false and leaves an error code
    // (ipc_error.h) in `*error`.
    bool open(IpcObjectKind kind, std::u16string_view name, size_t size, IpcOpenMode mode, uint32_t* error);
    void close();

    // Puts the object behind the whole view again after an access found it shrunk
    // (mapping_access.h): grows the object back to the mapped size with zero bytes, gives
    // its first page memory as open does, and maps it anew at the same address, so
    // pointers into the view stay valid. Only the thread that owns the view calls it,
    // between accesses. False when the object cannot be grown or mapped: the view then
    // keeps the guard's zero pages, and accesses stay harmless.
    bool restore();
    // Whether the view holds the guard's zero pages in place of the object (an access found
    // it shrunk and it has not been restored since).
    bool detached() const { return detached_.load(std::memory_order_acquire) != 0; }
    // Counts up twice each time the view is replaced by zero pages (odd while that is under
    // way); an access that saw it move while it ran, on whichever thread, read zeros.
    uint32_t replacements() const { return replacements_.load(std::memory_order_seq_cst); }
    // Whether another program removed the object's name since it was mapped (a clean-up of
    // the user's shared memory, a script): the view then holds an object that nobody can
    // open any more, and whoever opens the name gets a new one. False when nothing is
    // mapped or the object cannot be looked at.
    bool removed() const;
    // Whether the object is smaller than the view (another program shrank it); a touch of
    // the view past the object's end would fault. False when nothing is mapped.
    bool shrunk() const;

    // Gives the object's first `bytes` memory unless it holds that much already, so that a
    // write there cannot fault for want of a page: a tmpfs that filled after the object was
    // opened fails this call at once, where a write would fault page by page, each fault
    // costing a replacement of the whole view. False (kIpcErrorNotEnoughMemory in `*error`)
    // when there is no room, and then, in `*shortfall` when given, how many more bytes the
    // object needed and how many the file system had free; true as well when the object was
    // shrunk by another program (the write's guard deals with that) or the file system
    // keeps no count.
    struct Shortfall {
        uint64_t neededBytes = 0;
        uint64_t freeBytes = 0;
    };
    bool reserve(uint64_t bytes, uint32_t* error, Shortfall* shortfall = nullptr);
    // Whether the object's file system has room for the object's first `bytes`, counting
    // the memory the object holds already. A reader asks it to tell why no frame comes.
    bool roomFor(uint64_t bytes) const;
    // The bytes the object's file system has free; UINT64_MAX when it keeps no count or
    // cannot be asked.
    uint64_t freeBytes() const;
    // Closes, and runs `alone` first, with the view still mapped, when no other open of
    // the object is left, in this process or another; openers that come meanwhile wait
    // until it is done. However many close at the same moment, the last of them runs it.
    // True when it ran. For handing back memory that nobody will read when the last user
    // leaves.
    bool closeLast(const std::function<void()>& alone);
    // Hands the memory of `length` bytes at `offset` back to the system; they read as zeros
    // in every view. False when the object cannot do that.
    bool releaseRange(uint64_t offset, uint64_t length);

    bool isOpen() const { return data_ != nullptr; }
    void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    friend struct IpcMappingAccessHandler;

    // The memory the object lacks for its first `bytes`, in whole pages, beyond what it
    // holds already; 0 when it holds them.
    static uint64_t missingBytes(const struct stat& st, uint64_t bytes);

    void* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;                            // kept to restore the view
    std::atomic<uint32_t> detached_{0};      // set by the bus error handler, cleared by restore
    std::atomic<uint32_t> replacements_{0};  // raised by the bus error handler (any thread)
    static_assert(std::atomic<uint32_t>::is_always_lock_free, "the bus error handler writes these");
};

// The bytes free where the named objects live; UINT64_MAX when that cannot be told.
uint64_t ipc_free_bytes();

// Removes a named object so the next opener starts fresh; true when it existed.
bool ipc_remove(IpcObjectKind kind, std::u16string_view name);

// Zeroes `length` bytes at `offset` of a named object, in every process's view, and hands
// the memory they held back to the system: an object outlives its last handle here, so
// bytes merely overwritten with zeros would stay resident after every user has gone.
// False when the object cannot do that; the caller then writes the zeros itself.
bool ipc_zero_range(IpcObjectKind kind, std::u16string_view name, uint64_t offset, uint64_t length);
