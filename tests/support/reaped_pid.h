#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

// A process id that belonged to a process which has ended and been reaped: what a table
// entry of a consumer that is gone carries.
inline uint32_t reapedPid()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return uint32_t(child);
}
