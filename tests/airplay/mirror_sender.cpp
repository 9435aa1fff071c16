/*
 * Sender-side building blocks for mirror tests. Free functions derive a stream key and IV, frame
 * NAL units and codec payloads, and lay out the 128-byte packet header. MirrorSender joins those
 * to a TestClient link and one AES-128-CTR context. The context is set up once, in the
 * constructor, and every call to encrypt continues the same key stream. Encrypted bytes must
 * therefore reach the receiver in the order they were encrypted, or it will decrypt them with the
 * wrong part of the stream.
 */
#include "tests/airplay/mirror_sender.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <arpa/inet.h>

namespace {

// Writes v as four little-endian bytes, lowest first; used for the header's payload size.
void put_le32(unsigned char* b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Big-endian two-byte length. Only the low 16 bits of v survive, so a size of 65536 or more wraps.
Bytes be16(size_t v)
{
    return Bytes{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

}  // namespace

void mirror_sender_derive(const unsigned char stream_key[16], uint64_t connection_id, unsigned char key[16],
                          unsigned char iv[16])
{
    // Each output is the first 16 bytes of SHA-512 over the label text followed by the 16 raw
    // stream-key bytes.
    auto derive = [&](const std::string& text, unsigned char* out) {
        std::string input = text + std::string(reinterpret_cast<const char*>(stream_key), 16);
        unsigned char digest[SHA512_DIGEST_LENGTH];
        SHA512(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
        std::memcpy(out, digest, 16);
    };
    // The connection id is appended as decimal text. For id 7 the key input therefore starts
    // "AirPlayStreamKey7".
    derive("AirPlayStreamKey" + std::to_string(connection_id), key);
    derive("AirPlayStreamIV" + std::to_string(connection_id), iv);
}

Bytes mirror_length_prefixed(const std::vector<Bytes>& units)
{
    Bytes out;
    for (const auto& unit : units) {
        // Each unit is preceded by its size as a 4-byte big-endian count. A unit of 3 bytes gets
        // the prefix 00 00 00 03.
        uint32_t n = htonl(static_cast<uint32_t>(unit.size()));
        out.append(reinterpret_cast<const char*>(&n), 4);
        out += unit;
    }
    return out;
}

Bytes mirror_annexb(const std::vector<Bytes>& units)
{
    Bytes out;
    // Every unit gets a four-byte start code and no length, so its size comes only from where the
    // next start code begins.
    for (const auto& unit : units) out += Bytes("\0\0\0\1", 4) + unit;
    return out;
}

Bytes mirror_avcc_payload(const Bytes& sps, const Bytes& pps)
{
    // A fixed six-byte prefix, then the SPS with its two-byte length, a one-byte count of 1, and
    // the PPS with its two-byte length.
    Bytes out =
        Bytes("\x01\x64\x00\x28\xff\xe1", 6) + be16(sps.size()) + sps + Bytes("\x01", 1) + be16(pps.size()) + pps;
    return out;
}

Bytes mirror_hvc1_payload(const Bytes& vps, const Bytes& sps, const Bytes& pps)
{
    // 117 zero bytes with "hvc1" at offset 4, so the parameter sets begin at offset 117.
    Bytes out(117, '\0');
    std::memcpy(out.data() + 4, "hvc1", 4);
    const Bytes* sets[3] = {&vps, &sps, &pps};
    // Each set is written as a tag byte (0xA0, 0xA1, 0xA2 in VPS, SPS, PPS order), two fixed
    // bytes, a big-endian length and the set's bytes.
    for (int i = 0; i < 3; ++i)
        out += Bytes{static_cast<char>(0xA0 + i), 0x00, 0x01} + be16(sets[i]->size()) + *sets[i];
    return out;
}

Bytes mirror_header(uint32_t payload_size, uint8_t type, uint8_t option, uint64_t timestamp, float width, float height)
{
    unsigned char h[128] = {};
    // Layout: payload size little-endian at 0, type at 4, option at 6, timestamp little-endian at
    // 8 to 15. Width and height go in as floats at 16, and six floats from 40 repeat them with two
    // zeros. Floats are copied in host byte order.
    put_le32(h, payload_size);
    h[4] = type;
    h[6] = option;
    for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<unsigned char>(timestamp >> (8 * i));
    float values[] = {width, height};
    std::memcpy(h + 16, values, 8);
    float geometry[] = {width, height, 0, 0, width, height};
    std::memcpy(h + 40, geometry, sizeof geometry);
    return Bytes(reinterpret_cast<char*>(h), 128);
}

MirrorSender::MirrorSender(const unsigned char stream_key[16], uint64_t connection_id)
{
    unsigned char key[16], iv[16];
    mirror_sender_derive(stream_key, connection_id, key, iv);
    // The context lives as long as the sender. Making it here, and never again, is what keeps the
    // CTR key stream running across packets.
    auto* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    ctx_ = ctx;
}

MirrorSender::~MirrorSender()
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

bool MirrorSender::connect(unsigned short port, const char* from)
{
    return link_.connect(port, from);
}

bool MirrorSender::send_raw(const Bytes& bytes)
{
    return link_.send_raw(bytes);
}

bool MirrorSender::send_codec(const Bytes& payload, uint64_t timestamp, uint8_t option)
{
    // Codec packets use type 1 and go out unencrypted.
    return send_raw(mirror_header(static_cast<uint32_t>(payload.size()), 1, option, timestamp) + payload);
}

Bytes MirrorSender::encrypt(const Bytes& plain)
{
    // CTR output is as long as its input, so the buffer is sized to the plain bytes and the
    // reported length is not needed.
    Bytes out(plain.size(), '\0');
    int length = 0;
    EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    return out;
}

bool MirrorSender::send_video(const Bytes& plain, uint64_t timestamp)
{
    // Video packets use type 0 with option 0. The header carries the plain size, which equals the
    // encrypted size.
    return send_raw(mirror_header(static_cast<uint32_t>(plain.size()), 0, 0, timestamp) + encrypt(plain));
}

bool MirrorSender::wait_closed(int wait_ms)
{
    return link_.wait_closed(wait_ms);
}
