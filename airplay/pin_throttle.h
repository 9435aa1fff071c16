#pragma once
// Slows down PIN guessing: each host that fails a PIN proof waits before its next proof is
// checked, one second after the first failure, twice as long after each further one, at most
// five minutes; a proof that passes clears the host's record. Hosts beyond the table share
// one record, so taking address after address does not escape the wait. A host waiting is
// answered as a wrong PIN is, so nothing a sender sees changes. Used on the server thread only.

#include <cstdint>

constexpr int PIN_THROTTLE_HOSTS = 32;
constexpr uint64_t PIN_THROTTLE_FIRST_NS = 1000000000ULL;
constexpr uint64_t PIN_THROTTLE_MAX_NS = 300000000000ULL;
constexpr int PIN_THROTTLE_ADDRESS_MAX = 16;

struct pin_throttle_host_t {
    unsigned char address[PIN_THROTTLE_ADDRESS_MAX];
    int length;
    uint32_t failures;
    uint64_t until_ns;  // no proof of this host counts before
};

struct pin_throttle_t {
    pin_throttle_host_t hosts[PIN_THROTTLE_HOSTS];
    // Shared by every host that finds no record of its own free, so that guessing from one
    // address after another does not escape the slowdown: its wait doubles per failure of
    // any of them and a pass by one of them clears it.
    pin_throttle_host_t overflow;
};

// True while the host at `address` must wait before its next proof is checked.
bool pin_throttle_waiting(const pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns);
// A failed proof: the host's wait doubles, up to the cap. A host without a record takes a
// free one, or one whose host has stayed away for the cap after its wait ended; with none
// such, it counts on the shared overflow record.
void pin_throttle_failed(pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns);
// A proof that passed: the host's record is cleared (the overflow record for a host without one).
void pin_throttle_passed(pin_throttle_t* throttle, const unsigned char* address, int length);
