#pragma once
// Limits how often a host may have a PIN drawn and sent to the display: a few at once, then
// one a second. A sender that gives up and asks again at once is not held back; a host that
// asks as fast as it can no longer redraws the PIN thousands of times a second. Hosts beyond
// the table share one allowance, so taking address after address does not multiply it. Used
// on the server thread only.

#include <cstdint>

constexpr int PIN_DRAW_HOSTS = 32;
constexpr int PIN_DRAW_BURST = 3;
constexpr uint64_t PIN_DRAW_INTERVAL_NS = 1000000000ULL;
constexpr int PIN_DRAW_ADDRESS_MAX = 16;

struct pin_draw_host_t {
    unsigned char address[PIN_DRAW_ADDRESS_MAX];
    int length;
    // The host's allowance is whole again at this time; each draw moves it one interval on.
    uint64_t whole_at_ns;
};

struct pin_draw_limit_t {
    pin_draw_host_t hosts[PIN_DRAW_HOSTS];
    // The allowance shared by every host that finds no record of its own free.
    uint64_t overflow_whole_at_ns;
};

// True, with the draw counted, when the host at `address` may have a PIN drawn now; false
// while it has used up its allowance. A host without a record takes a free one or one whose
// host's allowance is whole again; with none such, or with an address the table cannot
// hold, it draws on the shared allowance.
bool pin_draw_take(pin_draw_limit_t* limit, const unsigned char* address, int length, uint64_t now_ns);
