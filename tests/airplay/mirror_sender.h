#pragma once
// The sender side of a mirror connection for tests: 128-byte headers, codec packets and
// video packets encrypted with the stream's continuous AES-128-CTR key stream.

#include "tests/airplay/test_client.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;

// The key and counter block a sender derives from its stream key and connection id.
void mirror_sender_derive(const unsigned char stream_key[16], uint64_t connection_id, unsigned char key[16],
                          unsigned char iv[16]);

// Length-prefixed NAL units as a sender puts them in a video payload.
Bytes mirror_length_prefixed(const std::vector<Bytes>& units);
// The same units in Annex-B form.
Bytes mirror_annexb(const std::vector<Bytes>& units);
// Codec payloads: H.264 (avcC-like) and H.265 ("hvc1" with the sets from offset 117).
Bytes mirror_avcc_payload(const Bytes& sps, const Bytes& pps);
Bytes mirror_hvc1_payload(const Bytes& vps, const Bytes& sps, const Bytes& pps);
Bytes mirror_header(uint32_t payload_size, uint8_t type, uint8_t option, uint64_t timestamp, float width = 1920,
                    float height = 1080);

class MirrorSender {
public:
    MirrorSender(const unsigned char stream_key[16], uint64_t connection_id);
    ~MirrorSender();
    MirrorSender(const MirrorSender&) = delete;
    MirrorSender& operator=(const MirrorSender&) = delete;

    bool connect(unsigned short port, const char* from = nullptr);
    bool send_raw(const Bytes& bytes);
    bool send_codec(const Bytes& payload, uint64_t timestamp, uint8_t option = 0);
    // Encrypts the payload with the running key stream and sends it as a video packet.
    bool send_video(const Bytes& plain, uint64_t timestamp);
    // The running key stream applied to bytes (for tests that build packets themselves).
    Bytes encrypt(const Bytes& plain);
    // True once the receiver has closed the connection (within the wait).
    bool wait_closed(int wait_ms = 5000);

private:
    TestClient link_;
    void* ctx_ = nullptr;
};
