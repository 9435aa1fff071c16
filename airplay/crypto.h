#pragma once
// The cryptographic primitives of the receiver, over libcrypto's EVP interface. Handles own
// one libcrypto object each; destroy functions accept null. A libcrypto failure is written
// to stderr as "Crypto error at <name>: <reason>" and the wrapper returns its failure value.

#include <cstdint>

struct evp_cipher_st;
using aes_cipher_t = const evp_cipher_st*;

struct aes_ctx_t;
struct x25519_key_t;
struct ed25519_key_t;
struct sha_ctx_t;
struct md5_ctx_t;

constexpr int AES_128_BLOCK_SIZE = 16;
constexpr int X25519_KEY_SIZE = 32;
constexpr int ED25519_KEY_SIZE = 32;
constexpr int ED25519_SIGNATURE_SIZE = 64;
constexpr int SHA512_DIGEST_SIZE = 64;
constexpr int MD5_DIGEST_SIZE = 16;

aes_cipher_t aes_cipher_ctr();
aes_cipher_t aes_cipher_cbc();

// Results: 0 (or a byte count) on success, -1 on failure.
aes_ctx_t* aes_init(const uint8_t* key, const uint8_t* iv, aes_cipher_t cipher, int direction);
int aes_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_reset(aes_ctx_t* ctx, aes_cipher_t cipher, int direction);
void aes_destroy(aes_ctx_t* ctx);

aes_ctx_t* aes_ctr_init(const uint8_t* key, const uint8_t* iv);
int aes_ctr_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_ctr_start_fresh_block(aes_ctx_t* ctx);
int aes_ctr_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_ctr_reset(aes_ctx_t* ctx);
int aes_ctr_block_offset(const aes_ctx_t* ctx);
void aes_ctr_destroy(aes_ctx_t* ctx);

aes_ctx_t* aes_cbc_init(const uint8_t* key, const uint8_t* iv, int direction);
int aes_cbc_encrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_cbc_decrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, int length);
int aes_cbc_reset(aes_ctx_t* ctx);
void aes_cbc_destroy(aes_ctx_t* ctx);

int gcm_encrypt(const uint8_t* plaintext, int length, uint8_t* ciphertext, const uint8_t* key, const uint8_t* iv,
                uint8_t* tag);
int gcm_decrypt(const uint8_t* ciphertext, int length, uint8_t* plaintext, const uint8_t* key, const uint8_t* iv,
                const uint8_t* tag);

x25519_key_t* x25519_key_generate();
x25519_key_t* x25519_key_from_raw(const uint8_t* raw);
int x25519_key_get_raw(uint8_t* raw, const x25519_key_t* key);
int x25519_derive_secret(uint8_t* secret, const x25519_key_t* ours, const x25519_key_t* theirs);
void x25519_key_destroy(x25519_key_t* key);

// The receiver's identity: read from the PEM file at keyfile, or generated and written there
// (mode 0600). An empty or null path is refused: a key derived from public data would let
// anyone impersonate the receiver. *new_key is 1 when a new key was stored.
ed25519_key_t* ed25519_key_generate(const char* device_id, const char* keyfile, int* new_key);
ed25519_key_t* ed25519_key_from_raw(const uint8_t* raw);
int ed25519_key_get_raw(uint8_t* raw, const ed25519_key_t* key);
ed25519_key_t* ed25519_key_copy(const ed25519_key_t* key);
int ed25519_sign(uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                 const ed25519_key_t* key);
// 1 valid, 0 invalid or error.
int ed25519_verify(const uint8_t* signature, int signature_length, const uint8_t* message, int message_length,
                   const ed25519_key_t* key);
void ed25519_key_destroy(ed25519_key_t* key);

sha_ctx_t* sha_init();
int sha_update(sha_ctx_t* ctx, const uint8_t* data, int length);
int sha_final(sha_ctx_t* ctx, uint8_t* out, unsigned int* length);
int sha_reset(sha_ctx_t* ctx);
void sha_destroy(sha_ctx_t* ctx);

md5_ctx_t* md5_init();
int md5_update(md5_ctx_t* ctx, const uint8_t* data, int length);
int md5_final(md5_ctx_t* ctx, uint8_t* out, unsigned int* length);
int md5_reset(md5_ctx_t* ctx);
void md5_destroy(md5_ctx_t* ctx);

// SHA-512 of the concatenation of the parts; 0 on success.
int sha512_digest(uint8_t* out, const uint8_t* first, int first_length, const uint8_t* second, int second_length);
char* get_md5(const char* string);
int get_random_bytes(uint8_t* buffer, int count);
void pk_to_base64(const uint8_t* data, int length, char* out, int out_size);
