#pragma once
// The receiver's identity key on disk, as a PEM private key file.

#include <openssl/evp.h>

// The key stored at path, or null when there is none or it cannot be read. A file that
// holds another kind of key, or a key under a pass phrase, sets *unusable: it is neither
// ours to use nor to overwrite. Nobody is asked for a pass phrase.
EVP_PKEY* crypto_read_key_file(const char* path, bool* unusable);
// Stores the key at path, readable by the owner only; false when it could not be stored.
bool crypto_write_key_file(const char* path, EVP_PKEY* key);
