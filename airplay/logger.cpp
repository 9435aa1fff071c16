/*
 * A message passes only when its level is at or below the set level. It is then formatted into a
 * fixed buffer and handed to the host sink. Level and sink have separate locks, so setting one
 * never waits on the other.
 */
#include "airplay/logger.h"

#include <cstdarg>
#include <cstdio>
#include <new>

logger_t* logger_init()
{
    // Returns null when memory runs out.
    return new (std::nothrow) logger_t();
}

void logger_destroy(logger_t* logger)
{
    delete logger;
}

void logger_set_level(logger_t* logger, int level)
{
    std::lock_guard lock(logger->level_lock);
    logger->level = level;
}

int logger_get_level(logger_t* logger)
{
    std::lock_guard lock(logger->level_lock);
    return logger->level;
}

void logger_set_callback(logger_t* logger, logger_callback_t callback, void* context)
{
    std::lock_guard lock(logger->callback_lock);
    logger->callback = callback;
    logger->callback_context = context;
}

void logger_log(logger_t* logger, int level, const char* format, ...)
{
    // Higher numbers are more verbose. At the default LOGGER_WARNING (4), a LOGGER_INFO (6)
    // message is dropped before any formatting.
    if (!logger || level > logger_get_level(logger)) return;

    char message[LOGGER_MESSAGE_MAX + 1] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole message would have had. A 5000-character message
    // therefore arrives as its first 4095 characters, followed by a notice naming 5000 and 4095.
    int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0) return;

    char notice[128] = {};
    bool truncated = length > LOGGER_MESSAGE_MAX;
    if (truncated)
        std::snprintf(notice, sizeof notice, "---logger message is truncated from %d to %d chars---\n", length,
                      LOGGER_MESSAGE_MAX);

    // The sink is called with callback_lock held, so messages reach it one at a time, and
    // logger_set_callback waits for a call in progress.
    std::lock_guard lock(logger->callback_lock);
    // Messages before the host installed its sink have nowhere to go.
    if (!logger->callback) return;
    logger->callback(logger->callback_context, level, message);
    if (truncated) logger->callback(logger->callback_context, level, notice);
}
