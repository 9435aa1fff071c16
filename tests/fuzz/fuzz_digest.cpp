// The Digest password step of a host that sets a password: the input is the value of the
// Authorization header of a first SETUP, and is also checked directly.
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/pairing.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/test_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

raop_t* receiver()
{
    static RecordingHost host;
    static raop_host_callbacks_t callbacks = [] {
        raop_host_callbacks_t cb = recording_callbacks(&host);
        cb.password_query = [](void*, int* length) -> const char* {
            *length = 6;
            return "secret";
        };
        return cb;
    }();
    static raop_t* raop = [] {
        raop_t* r = raop_init(&callbacks);
        if (!r || raop_init2(r, 0, "0A:1B:2C:3D:4E:5F", test_scratch_file("fuzz-digest.key").c_str()) != 0)
            std::abort();
        raop_set_fairplay_module(r, fairplay_test_module());
        return r;
    }();
    std::lock_guard<std::mutex> hold(host.lock);
    host.events.clear();
    return raop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string authorization(reinterpret_cast<const char*>(data), size);
    pairing_digest_verify("SETUP", authorization.c_str(), "secret");
    for (char& c : authorization)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    static const std::string body =
        test_plist_bin_from_xml("<key>deviceID</key><string>AA:BB:CC:DD:EE:FF</string><key>ekey</key><data>" +
                                std::string(96, 'A') + "</data><key>eiv</key><data>AAAAAAAAAAAAAAAAAAAAAA==</data>");
    std::string text =
        "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Type: application/x-apple-binary-plist\r\n"
        "Authorization: " +
        authorization + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    raop_t* raop = receiver();
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
    void* conn = conn_init(raop, local, 4, remote, 4, 0);
    if (!conn) std::abort();
    http_request_t* request = http_request_init();
    http_request_add_data(request, text.data(), static_cast<int>(text.size()));
    if (http_request_is_complete(request) && !http_request_has_error(request)) {
        http_response_t* response = nullptr;
        conn_request(conn, request, &response);
        http_response_destroy(response);
    }
    http_request_destroy(request);
    conn_destroy(conn);
    return 0;
}
