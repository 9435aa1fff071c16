#include "airplay/fairplay.h"

#include "airplay/logger.h"

struct fairplay_t {
    logger_t *logger = nullptr;
};

namespace {

// One shared empty session: nothing is held per connection.
fairplay_t unavailable_session;

fairplay_t *create(logger_t *) { return &unavailable_session; }

int refuse(logger_t *logger)
{
    logger_log(logger, LOGGER_ERR, "FairPlay is not available in this build");
    return -1;
}

int setup(fairplay_t *fairplay, const unsigned char *, unsigned char *) { return refuse(fairplay->logger); }
int handshake(fairplay_t *fairplay, const unsigned char *, unsigned char *) { return refuse(fairplay->logger); }
int decrypt(fairplay_t *fairplay, const unsigned char *, unsigned char *) { return refuse(fairplay->logger); }
void destroy(fairplay_t *) {}

const fairplay_module_t module = {create, setup, handshake, decrypt, destroy};

} // namespace

const fairplay_module_t *fairplay_module_unavailable() { return &module; }
