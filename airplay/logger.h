#pragma once
// The receiver's logger: a level filter and one host sink, called one message at a time.

#include <mutex>

enum {
    LOGGER_ERR = 3,
    LOGGER_WARNING = 4,
    LOGGER_INFO = 6,
    LOGGER_DEBUG = 7,
    LOGGER_DEBUG_DATA = 8,
};

using logger_callback_t = void (*)(void* context, int level, const char* message);

struct logger_t {
    std::mutex level_lock;
    std::mutex callback_lock;
    int level = LOGGER_WARNING;
    void* callback_context = nullptr;
    logger_callback_t callback = nullptr;
};

// Longest message handed to the sink; a longer one is cut and followed by a notice.
constexpr int LOGGER_MESSAGE_MAX = 4095;

logger_t* logger_init();
void logger_destroy(logger_t* logger);
void logger_set_level(logger_t* logger, int level);
int logger_get_level(logger_t* logger);
void logger_set_callback(logger_t* logger, logger_callback_t callback, void* context);
void logger_log(logger_t* logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
