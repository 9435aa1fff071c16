#pragma once
// The receiver's own multicast-DNS responder: it advertises the two services and the host
// address on UDP 5353 (IPv4 group 224.0.0.251), answers queries on its own thread, says
// goodbye when a service goes, and can hide the whole advertisement for a while.

#include "airplay/mdns_answer.h"
#include "airplay/mdns_packet.h"

#include <cstdint>

struct mdnsd_t;

mdnsd_t* mdnsd_init(const char* host_name);
// 0 started or already running; -1 when the thread cannot start; otherwise the negated
// socket error of the IPv4 set-up.
int mdnsd_start(mdnsd_t* mdnsd);
void mdnsd_stop(mdnsd_t* mdnsd);
void mdnsd_destroy(mdnsd_t* mdnsd);
void mdnsd_set_services(mdnsd_t* mdnsd, const mdnsd_service_t* airplay, const mdnsd_service_t* raop);
void mdnsd_announce(mdnsd_t* mdnsd, int ttl);
void mdnsd_goodbye(mdnsd_t* mdnsd, const mdnsd_service_t* service);
void mdnsd_set_available(mdnsd_t* mdnsd, bool available);
bool mdnsd_is_running(mdnsd_t* mdnsd);
// The clock (monotonic ns) that paces multicast answers; null for the system's. For tests.
void mdnsd_set_clock(mdnsd_t* mdnsd, uint64_t (*clock_ns)());
