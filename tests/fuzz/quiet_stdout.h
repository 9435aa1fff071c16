#pragma once
// Sends the process's stdout to /dev/null: the code under test prints some of its lines there
// as the system does (the playlist language choice, say), which at tens of thousands of
// inputs a second would be most of a run's time. libFuzzer reports on stderr.

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

inline bool fuzz_quiet_stdout()
{
    static const bool done = [] {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
        ::close(null);
        return true;
    }();
    return done;
}
