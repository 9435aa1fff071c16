/*
 * Prints the oldest queued libcrypto error, or "unknown error" when the queue is empty, to stderr,
 * then empties the queue.
 */
#include "airplay/crypto_error.h"

#include <openssl/err.h>

#include <cstdio>

void crypto_report_error(const char* where)
{
    unsigned long code = ERR_get_error();
    char reason[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    std::fprintf(stderr, "Crypto error at %s: %s\n", where, reason);
    ERR_clear_error();
}
