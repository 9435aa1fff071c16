#pragma once
// One PIN pairing on a receiver whose PIN is fixed at "3939" and whose random source starts
// from the same state at every exchange: the salt and B of step 1 are then the same in every
// run, so a sender's recorded steps 2 and 3 still prove themselves when they are played
// again, and a harness can carry a session through all three steps while it mutates each.
// The harness and the maker of its seeds both go through this class, so that they draw the
// same numbers in the same order.

// The fixed random source replaces libcrypto's generator through its (deprecated) method
// table, which RAND_bytes and BN_rand both consult first.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fuzzed_receiver.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pin_exchange {

constexpr const char* kPin = "3939";
constexpr const char* kUser = "AA:BB:CC:DD:EE:FF";

// A counter run through splitmix64: plenty for keys nobody needs to keep secret.
inline uint64_t& random_state()
{
    static uint64_t state = 0;
    return state;
}

inline int fixed_bytes(unsigned char* out, int count)
{
    for (int i = 0; i < count; ++i) {
        uint64_t z = (random_state() += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return 1;
}

inline int fixed_status()
{
    return 1;
}

inline const RAND_METHOD* fixed_method()
{
    static const RAND_METHOD method = {nullptr, fixed_bytes, nullptr, nullptr, fixed_bytes, fixed_status};
    return &method;
}

// Moves past any wait between PIN guesses at every reading, so that every proof is checked.
inline uint64_t hurried_clock()
{
    static std::atomic<uint64_t> now{0};
    return now += PIN_THROTTLE_MAX_NS;
}

inline void drop_line(void*, int, const char*) {}

class Exchange {
public:
    // Installs the fixed random source for as long as the object lives.
    Exchange() : previous_(RAND_get_rand_method())
    {
        RAND_set_rand_method(fixed_method());
        random_state() = 1;
        raop_t* r = receiver_.raop();
        if (!r) std::abort();
        raop_set_log_level(r, 8);
        raop_set_log_callback(r, drop_line, nullptr);
        r->clock_ns = hurried_clock;
        // A PIN of 10000 and above stays for every attempt; its last four digits are shown.
        raop_set_plist(r, "pin", 10000 + std::atoi(kPin));
    }
    ~Exchange()
    {
        end();
        RAND_set_rand_method(previous_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // A new connection that has asked for the PIN, the random source back at its start.
    void begin()
    {
        end();
        receiver_.forgetEvents();
        random_state() = 1;
        unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
        conn_ = conn_init(receiver_.raop(), local, 4, remote, 4, 0);
        if (!conn_) std::abort();
        send("/pair-pin-start", "");
    }
    // One "/pair-setup-pin" step; the reply's body (empty without one).
    std::string step(const std::string& body) { return send("/pair-setup-pin", body); }
    void end()
    {
        if (conn_) conn_destroy(conn_);
        conn_ = nullptr;
    }

private:
    std::string send(const std::string& url, const std::string& body)
    {
        std::string text = "POST " + url +
                           " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/x-apple-binary-plist\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string reply;
        http_request_t* request = http_request_init();
        http_request_add_data(request, text.data(), static_cast<int>(text.size()));
        if (http_request_is_complete(request) && !http_request_has_error(request)) {
            http_response_t* response = nullptr;
            conn_request(conn_, request, &response);
            int length = 0;
            const char* data = response ? http_response_get_data(response, &length) : nullptr;
            if (data) {
                std::string whole(data, static_cast<size_t>(length));
                const size_t head = whole.find("\r\n\r\n");
                if (head != std::string::npos) reply = whole.substr(head + 4);
            }
            http_response_destroy(response);
        }
        http_request_destroy(request);
        return reply;
    }

    const RAND_METHOD* previous_;
    FuzzedReceiver receiver_{"fuzz-pin.key"};
    void* conn_ = nullptr;
};

}  // namespace pin_exchange
