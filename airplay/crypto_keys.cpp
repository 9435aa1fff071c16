/*
 * Wraps libcrypto X25519 and Ed25519 keys in heap handles, each owning one EVP_PKEY reference that
 * the matching destroy call releases. X25519 handles come from generation or raw public bytes and
 * meet in the shared-secret derivation. Ed25519 handles come from the key file, raw public bytes
 * or a copy, and serve signing and verification. Every constructor frees the EVP_PKEY when the
 * handle itself cannot be allocated, so a null result leaves no key behind. libcrypto failures are
 * reported through crypto_report_error, except a rejected signature, which is an ordinary answer.
 */
#include "airplay/crypto.h"

#include "airplay/crypto_error.h"
#include "airplay/crypto_handles.h"
#include "airplay/crypto_key_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <new>

namespace {

// A fresh key of the given libcrypto type, or null after reporting under where; EVP_PKEY_CTX_free
// accepts the null context of a failed allocation.
EVP_PKEY* generate_key(int type, const char* where)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        crypto_report_error(where);
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

int get_raw_public(EVP_PKEY* key, uint8_t* raw, const char* where)
{
    // length enters as the buffer's capacity and comes back as the bytes written; any result other
    // than 32 bytes counts as failure, so raw must hold 32 bytes.
    size_t length = 32;
    if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != 32) {
        crypto_report_error(where);
        return -1;
    }
    return 0;
}

}  // namespace

x25519_key_t* x25519_key_generate()
{
    EVP_PKEY* key = generate_key(EVP_PKEY_X25519, "x25519_key_generate");
    if (!key) return nullptr;
    auto* handle = new (std::nothrow) x25519_key_t{key};
    if (!handle) EVP_PKEY_free(key);
    return handle;
}

x25519_key_t* x25519_key_from_raw(const uint8_t* raw)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw, X25519_KEY_SIZE);
    if (!key) {
        crypto_report_error("x25519_key_from_raw");
        return nullptr;
    }
    auto* handle = new (std::nothrow) x25519_key_t{key};
    if (!handle) EVP_PKEY_free(key);
    return handle;
}

int x25519_key_get_raw(uint8_t* raw, const x25519_key_t* key)
{
    return key ? get_raw_public(key->key, raw, "x25519_key_get_raw") : -1;
}

int x25519_derive_secret(uint8_t* secret, const x25519_key_t* ours, const x25519_key_t* theirs)
{
    if (!ours || !theirs) return -1;
    // secret must hold X25519_KEY_SIZE bytes; a derivation of any other length counts as failure.
    size_t length = X25519_KEY_SIZE;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours->key, nullptr);
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs->key) == 1 &&
              EVP_PKEY_derive(ctx, secret, &length) == 1 && length == X25519_KEY_SIZE;
    if (!ok) crypto_report_error("x25519_derive_secret");
    EVP_PKEY_CTX_free(ctx);
    return ok ? 0 : -1;
}

void x25519_key_destroy(x25519_key_t* key)
{
    if (!key) return;
    EVP_PKEY_free(key->key);
    delete key;
}

ed25519_key_t* ed25519_key_generate(const char* device_id, const char* keyfile, int* new_key)
{
    (void)device_id;
    if (new_key) *new_key = 0;
    if (!keyfile || !*keyfile) {
        std::fprintf(stderr, "Crypto error at ed25519_key_generate: %s\n",
                     "no key file path; a key derived from the device id would be predictable");
        return nullptr;
    }
    bool unusable = false;
    EVP_PKEY* key = crypto_read_key_file(keyfile, &unusable);
    // A foreign or pass-phrase key is left where it is and no new key is made, so that file is
    // never overwritten.
    if (unusable) {
        std::fprintf(stderr, "Crypto error at ed25519_key_generate: %s holds a key that is not a plain Ed25519 key\n",
                     keyfile);
        return nullptr;
    }
    // No readable key (no file, or contents that do not parse) means a new key is generated and
    // stored; *new_key becomes 1 only when the store succeeded.
    if (!key) {
        key = generate_key(EVP_PKEY_ED25519, "ed25519_key_generate");
        if (!key) return nullptr;
        // A key that cannot be stored still serves this run.
        if (crypto_write_key_file(keyfile, key) && new_key) *new_key = 1;
    }
    auto* handle = new (std::nothrow) ed25519_key_t{key};
    if (!handle) EVP_PKEY_free(key);
    return handle;
}

ed25519_key_t* ed25519_key_from_raw(const uint8_t* raw)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, ED25519_KEY_SIZE);
    if (!key) {
        crypto_report_error("ed25519_key_from_raw");
        return nullptr;
    }
    auto* handle = new (std::nothrow) ed25519_key_t{key};
    if (!handle) EVP_PKEY_free(key);
    return handle;
}

int ed25519_key_get_raw(uint8_t* raw, const ed25519_key_t* key)
{
    return key ? get_raw_public(key->key, raw, "ed25519_key_get_raw") : -1;
}

ed25519_key_t* ed25519_key_copy(const ed25519_key_t* key)
{
    if (!key) return nullptr;
    // The copy shares the same EVP_PKEY by raising its reference count, so each handle's destroy
    // drops one reference and the key lives until both are gone.
    if (EVP_PKEY_up_ref(key->key) != 1) {
        crypto_report_error("ed25519_key_copy");
        return nullptr;
    }
    auto* handle = new (std::nothrow) ed25519_key_t{key->key};
    // Drops the reference just taken when the handle cannot be allocated.
    if (!handle) EVP_PKEY_free(key->key);
    return handle;
}

int ed25519_sign(uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                 const ed25519_key_t* key)
{
    // signature_length must reach ED25519_SIGNATURE_SIZE; the null digest in the init call selects
    // one-shot Ed25519 signing over the whole message.
    if (!key || signature_length < ED25519_SIGNATURE_SIZE || message_length < 0) return -1;
    size_t length = static_cast<size_t>(signature_length);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key->key) == 1 &&
              EVP_DigestSign(ctx, signature, &length, message, static_cast<size_t>(message_length)) == 1;
    if (!ok) crypto_report_error("ed25519_sign");
    EVP_MD_CTX_free(ctx);
    return ok ? 0 : -1;
}

int ed25519_verify(const uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                   const ed25519_key_t* key)
{
    // Returns 1 only for a valid signature; bad arguments, setup failures and rejected signatures
    // all give 0.
    if (!key || signature_length < 0 || message_length < 0) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key->key) != 1) {
        crypto_report_error("ed25519_verify");
        EVP_MD_CTX_free(ctx);
        return 0;
    }
    int result = EVP_DigestVerify(ctx, signature, static_cast<size_t>(signature_length), message,
                                  static_cast<size_t>(message_length));
    // A signature that does not verify leaves errors on the libcrypto queue; they are cleared
    // without a report because rejection is an expected result.
    ERR_clear_error();
    EVP_MD_CTX_free(ctx);
    return result == 1 ? 1 : 0;
}

void ed25519_key_destroy(ed25519_key_t* key)
{
    if (!key) return;
    EVP_PKEY_free(key->key);
    delete key;
}
