// Requests on one connection of a receiver with the test FairPlay module and HLS casting on:
// the input is cut into requests by the parser itself, so a run can walk pairing, SETUP, the
// casting requests (play, action with a fetched playlist, scrub, rate, playback info) and the
// rest.
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fuzzed_receiver.h"
#include "tests/fuzz/quiet_stdout.h"

#include <cstdint>
#include <cstdlib>

namespace {

void drop_line(void*, int, const char*) {}

raop_t* receiver()
{
    static FuzzedReceiver receiver("fuzz-handlers.key");
    static const bool ready = [] {
        fuzz_quiet_stdout();
        raop_t* r = receiver.raop();
        if (!r) std::abort();
        raop_set_advertisement(r, test_advertisement());
        raop_set_plist(r, "hls", 1);
        // Every log line is formatted, so that the dumps of hostile bytes run too.
        raop_set_log_level(r, 8);
        raop_set_log_callback(r, drop_line, nullptr);
        return true;
    }();
    (void)ready;
    receiver.forgetEvents();
    return receiver.raop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    raop_t* raop = receiver();
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
    void* conn = conn_init(raop, local, 4, remote, 4, 0);
    if (!conn) std::abort();
    const char* text = reinterpret_cast<const char*>(data);
    for (int round = 0; round < 32 && size > 0; ++round) {
        http_request_t* request = http_request_init();
        http_request_add_data(request, text, static_cast<int>(size));
        int used = http_request_get_consumed(request);
        bool usable = http_request_is_complete(request) && !http_request_has_error(request);
        if (usable) {
            http_response_t* response = nullptr;
            conn_request(conn, request, &response);
            int length = 0;
            if (response && !http_response_get_data(response, &length)) std::abort();
            http_response_destroy(response);
        }
        http_request_destroy(request);
        if (!usable || used <= 0 || static_cast<size_t>(used) > size) break;
        text += used;
        size -= static_cast<size_t>(used);
    }
    conn_destroy(conn);
    return 0;
}
