#pragma once
// What a sender sends to open its streams once it has paired and run fp-setup: the SETUP
// property list with the FairPlay-wrapped key, the mirror stream's connection id, and the
// stream key both sides derive. Shared by the receiver's tests and the host's end-to-end
// tests, so that both speak to the receiver the same way.

#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/test_client.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint64_t kTestMirrorConnectionId = 987654321ULL;
// An NTP time stamp for the first mirrored unit.
inline constexpr uint64_t kTestMirrorFirstStamp = 0x83AA7E9000000000ULL;

// The 72-byte wrapped key and the IV the first SETUP carries.
Bytes setup_ekey();
Bytes setup_eiv(size_t size = 16);
// The key the test FairPlay module recovers from setup_ekey().
Bytes setup_fairplay_key();
// The mirror stream key: the FairPlay key hashed with the pairing's shared secret.
Bytes setup_stream_key(const std::vector<uint8_t>& secret);

struct SetupRequest {
    Bytes eiv = setup_eiv();
    Bytes ekey = setup_ekey();
    bool keys = true;  // the first SETUP: keys, device and timing; later ones only streams
    std::string device_id = "AA:BB:CC:DD:EE:FF";
    unsigned short timing_port = 0;
    // Sends the deviceID as UTF-16 text with a U+0000 as its second character.
    bool nul_in_device_id = false;
    // Stream elements: type and its value (110: the connection id, 96: the sender's control port).
    std::vector<std::pair<int, uint64_t>> streams;
};

// The binary property list of the request.
std::string setup_request_body(const SetupRequest& request);
// Sends the request as SETUP (or TEARDOWN, which carries the same list) with the property
// list's content type and any extra headers.
std::optional<TestResponse> setup_request_send(TestClient& client, const SetupRequest& request,
                                               const TestHeaders& extra = {}, const char* method = "SETUP");
// The mirror stream's SETUP (connection id kTestMirrorConnectionId); its data port, 0 on failure.
unsigned short setup_mirror_stream(TestClient& client);
// TEARDOWN of the mirror stream; the status of the answer, or 0 without one.
int setup_teardown_mirror(TestClient& client);

// Reads an unsigned value of a reply at a path of keys and array indexes ("streams", "0",
// "dataPort"); UINT64_MAX when it is missing or not an unsigned value.
uint64_t setup_reply_uint(const std::string& body, std::initializer_list<const char*> path);
