/*
 * Implements the fairplay_module_t function table for tests, with replies that are fixed functions
 * of the request; the same reply functions are exported so a test client can predict every byte.
 * The steps field of fairplay_t enforces the call order: setup sets it to 1, handshake needs 1 and
 * sets 2, and decrypt needs 2 and leaves it there. Setup reply byte i is the request byte at i
 * modulo the request size, plus i, wrapping at 256. The handshake reply reads the request
 * backwards, XORed with 0xa5, and decrypt XORs each key byte with 0x5a.
 */
#include "tests/airplay/fairplay_test_module.h"

#include <new>

struct fairplay_t {
    int steps = 0;
};

namespace {

fairplay_t* create(logger_t*)
{
    return new (std::nothrow) fairplay_t();
}

int setup(fairplay_t* fairplay, const unsigned char* request, unsigned char* reply)
{
    auto expected = fairplay_test_expected_setup(request);
    for (int i = 0; i < FAIRPLAY_SETUP_REPLY_SIZE; ++i) reply[i] = expected[i];
    fairplay->steps = 1;
    return 0;
}

int handshake(fairplay_t* fairplay, const unsigned char* request, unsigned char* reply)
{
    // The handshake only follows a setup, as with the real protocol.
    if (fairplay->steps != 1) return -1;
    auto expected = fairplay_test_expected_handshake(request);
    for (int i = 0; i < FAIRPLAY_HANDSHAKE_REPLY_SIZE; ++i) reply[i] = expected[i];
    fairplay->steps = 2;
    return 0;
}

int decrypt(fairplay_t* fairplay, const unsigned char* encrypted, unsigned char* key)
{
    if (fairplay->steps != 2) return -1;
    for (int i = 0; i < FAIRPLAY_KEY_SIZE; ++i) key[i] = encrypted[i] ^ 0x5a;
    return 0;
}

void destroy(fairplay_t* fairplay)
{
    delete fairplay;
}

const fairplay_module_t module = {create, setup, handshake, decrypt, destroy};

}  // namespace

const fairplay_module_t* fairplay_test_module()
{
    return &module;
}

std::vector<unsigned char> fairplay_test_expected_setup(const unsigned char* request)
{
    std::vector<unsigned char> reply(FAIRPLAY_SETUP_REPLY_SIZE);
    for (int i = 0; i < FAIRPLAY_SETUP_REPLY_SIZE; ++i)
        reply[i] = static_cast<unsigned char>(request[i % FAIRPLAY_SETUP_REQUEST_SIZE] + i);
    return reply;
}

std::vector<unsigned char> fairplay_test_expected_handshake(const unsigned char* request)
{
    std::vector<unsigned char> reply(FAIRPLAY_HANDSHAKE_REPLY_SIZE);
    for (int i = 0; i < FAIRPLAY_HANDSHAKE_REPLY_SIZE; ++i)
        reply[i] = static_cast<unsigned char>(request[FAIRPLAY_HANDSHAKE_REQUEST_SIZE - 1 - i] ^ 0xa5);
    return reply;
}
