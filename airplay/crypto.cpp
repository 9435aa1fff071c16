/*
 * Random bytes and base64 text over libcrypto.
 */
#include "airplay/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

int get_random_bytes(uint8_t* buffer, int count)
{
    if (count < 0) return 0;
    return RAND_bytes(buffer, count);
}

void pk_to_base64(const uint8_t* data, int length, char* out, int out_size)
{
    if (!out || out_size <= 0) return;
    std::memset(out, 0, static_cast<size_t>(out_size));
    // 32 bytes need 4 * 11 = 44 characters plus a NUL, so out_size 45. A smaller buffer is left
    // all zeros.
    int needed = 4 * ((length + 2) / 3);
    if (length < 0 || needed + 1 > out_size) return;
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, length);
}
