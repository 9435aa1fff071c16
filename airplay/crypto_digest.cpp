/*
 * SHA-512 and MD5 contexts are thin holders of one EVP digest context each. Shared helpers report
 * any failure under the public function's name and return -1. A context runs init, updates and
 * final, and can be restarted with reset instead of being destroyed. sha512_digest and get_md5 run
 * that sequence once.
 */
#include "airplay/crypto.h"

#include "airplay/crypto_error.h"
#include "airplay/utils.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

struct sha_ctx_t {
    EVP_MD_CTX* digest_ctx = nullptr;
};

struct md5_ctx_t {
    EVP_MD_CTX* digest_ctx = nullptr;
};

namespace {

// On failure the half-made context is freed and the pointer nulled, so the caller can delete its
// holder without keeping a stale context.
int digest_init(EVP_MD_CTX** ctx, const EVP_MD* md, const char* where)
{
    *ctx = EVP_MD_CTX_new();
    if (!*ctx || EVP_DigestInit_ex(*ctx, md, nullptr) != 1) {
        crypto_report_error(where);
        EVP_MD_CTX_free(*ctx);
        *ctx = nullptr;
        return -1;
    }
    return 0;
}

int digest_update(EVP_MD_CTX* ctx, const uint8_t* data, int length, const char* where)
{
    // A null context or a negative length is reported like a library failure.
    if (!ctx || length < 0 || EVP_DigestUpdate(ctx, data, static_cast<size_t>(length)) != 1) {
        crypto_report_error(where);
        return -1;
    }
    return 0;
}

int digest_final(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* length, const char* where)
{
    unsigned int written = 0;
    if (!ctx || EVP_DigestFinal_ex(ctx, out, &written) != 1) {
        crypto_report_error(where);
        return -1;
    }
    // length is optional. SHA-512 writes 64 bytes and MD5 writes 16.
    if (length) *length = written;
    return 0;
}

int digest_reset(EVP_MD_CTX* ctx, const EVP_MD* md, const char* where)
{
    // Re-initialising the same context with its algorithm starts a new digest without
    // reallocating.
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        crypto_report_error(where);
        return -1;
    }
    return 0;
}

}  // namespace

sha_ctx_t* sha_init()
{
    auto* ctx = new (std::nothrow) sha_ctx_t();
    // When new fails, null is returned without calling libcrypto.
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
    // The second part is skipped when its length is not positive, so second may be null then. A
    // negative first_length makes sha_update fail.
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
    // string must be NUL-terminated, and its bytes up to the terminator are hashed. The 16-byte
    // digest is returned as hex text from utils_hex_to_string, or null on any failure.
    bool ok = md5_update(ctx, reinterpret_cast<const uint8_t*>(string), static_cast<int>(std::strlen(string))) == 0 &&
              md5_final(ctx, digest, nullptr) == 0;
    md5_destroy(ctx);
    return ok ? utils_hex_to_string(digest, MD5_DIGEST_SIZE) : nullptr;
}
