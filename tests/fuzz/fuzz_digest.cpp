// The Digest password step of a host that sets a password: the input is the value of the
// Authorization header of a first SETUP, and is also checked directly.
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/pairing.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fuzzed_receiver.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/test_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

raop_t* receiver()
{
    // Static, so the receiver is made once and shared by every later input.
    static FuzzedReceiver receiver("fuzz-digest.key", ask_for_a_password);
    if (!receiver.raop()) std::abort();
    receiver.forgetEvents();
    return receiver.raop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string authorization(reinterpret_cast<const char*>(data), size);
    // The raw input goes to the verifier with a fixed method and password, up to its first NUL,
    // before it is made fit for a header.
    pairing_digest_verify("SETUP", authorization.c_str(), "secret");
    // A line break would end the header and a NUL would cut the text short, so each becomes a
    // space and the input stays one header line.
    for (char& c : authorization)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    // Built once: a binary plist with a device ID, 96 'A's as ekey data and an eiv.
    static const std::string body =
        test_plist_bin_from_xml("<key>deviceID</key><string>AA:BB:CC:DD:EE:FF</string><key>ekey</key><data>" +
                                std::string(96, 'A') + "</data><key>eiv</key><data>AAAAAAAAAAAAAAAAAAAAAA==</data>");
    // Content-Length counts the body's bytes, so the request is complete once added.
    std::string text =
        "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Type: application/x-apple-binary-plist\r\n"
        "Authorization: " +
        authorization + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    raop_t* raop = receiver();
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
    // A fresh loopback connection for each input, destroyed at the end.
    void* conn = conn_init(raop, local, 4, remote, 4, 0);
    if (!conn) std::abort();
    http_request_t* request = http_request_init();
    http_request_add_data(request, text.data(), static_cast<int>(text.size()));
    // Only a complete request without a parse error is handed to conn_request; any other is just
    // freed.
    if (http_request_is_complete(request) && !http_request_has_error(request)) {
        http_response_t* response = nullptr;
        conn_request(conn, request, &response);
        http_response_destroy(response);
    }
    http_request_destroy(request);
    conn_destroy(conn);
    return 0;
}
