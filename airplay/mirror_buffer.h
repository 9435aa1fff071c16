#pragma once
// The decryption state of a mirror stream: AES-128-CTR whose key stream runs on across
// the payloads of all video packets, so a packet may end in the middle of a block.

#include <cstdint>

struct logger_t;
struct aes_ctx_t;

struct mirror_buffer_t {
    logger_t* logger;
    aes_ctx_t* aes_ctx;
    int carry_count;
    unsigned char carry[16];
    unsigned char stream_key[16];
};

mirror_buffer_t* mirror_buffer_init(logger_t* logger, const unsigned char* stream_key);
// Derives key and counter block from the sender's stream connection id; 0 on success.
int mirror_buffer_init_aes(mirror_buffer_t* buffer, const uint64_t* stream_connection_id);
// Decrypts length bytes of input into output (which may be the input itself).
// 0 on success, -1 without a key or on a cipher failure.
int mirror_buffer_decrypt(mirror_buffer_t* buffer, const unsigned char* input, unsigned char* output, int length);
void mirror_buffer_destroy(mirror_buffer_t* buffer);
