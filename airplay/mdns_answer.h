#pragma once
// What the mDNS responder does with one received datagram: which record sets it multicasts
// to the group and which it sends straight back to the querier. Multicasting is paced: a
// flood of small queries must not turn into a flood of large answers on the group.

#include "airplay/mdns_packet.h"

#include <cstdint>

// Answers to queries multicast a record set at most once in this time.
constexpr uint64_t MDNS_MULTICAST_INTERVAL_NS = 1000000000ULL;
constexpr uint64_t MDNS_NEVER_ANSWERED = UINT64_MAX;

// The record sets: the AirPlay service, the RAOP service, the host address.
constexpr int MDNS_RECORD_SETS = 3;

struct mdns_answer_t {
    bool multicast[MDNS_RECORD_SETS];
    bool direct[MDNS_RECORD_SETS];
};

// The answer to one datagram from a querier (`from_mdns_port`: it was sent from port 5353,
// so it is no one-shot query). `answered_ns` holds when each set was last multicast in
// answer to a query (MDNS_NEVER_ANSWERED before the first) and is updated for the sets
// multicast now.
mdns_answer_t mdns_decide_answer(const unsigned char* packet, int length, const mdnsd_service_t* const services[2],
                                 const char* host_name, bool from_mdns_port, uint64_t now_ns,
                                 uint64_t answered_ns[MDNS_RECORD_SETS]);
