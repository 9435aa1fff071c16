#include "airplay/crypto.h"

#include "airplay/crypto_handles.h"
#include "airplay/utils.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

struct aes_ctx_t {
    EVP_CIPHER_CTX* cipher_ctx = nullptr;
    uint8_t key[AES_128_BLOCK_SIZE] = {};
    uint8_t iv[AES_128_BLOCK_SIZE] = {};
    int direction = 1;
    uint8_t block_offset = 0;
    aes_cipher_t cipher = nullptr;
};

struct sha_ctx_t {
    EVP_MD_CTX* digest_ctx = nullptr;
};

struct md5_ctx_t {
    EVP_MD_CTX* digest_ctx = nullptr;
};

namespace {

void report(const char* where)
{
    unsigned long code = ERR_get_error();
    char reason[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    std::fprintf(stderr, "Crypto error at %s: %s\n", where, reason);
    ERR_clear_error();
}

int cipher_init(aes_ctx_t* ctx, const char* where)
{
    int ok = ctx->direction == 1 ? EVP_EncryptInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, ctx->key, ctx->iv)
                                 : EVP_DecryptInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, ctx->key, ctx->iv);
    if (ok != 1 || EVP_CIPHER_CTX_set_padding(ctx->cipher_ctx, 0) != 1) {
        report(where);
        return -1;
    }
    return 0;
}

// XOR with the key stream (CTR) or one CBC step without finalisation, so that the chain
// and the key stream run on across calls.
int cipher_update(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length, bool encrypt, const char* where)
{
    if (!ctx || length < 0) return -1;
    if (length == 0) return 0;
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx->cipher_ctx, out, &written, in, length)
                     : EVP_DecryptUpdate(ctx->cipher_ctx, out, &written, in, length);
    if (ok != 1) {
        report(where);
        return -1;
    }
    return written;
}

int digest_init(EVP_MD_CTX** ctx, const EVP_MD* md, const char* where)
{
    *ctx = EVP_MD_CTX_new();
    if (!*ctx || EVP_DigestInit_ex(*ctx, md, nullptr) != 1) {
        report(where);
        EVP_MD_CTX_free(*ctx);
        *ctx = nullptr;
        return -1;
    }
    return 0;
}

int digest_update(EVP_MD_CTX* ctx, const uint8_t* data, int length, const char* where)
{
    if (!ctx || length < 0 || EVP_DigestUpdate(ctx, data, static_cast<size_t>(length)) != 1) {
        report(where);
        return -1;
    }
    return 0;
}

int digest_final(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* length, const char* where)
{
    unsigned int written = 0;
    if (!ctx || EVP_DigestFinal_ex(ctx, out, &written) != 1) {
        report(where);
        return -1;
    }
    if (length) *length = written;
    return 0;
}

int digest_reset(EVP_MD_CTX* ctx, const EVP_MD* md, const char* where)
{
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        report(where);
        return -1;
    }
    return 0;
}

EVP_PKEY* generate_key(int type, const char* where)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        report(where);
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

int get_raw_public(EVP_PKEY* key, uint8_t* raw, const char* where)
{
    size_t length = 32;
    if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != 32) {
        report(where);
        return -1;
    }
    return 0;
}

EVP_PKEY* read_key_file(const char* path, bool* unusable)
{
    *unusable = false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ERR_clear_error();
    if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        // Another program's key: neither usable nor ours to overwrite.
        EVP_PKEY_free(key);
        *unusable = true;
        return nullptr;
    }
    return key;
}

bool write_key_file(const char* path, EVP_PKEY* key)
{
    // The key goes to a private file beside the target, which then replaces it whole: a
    // crash or a reader in between never meets a half-written key, and the key is never
    // readable by others, whatever rights an older file had.
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.XXXXXX", path) >= static_cast<int>(sizeof temp)) return false;
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        unlink(temp);
        return false;
    }
    ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        ERR_clear_error();
        unlink(temp);
    }
    return ok;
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
        report("aes_init");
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
    if (EVP_EncryptFinal_ex(ctx->cipher_ctx, out + written, &tail) != 1) {
        report("aes_encrypt");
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
        report("aes_decrypt");
        return -1;
    }
    return written + tail;
}

int aes_reset(aes_ctx_t* ctx, aes_cipher_t cipher, int direction)
{
    if (!ctx) return -1;
    if (EVP_CIPHER_CTX_reset(ctx->cipher_ctx) != 1) {
        report("aes_reset");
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
    if (cipher_update(ctx, waste, waste, AES_128_BLOCK_SIZE - ctx->block_offset, true, "aes_encrypt") < 0) return -1;
    ctx->block_offset = 0;
    return 0;
}

int aes_ctr_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length)
{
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
    bool ok = ctx && length >= 0 && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1 &&
              EVP_EncryptUpdate(ctx, ciphertext, &written, plaintext, length) == 1 &&
              EVP_EncryptFinal_ex(ctx, ciphertext + written, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    if (!ok) report("gcm_encrypt");
    EVP_CIPHER_CTX_free(ctx);
    return ok ? written + tail : -1;
}

int gcm_decrypt(const uint8_t* ciphertext, int length, uint8_t* plaintext, const uint8_t* key, const uint8_t* iv,
                const uint8_t* tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, tail = 0;
    uint8_t expected[16];
    std::memcpy(expected, tag, sizeof expected);
    bool ok = ctx && length >= 0 && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(ctx, plaintext, &written, ciphertext, length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, expected) == 1;
    if (!ok) {
        report("gcm_decrypt");
        EVP_CIPHER_CTX_free(ctx);
        return -1;
    }
    // A tag that does not verify is no library failure, only a refused message.
    int verified = EVP_DecryptFinal_ex(ctx, plaintext + written, &tail);
    ERR_clear_error();
    EVP_CIPHER_CTX_free(ctx);
    return verified == 1 ? written + tail : -1;
}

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
        report("x25519_key_from_raw");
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
    size_t length = X25519_KEY_SIZE;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours->key, nullptr);
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs->key) == 1 &&
              EVP_PKEY_derive(ctx, secret, &length) == 1 && length == X25519_KEY_SIZE;
    if (!ok) report("x25519_derive_secret");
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
    EVP_PKEY* key = read_key_file(keyfile, &unusable);
    if (unusable) {
        std::fprintf(stderr, "Crypto error at ed25519_key_generate: %s holds a key that is not Ed25519\n", keyfile);
        return nullptr;
    }
    if (!key) {
        key = generate_key(EVP_PKEY_ED25519, "ed25519_key_generate");
        if (!key) return nullptr;
        // A key that cannot be stored still serves this run.
        if (write_key_file(keyfile, key) && new_key) *new_key = 1;
    }
    auto* handle = new (std::nothrow) ed25519_key_t{key};
    if (!handle) EVP_PKEY_free(key);
    return handle;
}

ed25519_key_t* ed25519_key_from_raw(const uint8_t* raw)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, ED25519_KEY_SIZE);
    if (!key) {
        report("ed25519_key_from_raw");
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
    if (EVP_PKEY_up_ref(key->key) != 1) {
        report("ed25519_key_copy");
        return nullptr;
    }
    auto* handle = new (std::nothrow) ed25519_key_t{key->key};
    if (!handle) EVP_PKEY_free(key->key);
    return handle;
}

int ed25519_sign(uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                 const ed25519_key_t* key)
{
    if (!key || signature_length < ED25519_SIGNATURE_SIZE || message_length < 0) return -1;
    size_t length = static_cast<size_t>(signature_length);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key->key) == 1 &&
              EVP_DigestSign(ctx, signature, &length, message, static_cast<size_t>(message_length)) == 1;
    if (!ok) report("ed25519_sign");
    EVP_MD_CTX_free(ctx);
    return ok ? 0 : -1;
}

int ed25519_verify(const uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                   const ed25519_key_t* key)
{
    if (!key || signature_length < 0 || message_length < 0) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key->key) != 1) {
        report("ed25519_verify");
        EVP_MD_CTX_free(ctx);
        return 0;
    }
    int result = EVP_DigestVerify(ctx, signature, static_cast<size_t>(signature_length), message,
                                  static_cast<size_t>(message_length));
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

sha_ctx_t* sha_init()
{
    auto* ctx = new (std::nothrow) sha_ctx_t();
    if (ctx && digest_init(&ctx->digest_ctx, EVP_sha512(), "sha_init") != 0) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

int sha_update(sha_ctx_t* ctx, const uint8_t* data, int length)
{
    return digest_update(ctx ? ctx->digest_ctx : nullptr, data, length, "sha_update");
}

int sha_final(sha_ctx_t* ctx, uint8_t* out, unsigned int* length)
{
    return digest_final(ctx ? ctx->digest_ctx : nullptr, out, length, "sha_final");
}

int sha_reset(sha_ctx_t* ctx)
{
    return digest_reset(ctx ? ctx->digest_ctx : nullptr, EVP_sha512(), "sha_reset");
}

void sha_destroy(sha_ctx_t* ctx)
{
    if (!ctx) return;
    EVP_MD_CTX_free(ctx->digest_ctx);
    delete ctx;
}

md5_ctx_t* md5_init()
{
    auto* ctx = new (std::nothrow) md5_ctx_t();
    if (ctx && digest_init(&ctx->digest_ctx, EVP_md5(), "md5_init") != 0) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

int md5_update(md5_ctx_t* ctx, const uint8_t* data, int length)
{
    return digest_update(ctx ? ctx->digest_ctx : nullptr, data, length, "md5_update");
}

int md5_final(md5_ctx_t* ctx, uint8_t* out, unsigned int* length)
{
    return digest_final(ctx ? ctx->digest_ctx : nullptr, out, length, "md5_final");
}

int md5_reset(md5_ctx_t* ctx)
{
    return digest_reset(ctx ? ctx->digest_ctx : nullptr, EVP_md5(), "md5_reset");
}

void md5_destroy(md5_ctx_t* ctx)
{
    if (!ctx) return;
    EVP_MD_CTX_free(ctx->digest_ctx);
    delete ctx;
}

int sha512_digest(uint8_t* out, const uint8_t* first, int first_length, const uint8_t* second, int second_length)
{
    sha_ctx_t* ctx = sha_init();
    if (!ctx) return -1;
    int result = sha_update(ctx, first, first_length);
    if (result == 0 && second_length > 0) result = sha_update(ctx, second, second_length);
    if (result == 0) result = sha_final(ctx, out, nullptr);
    sha_destroy(ctx);
    return result;
}

char* get_md5(const char* string)
{
    md5_ctx_t* ctx = md5_init();
    if (!ctx) return nullptr;
    uint8_t digest[MD5_DIGEST_SIZE];
    bool ok = md5_update(ctx, reinterpret_cast<const uint8_t*>(string), static_cast<int>(std::strlen(string))) == 0 &&
              md5_final(ctx, digest, nullptr) == 0;
    md5_destroy(ctx);
    return ok ? utils_hex_to_string(digest, MD5_DIGEST_SIZE) : nullptr;
}

int get_random_bytes(uint8_t* buffer, int count)
{
    if (count < 0) return 0;
    return RAND_bytes(buffer, count);
}

void pk_to_base64(const uint8_t* data, int length, char* out, int out_size)
{
    if (!out || out_size <= 0) return;
    std::memset(out, 0, static_cast<size_t>(out_size));
    int needed = 4 * ((length + 2) / 3);
    if (length < 0 || needed + 1 > out_size) return;
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, length);
}
