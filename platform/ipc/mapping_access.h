#pragma once

#include <csignal>
#include <cstddef>

class IpcFileMapping;

// One access to a shared mapping that another program may shrink while it runs.
//
// Any program of the user can truncate a shared-memory object, and touching a mapped page
// past the object's new end raises SIGBUS, which would kill this process: the launcher,
// or the capture program that loaded the camera. Checking the size first cannot close
// that, since the object can shrink between the check and the touch. So every touch of a
// mapping happens while one of these lives on the touching thread: a bus error at an
// address of the mapping then puts private zero pages in place of the whole mapping, the
// access runs on to its end reading zeros (and writing into pages nobody else sees), and
// `failed()` tells the caller to take whatever it read or wrote as damaged and to
// `restore()` the mapping before its next access.
//
// Bus errors outside every access of the faulting thread, and those sent by a program
// rather than raised by a fault, go on to whatever the process had set for SIGBUS before
// (a host's crash handler, a sanitizer, or the default death), exactly as before. The
// handler is installed once per process, on the first access.
class IpcMappingAccess {
public:
    explicit IpcMappingAccess(const IpcFileMapping& mapping);
    ~IpcMappingAccess();
    IpcMappingAccess(const IpcMappingAccess&) = delete;
    IpcMappingAccess& operator=(const IpcMappingAccess&) = delete;

    // Whether the mapping shrank under this access: what it read is zeros, what it
    // wrote is lost.
    bool failed() const;

private:
    friend struct IpcMappingAccessHandler;

    const char* begin_;
    const char* end_;
    IpcMappingAccess* outer_;  // the access this one runs inside, on the same thread
    volatile sig_atomic_t failed_ = 0;
};
