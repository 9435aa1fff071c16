#pragma once
// The FairPlay handshake and stream-key recovery, as one replaceable module. The library
// ships no FairPlay implementation: the module below refuses every step, so a sender's
// fp-setup gets an empty reply and gives up. A real module, or the deterministic one of the
// tests, is installed with raop_set_fairplay_module().

#include <cstdint>

struct logger_t;
struct fairplay_t;

constexpr int FAIRPLAY_SETUP_REQUEST_SIZE = 16;
constexpr int FAIRPLAY_SETUP_REPLY_SIZE = 142;
constexpr int FAIRPLAY_HANDSHAKE_REQUEST_SIZE = 164;
constexpr int FAIRPLAY_HANDSHAKE_REPLY_SIZE = 32;
constexpr int FAIRPLAY_ENCRYPTED_KEY_SIZE = 72;
constexpr int FAIRPLAY_KEY_SIZE = 16;

struct fairplay_module_t {
    fairplay_t* (*create)(logger_t* logger);
    // Each step returns 0 on success.
    int (*setup)(fairplay_t* fairplay, const unsigned char request[FAIRPLAY_SETUP_REQUEST_SIZE],
                 unsigned char reply[FAIRPLAY_SETUP_REPLY_SIZE]);
    int (*handshake)(fairplay_t* fairplay, const unsigned char request[FAIRPLAY_HANDSHAKE_REQUEST_SIZE],
                     unsigned char reply[FAIRPLAY_HANDSHAKE_REPLY_SIZE]);
    int (*decrypt)(fairplay_t* fairplay, const unsigned char encrypted_key[FAIRPLAY_ENCRYPTED_KEY_SIZE],
                   unsigned char key[FAIRPLAY_KEY_SIZE]);
    void (*destroy)(fairplay_t* fairplay);
};

// The module used until the host installs another: sessions exist, every step fails.
const fairplay_module_t* fairplay_module_unavailable();
