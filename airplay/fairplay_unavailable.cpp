/*
 * Supplies the default FairPlay module. create and destroy manage a session that holds only a
 * logger, and setup, handshake and decrypt each log one error and return -1 without touching their
 * buffers, so callers see every step fail.
 */
#include "airplay/fairplay.h"

#include "airplay/logger.h"

#include <new>

struct fairplay_t {
    logger_t* logger = nullptr;
};

namespace {

fairplay_t* create(logger_t* logger)
{
    return new (std::nothrow) fairplay_t{logger};
}

int refuse(logger_t* logger)
{
    logger_log(logger, LOGGER_ERR, "FairPlay is not available in this build");
    return -1;
}

int setup(fairplay_t* fairplay, const unsigned char*, unsigned char*)
{
    return refuse(fairplay->logger);
}
int handshake(fairplay_t* fairplay, const unsigned char*, unsigned char*)
{
    return refuse(fairplay->logger);
}
int decrypt(fairplay_t* fairplay, const unsigned char*, unsigned char*)
{
    return refuse(fairplay->logger);
}
void destroy(fairplay_t* fairplay)
{
    delete fairplay;
}

// Initializers follow the field order of fairplay_module_t.
const fairplay_module_t module = {create, setup, handshake, decrypt, destroy};

}  // namespace

const fairplay_module_t* fairplay_module_unavailable()
{
    return &module;
}
