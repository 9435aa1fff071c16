#pragma once
// A timing session that never starts: what the mirror stream and the host read of a
// session before its first reply, made once per process.

#include "airplay/raop_ntp.h"
#include "tests/fuzz/quiet_logger.h"

#include <cstdlib>

inline raop_ntp_s* fuzz_idle_timing()
{
    static raop_ntp_s* ntp = [] {
        int protocol = 0;
        raop_ntp_s* made = raop_ntp_init(fuzz_quiet_logger(), nullptr, "127.0.0.1", 4, 9, &protocol);
        if (!made) std::abort();
        return made;
    }();
    return ntp;
}
