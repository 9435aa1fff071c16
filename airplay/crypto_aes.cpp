/*
 * Wraps an EVP cipher context for AES-128 in CTR or CBC mode, keeping key, IV, direction and
 * cipher so a reset can restart the stream from its beginning. Padding is off throughout. The
 * update-only calls continue the CTR key stream or the CBC chain across calls, while aes_encrypt
 * and aes_decrypt also finalise. For CTR the context counts how far into the current 16-byte key
 * stream block it is, so aes_ctr_start_fresh_block can skip to a boundary. GCM encryption and
 * decryption are one-shot calls with their own context.
 */
#include "airplay/crypto.h"

#include "airplay/crypto_error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

// key and iv are kept so aes_reset can re-initialise. direction 1 encrypts; any other value is
// stored as 0 and decrypts.
struct aes_ctx_t {
    EVP_CIPHER_CTX* cipher_ctx = nullptr;
    uint8_t key[AES_128_BLOCK_SIZE] = {};
    uint8_t iv[AES_128_BLOCK_SIZE] = {};
    int direction = 1;
    // Bytes of the current CTR key stream block already used, from 0 to 15.
    uint8_t block_offset = 0;
    aes_cipher_t cipher = nullptr;
};

namespace {

int cipher_init(aes_ctx_t* ctx, const char* where)
{
    int ok = ctx->direction == 1 ? EVP_EncryptInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, ctx->key, ctx->iv)
                                 : EVP_DecryptInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, ctx->key, ctx->iv);
    // With padding off, no bytes are added or stripped, so the output length equals the input
    // length for whole CBC blocks and for any CTR length.
    if (ok != 1 || EVP_CIPHER_CTX_set_padding(ctx->cipher_ctx, 0) != 1) {
        crypto_report_error(where);
        return -1;
    }
    return 0;
}

// XOR with the key stream (CTR) or one CBC step without finalisation, so that the chain
// and the key stream run on across calls.
int cipher_update(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length, bool encrypt, const char* where)
{
    if (!ctx || length < 0) return -1;
    // A zero length returns at once without touching the context.
    if (length == 0) return 0;
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx->cipher_ctx, out, &written, in, length)
                     : EVP_DecryptUpdate(ctx->cipher_ctx, out, &written, in, length);
    if (ok != 1) {
        crypto_report_error(where);
        return -1;
    }
    return written;
}

}  // namespace

aes_cipher_t aes_cipher_ctr()
{
    return EVP_aes_128_ctr();
}
aes_cipher_t aes_cipher_cbc()
{
    return EVP_aes_128_cbc();
}

aes_ctx_t* aes_init(const uint8_t* key, const uint8_t* iv, aes_cipher_t cipher, int direction)
{
    auto* ctx = new (std::nothrow) aes_ctx_t();
    if (!ctx) return nullptr;
    ctx->cipher_ctx = EVP_CIPHER_CTX_new();
    if (!ctx->cipher_ctx) {
        crypto_report_error("aes_init");
        delete ctx;
        return nullptr;
    }
    std::memcpy(ctx->key, key, sizeof ctx->key);
    std::memcpy(ctx->iv, iv, sizeof ctx->iv);
    ctx->direction = direction == 1 ? 1 : 0;
    ctx->cipher = cipher;
    if (cipher_init(ctx, "aes_init") != 0) {
        aes_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

int aes_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    int written = cipher_update(ctx, in, out, length, true, "aes_encrypt");
    if (written < 0) return -1;
    int tail = 0;
    // Finalising adds no padding here because padding is off, and it fails when the CBC input
    // leaves a partial block.
    if (EVP_EncryptFinal_ex(ctx->cipher_ctx, out + written, &tail) != 1) {
        crypto_report_error("aes_encrypt");
        return -1;
    }
    return written + tail;
}

int aes_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    int written = cipher_update(ctx, in, out, length, false, "aes_decrypt");
    if (written < 0) return -1;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx->cipher_ctx, out + written, &tail) != 1) {
        crypto_report_error("aes_decrypt");
        return -1;
    }
    return written + tail;
}

int aes_reset(aes_ctx_t* ctx, aes_cipher_t cipher, int direction)
{
    if (!ctx) return -1;
    // The reset clears the EVP state, and cipher_init then reloads the stored key and IV. CTR
    // restarts at the IV counter and CBC at the original chain.
    if (EVP_CIPHER_CTX_reset(ctx->cipher_ctx) != 1) {
        crypto_report_error("aes_reset");
        return -1;
    }
    ctx->cipher = cipher;
    ctx->direction = direction == 1 ? 1 : 0;
    return cipher_init(ctx, "aes_reset");
}

void aes_destroy(aes_ctx_t* ctx)
{
    if (!ctx) return;
    EVP_CIPHER_CTX_free(ctx->cipher_ctx);
    delete ctx;
}

aes_ctx_t* aes_ctr_init(const uint8_t* key, const uint8_t* iv)
{
    return aes_init(key, iv, aes_cipher_ctr(), 1);
}

int aes_ctr_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    int written = cipher_update(ctx, in, out, length, true, "aes_encrypt");
    if (written < 0) return -1;
    // Example: from offset 0, 20 bytes leave offset 4, and 12 more bring it back to 0.
    ctx->block_offset = static_cast<uint8_t>((ctx->block_offset + length) % AES_128_BLOCK_SIZE);
    return written;
}

int aes_ctr_start_fresh_block(aes_ctx_t* ctx)
{
    if (!ctx) return -1;
    if (ctx->block_offset == 0) return 0;
    // A local scratch block: its content never matters, and callers on other threads
    // must not share it.
    uint8_t waste[AES_128_BLOCK_SIZE] = {};
    // Encrypting the remaining 16 - offset bytes of the block throws that key stream away. At
    // offset 4 this consumes 12 bytes, so the next byte uses a new block.
    if (cipher_update(ctx, waste, waste, AES_128_BLOCK_SIZE - ctx->block_offset, true, "aes_encrypt") < 0) return -1;
    ctx->block_offset = 0;
    return 0;
}

int aes_ctr_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    // CTR decryption is the same key stream XOR as encryption, so the encrypt direction is used.
    return cipher_update(ctx, in, out, length, true, "aes_encrypt");
}

int aes_ctr_reset(aes_ctx_t* ctx)
{
    return aes_reset(ctx, aes_cipher_ctr(), 1);
}

int aes_ctr_block_offset(const aes_ctx_t* ctx)
{
    return ctx ? ctx->block_offset : 0;
}

void aes_ctr_destroy(aes_ctx_t* ctx)
{
    aes_destroy(ctx);
}

aes_ctx_t* aes_cbc_init(const uint8_t* key, const uint8_t* iv, int direction)
{
    return aes_init(key, iv, aes_cipher_cbc(), direction);
}

int aes_cbc_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    // Only whole 16-byte blocks are accepted, since no padding or finalisation handles a
    // remainder. A length of 32 passes; 20 returns -1.
    if (length % AES_128_BLOCK_SIZE != 0) return -1;
    return cipher_update(ctx, in, out, length, true, "aes_encrypt");
}

int aes_cbc_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
    if (length % AES_128_BLOCK_SIZE != 0) return -1;
    return cipher_update(ctx, in, out, length, false, "aes_decrypt");
}

int aes_cbc_reset(aes_ctx_t* ctx)
{
    // The stored direction is kept, so a decrypting CBC context stays one after the reset.
    return ctx ? aes_reset(ctx, aes_cipher_cbc(), ctx->direction) : -1;
}

void aes_cbc_destroy(aes_ctx_t* ctx)
{
    aes_destroy(ctx);
}

int gcm_encrypt(const uint8_t* plaintext, int length, uint8_t* ciphertext, const uint8_t* key, const uint8_t* iv,
                uint8_t* tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, tail = 0;
    // The && chain stops at the first failing step. The 16-byte IV length must be set before the
    // key and IV are loaded, and the tag is 16 bytes.
    bool ok = ctx && length >= 0 && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1 &&
              EVP_EncryptUpdate(ctx, ciphertext, &written, plaintext, length) == 1 &&
              EVP_EncryptFinal_ex(ctx, ciphertext + written, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    if (!ok) crypto_report_error("gcm_encrypt");
    EVP_CIPHER_CTX_free(ctx);
    return ok ? written + tail : -1;
}

int gcm_decrypt(const uint8_t* ciphertext, int length, uint8_t* plaintext, const uint8_t* key, const uint8_t* iv,
                const uint8_t* tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, tail = 0;
    uint8_t expected[16];
    // The tag is copied because the set-tag control takes a non-const pointer.
    std::memcpy(expected, tag, sizeof expected);
    bool ok = ctx && length >= 0 && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(ctx, plaintext, &written, ciphertext, length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, expected) == 1;
    if (!ok) {
        crypto_report_error("gcm_decrypt");
        EVP_CIPHER_CTX_free(ctx);
        return -1;
    }
    // A tag that does not verify is no library failure, only a refused message.
    int verified = EVP_DecryptFinal_ex(ctx, plaintext + written, &tail);
    // Clears any error left by a failed tag check so it does not appear in a later error report.
    // Plaintext has already been written, so on -1 the caller must discard it.
    ERR_clear_error();
    EVP_CIPHER_CTX_free(ctx);
    return verified == 1 ? written + tail : -1;
}
