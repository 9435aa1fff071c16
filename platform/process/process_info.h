#pragma once

#include <cstdint>

// What one process id currently stands for.
enum class ProcessPresence {
    NoSuchProcess,  // never existed, already reaped, or an id that cannot name a process
    Exited,         // ended but not yet reaped by its parent
    Running,
};

struct ProcessInfo {
    ProcessPresence presence = ProcessPresence::NoSuchProcess;
    // Start time in clock ticks after boot; identifies the process across id reuse.
    // Valid only when `haveStartTime` is true.
    bool haveStartTime = false;
    uint64_t startTime = 0;
};

// Looks the id up. Ids that are 0 or do not fit a positive pid_t are "no such process":
// handing them to kill() would address process groups instead.
ProcessInfo process_query(uint32_t pid);

uint32_t process_current_id();

// Start time of the calling process.
uint64_t process_current_start_time();
