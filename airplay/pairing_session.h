#pragma once
// The identity and per-connection pairing records, shared by the pair-verify and the PIN
// pairing code. Only the server thread touches a session.

#include "airplay/crypto.h"

#include <cstdint>

constexpr int SRP_USERNAME_MAX = 24;
constexpr int SRP_SALT_SIZE = 16;
constexpr int SRP_VERIFIER_SIZE = 256;
constexpr int SRP_KEY_SIZE = 40;
constexpr int SRP_PRIVATE_SIZE = 32;

// One PIN exchange: numbers right-aligned in their fields, leading bytes zero.
struct srp_state_t {
    uint8_t salt[SRP_SALT_SIZE];
    uint8_t verifier[SRP_VERIFIER_SIZE];
    uint8_t session_key[SRP_KEY_SIZE];  // valid once `proven`
    uint8_t b[SRP_PRIVATE_SIZE];
    int salt_length;  // bytes of the salt as sent, at the end of `salt`
    bool proven;      // the client's proof checked out; the key exchange may run once
};

struct pairing_t {
    ed25519_key_t* ed = nullptr;
};

struct pairing_session_t {
    int status = 0;
    ed25519_key_t* ed_ours = nullptr;
    ed25519_key_t* ed_theirs = nullptr;
    x25519_key_t* ecdh_ours = nullptr;
    x25519_key_t* ecdh_theirs = nullptr;
    uint8_t ecdh_secret[X25519_KEY_SIZE] = {};
    char username[SRP_USERNAME_MAX + 1] = {};
    uint8_t client_pk[ED25519_KEY_SIZE] = {};
    bool client_pk_stored = false;
    srp_state_t* srp = nullptr;
};

// Wipes and frees the session's SRP state; safe without one.
void srp_state_discard(pairing_session_t* session);
