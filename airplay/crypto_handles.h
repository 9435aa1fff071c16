#pragma once
// What the crypto handles hold. Only the crypto layer and its tests look inside: a test
// wraps a key with known private bytes to check a wrapper against a published vector.

#include "airplay/crypto.h"

#include <openssl/evp.h>

struct x25519_key_t {
    EVP_PKEY* key = nullptr;
};

struct ed25519_key_t {
    EVP_PKEY* key = nullptr;
};
