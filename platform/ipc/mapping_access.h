#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/ipc/shared_mapping.h"

// One access to a shared mapping that another program may shrink while it runs.
//
// Any program of the user can truncate a shared-memory object, and touching a mapped page
// past the object's new end raises SIGBUS, which would kill this process: the launcher,
// or the capture program that loaded the camera. Checking the size first cannot close
// that, since the object can shrink between the check and the touch. So every touch of a
// mapping happens while one of these lives on the touching thread: a bus error at an
// address of the mapping then puts the guard's own zero pages (zero_pages.h: uncharged, so
// that strict overcommit cannot refuse them) in place of the whole mapping, the access runs
// on to its end reading zeros (and writing into pages the object never sees), and
// `failed()` tells the caller to take whatever it read or wrote as damaged; so does the
// `failed()` of every other access of that mapping that ran meanwhile, on whichever
// thread, since they all read the same zero pages from then on. The mapping is
// restored (IpcFileMapping::restore) by the caller or, at the latest, when the next access
// begins; an access that begins on a view that cannot be restored fails at once, so zero
// pages never pass for the shared object. A page that a full /dev/shm cannot give faults
// the same way (a writer that reserves its pages first never meets that, see
// IpcFileMapping::reserve); the first page of every object, where its records lie, gets its memory
// when the object is opened (shared_mapping.h), so only larger payloads meet that here.
//
// A fault is told by its address. A 32-bit program that an emulator runs (qemu-user, for
// the 32-bit camera here) is told the host's address, a fixed distance off; the handler
// learns that distance once, when it is installed, from a fault on a page of its own.
//
// Bus errors outside every access of the faulting thread, and those sent by a program
// rather than raised by a fault, go on to whatever the process had set for SIGBUS before
// (a host's crash handler, a sanitizer, or the default death), exactly as the system would
// have delivered them: with that handler's mask, SA_NODEFER and SA_RESETHAND honoured. The
// handler is installed once per process, on the first access, and from then on the library
// that holds it stays loaded, even when its host unloads it; what of that fails is said
// once on standard error.
class IpcMappingAccess {
public:
    explicit IpcMappingAccess(IpcFileMapping& mapping);
    ~IpcMappingAccess();
    IpcMappingAccess(const IpcMappingAccess&) = delete;
    IpcMappingAccess& operator=(const IpcMappingAccess&) = delete;

    // Whether the mapping shrank under this access (or under another access of the same
    // mapping on any thread while this one ran): what it read is zeros, what it wrote is
    // lost.
    bool failed() const;

private:
    friend struct IpcMappingAccessHandler;

    IpcFileMapping& mapping_;
    const char* begin_;
    const char* end_;
    IpcMappingAccess* outer_;           // the access this one runs inside, on the same thread
    uint32_t replacements_ = 0;         // the mapping's count of replaced views when this access began
    volatile sig_atomic_t failed_ = 0;  // the view could not be put back when this access began
};

// Runs `touch` as one access of `mapping`. When the mapping shrank under it, the mapping
// is restored and `touch` runs once more, on the object as restored; true when a run
// completed on the shared object. For operations that may simply be done again.
template <typename Touch>
bool ipc_touch_mapping(IpcFileMapping& mapping, Touch&& touch)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            IpcMappingAccess access(mapping);
            if (!access.failed()) touch();
            if (!access.failed()) return true;
        }
        mapping.restore();
    }
    return false;
}
