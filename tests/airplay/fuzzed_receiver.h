#pragma once

#include "airplay/raop_internal.h"
#include "tests/airplay/receiver_fixture.h"

#include <functional>

// A receiver on the test FairPlay module, with a recording host, that takes fuzzed requests
// on loopback connections. raop() is null when the receiver could not be made.
// Makes the host ask senders for the password "secret".
void ask_for_a_password(raop_host_callbacks_t& callbacks);

class FuzzedReceiver {
public:
    // `adjust` may change the host's callbacks (a password, say) before the receiver is made.
    explicit FuzzedReceiver(const char* keyFile, const std::function<void(raop_host_callbacks_t&)>& adjust = {});
    ~FuzzedReceiver();
    FuzzedReceiver(const FuzzedReceiver&) = delete;
    FuzzedReceiver& operator=(const FuzzedReceiver&) = delete;

    raop_t* raop() const { return raop_; }
    // A connection from loopback; null when none could be made. The caller destroys it.
    void* connect();
    // The host's recorded events are of no interest to a long run and would only grow.
    void forgetEvents();

private:
    RecordingHost host_;
    raop_t* raop_ = nullptr;
};
