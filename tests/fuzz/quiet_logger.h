#pragma once
// A logger at the most verbose level whose lines go nowhere: every log line of the code under
// test is formatted, so that hostile bytes reach the dumps too.

#include "airplay/logger.h"

#include <cstdlib>

inline logger_t* fuzz_quiet_logger()
{
    static logger_t* logger = [] {
        logger_t* made = logger_init();
        if (!made) std::abort();
        logger_set_level(made, LOGGER_DEBUG_DATA);
        logger_set_callback(
            made, [](void*, int, const char*) {}, nullptr);
        return made;
    }();
    return logger;
}
