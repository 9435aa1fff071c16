/*
 * Builds the requests a sender uses to open and close streams: fixed key material, the binary
 * property list of SETUP or TEARDOWN, and a reader for unsigned values in the reply.
 * setup_request_body serializes a SetupRequest, and setup_request_send posts it through a
 * TestClient. setup_mirror_stream and setup_teardown_mirror wrap the mirror stream's round trip,
 * with setup_reply_uint pulling the data port out of the reply.
 */
#include "tests/airplay/stream_setup.h"

#include <openssl/sha.h>
#include <plist/plist.h>

#include <cstdlib>

Bytes setup_ekey()
{
    Bytes ekey(72, '\0');
    // Each byte is i*5+3 cut to a char, so the values wrap: byte 0 is 3, while byte 51 is 258 and
    // is stored as 2.
    for (size_t i = 0; i < ekey.size(); ++i) ekey[i] = static_cast<char>(i * 5 + 3);
    return ekey;
}

Bytes setup_eiv(size_t size)
{
    return Bytes(size, '\x42');
}

Bytes setup_fairplay_key()
{
    Bytes ekey = setup_ekey(), key(16, '\0');
    // Only the first 16 wrapped bytes are used, each XORed with 0x5a; for example, byte 0 becomes
    // 3 ^ 0x5a = 0x59.
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<char>(ekey[i] ^ 0x5a);
    return key;
}

Bytes setup_stream_key(const std::vector<uint8_t>& secret)
{
    Bytes input = setup_fairplay_key() + Bytes(secret.begin(), secret.end());
    unsigned char digest[SHA512_DIGEST_LENGTH];
    // SHA-512 runs over the FairPlay key followed by the secret, and only the first 16 of the 64
    // digest bytes are kept.
    SHA512(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return Bytes(reinterpret_cast<char*>(digest), 16);
}

std::string setup_request_body(const SetupRequest& r)
{
    plist_t dict = plist_new_dict();
    if (r.keys) {
        plist_dict_set_item(dict, "eiv", plist_new_data(r.eiv.data(), r.eiv.size()));
        plist_dict_set_item(dict, "ekey", plist_new_data(r.ekey.data(), r.ekey.size()));
        // Appending a non-ASCII character makes the list store the device id as UTF-16 text, which
        // is the form test_plist_put_nul below searches for.
        std::string device_id = r.nul_in_device_id ? r.device_id + "\u00e9" : r.device_id;
        plist_dict_set_item(dict, "deviceID", plist_new_string(device_id.c_str()));
        plist_dict_set_item(dict, "model", plist_new_string("iPhone14,2"));
        plist_dict_set_item(dict, "name", plist_new_string("Test Phone"));
        plist_dict_set_item(dict, "timingProtocol", plist_new_string("NTP"));
        plist_dict_set_item(dict, "timingPort", plist_new_uint(r.timing_port));
    }
    if (!r.streams.empty()) {
        plist_t streams = plist_new_array();
        for (const auto& [type, value] : r.streams) {
            plist_t s = plist_new_dict();
            plist_dict_set_item(s, "type", plist_new_uint(static_cast<uint64_t>(type)));
            // Type 110 carries the connection id and type 96 the control port; any other type gets
            // only its type entry.
            if (type == 110) plist_dict_set_item(s, "streamConnectionID", plist_new_uint(value));
            if (type == 96) {
                plist_dict_set_item(s, "controlPort", plist_new_uint(value));
                plist_dict_set_item(s, "ct", plist_new_uint(2));
            }
            plist_array_append_item(streams, s);
        }
        plist_dict_set_item(dict, "streams", streams);
    }
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    std::string body(data, length);
    plist_to_bin_free(data);
    plist_free(dict);
    // The patch works on the serialized bytes. The first two characters of device_id locate its
    // UTF-16 text, and the second of them becomes U+0000.
    if (r.nul_in_device_id) test_plist_put_nul(body, r.device_id.c_str());
    return body;
}

std::optional<TestResponse> setup_request_send(TestClient& client, const SetupRequest& request,
                                               const TestHeaders& extra, const char* method)
{
    TestHeaders all = {{"Content-Type", "application/x-apple-binary-plist"}};
    all.insert(all.end(), extra.begin(), extra.end());
    return client.request(method, "rtsp://127.0.0.1/1", all, setup_request_body(request));
}

unsigned short setup_mirror_stream(TestClient& client)
{
    SetupRequest streams;
    streams.keys = false;
    streams.streams = {{110, kTestMirrorConnectionId}};
    auto reply = setup_request_send(client, streams);
    if (!reply || reply->status != 200) return 0;
    // A missing or non-unsigned value comes back as UINT64_MAX, which the range check below turns
    // into 0, like any port above 65535.
    const uint64_t port = setup_reply_uint(reply->body, {"streams", "0", "dataPort"});
    return port <= 0xFFFF ? static_cast<unsigned short>(port) : 0;
}

int setup_teardown_mirror(TestClient& client)
{
    SetupRequest teardown;
    teardown.keys = false;
    // Connection id 0 goes in the stream element, and the same list body is sent under the
    // TEARDOWN method.
    teardown.streams = {{110, 0}};
    auto reply = setup_request_send(client, teardown, {}, "TEARDOWN");
    return reply ? reply->status : 0;
}

uint64_t setup_reply_uint(const std::string& body, std::initializer_list<const char*> path)
{
    plist_t root = nullptr;
    // A body that does not parse leaves root null, so the walk stops at once and the result is
    // UINT64_MAX.
    plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &root);
    plist_t node = root;
    for (const char* step : path) {
        if (!node) break;
        // Array steps are decimal indexes read with atoi, so "0" picks the first element;
        // dictionary steps are keys. The nodes reached here belong to root and are freed with it.
        node = plist_get_node_type(node) == PLIST_ARRAY
                   ? plist_array_get_item(node, static_cast<uint32_t>(std::atoi(step)))
                   : plist_dict_get_item(node, step);
    }
    uint64_t value = UINT64_MAX;
    if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    plist_free(root);
    return value;
}
