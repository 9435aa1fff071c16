// "/pair-setup-pin" bodies after a drawn PIN: the input is cut into up to three bodies at
// each 0xFF 0x00 pair, sent as steps 1, 2 and 3 on one connection.
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fuzzed_receiver.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void drop_line(void*, int, const char*) {}

// Moves past any wait between PIN guesses at every reading, so that every proof is checked.
uint64_t hurried_clock()
{
    static std::atomic<uint64_t> now{0};
    return now += PIN_THROTTLE_MAX_NS;
}

raop_t* receiver()
{
    static FuzzedReceiver receiver("fuzz-pin.key");
    static const bool ready = [] {
        raop_t* r = receiver.raop();
        if (!r) std::abort();
        raop_set_log_level(r, 8);
        raop_set_log_callback(r, drop_line, nullptr);
        r->clock_ns = hurried_clock;
        return true;
    }();
    (void)ready;
    receiver.forgetEvents();
    return receiver.raop();
}

void send(void* conn, const std::string& url, const std::string& body)
{
    std::string text = "POST " + url + " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/x-apple-binary-plist\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    http_request_t* request = http_request_init();
    http_request_add_data(request, text.data(), static_cast<int>(text.size()));
    if (http_request_is_complete(request) && !http_request_has_error(request)) {
        http_response_t* response = nullptr;
        conn_request(conn, request, &response);
        http_response_destroy(response);
    }
    http_request_destroy(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    raop_t* raop = receiver();
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
    void* conn = conn_init(raop, local, 4, remote, 4, 0);
    if (!conn) std::abort();
    send(conn, "/pair-pin-start", "");
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (int step = 0; step < 3 && from <= input.size(); ++step) {
        size_t cut = input.find(std::string("\xff\x00", 2), from);
        if (cut == std::string::npos) cut = input.size();
        send(conn, "/pair-setup-pin", input.substr(from, cut - from));
        from = cut + 2;
    }
    conn_destroy(conn);
    return 0;
}
