/*
 * Decrypts mirror video payloads with one AES-CTR key stream that runs across payloads.
 * mirror_buffer_init stores the 16-byte stream key. mirror_buffer_init_aes derives the cipher key
 * and counter block from that key and a connection id. mirror_buffer_decrypt consumes the stream,
 * keeping the unused key-stream bytes of a split block in carry for the next call.
 */
#include "airplay/mirror_buffer.h"

#include "airplay/crypto.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

int derive(unsigned char out[16], const char* label, uint64_t id, const unsigned char* stream_key)
{
    char text[64];
    // The hashed text is the label followed by the id in decimal, and only the first 16 bytes of
    // the keyed SHA-512 digest are kept.
    int length = std::snprintf(text, sizeof text, "%s%llu", label, static_cast<unsigned long long>(id));
    uint8_t digest[SHA512_DIGEST_SIZE];
    if (sha512_digest(digest, reinterpret_cast<const uint8_t*>(text), length, stream_key, 16) != 0) return -1;
    std::memcpy(out, digest, 16);
    return 0;
}

}  // namespace

mirror_buffer_t* mirror_buffer_init(logger_t* logger, const unsigned char* stream_key)
{
    auto* buffer = new (std::nothrow) mirror_buffer_t{};
    if (!buffer) return nullptr;
    buffer->logger = logger;
    std::memcpy(buffer->stream_key, stream_key, 16);
    return buffer;
}

int mirror_buffer_init_aes(mirror_buffer_t* buffer, const uint64_t* stream_connection_id)
{
    unsigned char key[16], iv[16];
    if (derive(key, "AirPlayStreamKey", *stream_connection_id, buffer->stream_key) != 0 ||
        derive(iv, "AirPlayStreamIV", *stream_connection_id, buffer->stream_key) != 0)
        return -1;
    // A new key starts a new stream, so leftover key stream from the old one is dropped and any
    // old context is destroyed before being replaced.
    buffer->carry_count = 0;
    std::memset(buffer->carry, 0, sizeof buffer->carry);
    aes_ctr_destroy(buffer->aes_ctx);
    buffer->aes_ctx = aes_ctr_init(key, iv);
    return buffer->aes_ctx ? 0 : -1;
}

int mirror_buffer_decrypt(mirror_buffer_t* buffer, const unsigned char* input, unsigned char* output, int length)
{
    if (!buffer->aes_ctx) return -1;
    int done = 0;
    // Example: a 20-byte payload takes 16 bytes whole and 4 from a fresh block, leaving
    // carry_count 12; a following 30-byte payload uses those 12, then 16 whole, then 2 from a new
    // block, leaving 14.
    if (buffer->carry_count > 0) {
        int take = buffer->carry_count < length ? buffer->carry_count : length;
        const unsigned char* stream = buffer->carry + 16 - buffer->carry_count;
        for (int i = 0; i < take; ++i) output[i] = input[i] ^ stream[i];
        buffer->carry_count -= take;
        done = take;
        if (done == length) return 0;
    }
    int whole = (length - done) / 16 * 16;
    if (whole > 0) {
        if (aes_ctr_decrypt(buffer->aes_ctx, input + done, output + done, whole) < 0) return -1;
        done += whole;
    }
    int rest = length - done;
    if (rest > 0) {
        // The rest of this block's key stream serves the next payload.
        unsigned char block[16] = {};
        std::memcpy(block, input + done, static_cast<size_t>(rest));
        // The tail is zero-padded to a full block so the cipher advances exactly one block; the
        // padding is zero, so the unused end of carry equals the raw key stream.
        if (aes_ctr_decrypt(buffer->aes_ctx, block, buffer->carry, 16) < 0) return -1;
        std::memcpy(output + done, buffer->carry, static_cast<size_t>(rest));
        buffer->carry_count = 16 - rest;
    } else {
        buffer->carry_count = 0;
    }
    return 0;
}

void mirror_buffer_destroy(mirror_buffer_t* buffer)
{
    if (!buffer) return;
    aes_ctr_destroy(buffer->aes_ctx);
    delete buffer;
}
