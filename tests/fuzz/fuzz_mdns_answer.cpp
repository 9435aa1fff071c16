// The mDNS responder's answer decision over a run of datagrams: each record of the input is
// one byte (bit 0: sent from port 5353; the other bits: milliseconds x 8 since the previous
// datagram), a length byte and the datagram. The decision must never multicast a record set
// twice within the pacing interval, and every answer it asks for must build.
#include "airplay/mdns_answer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

mdnsd_service_t make_service(const char* type, const char* instance)
{
    mdnsd_service_t service{};
    std::strcpy(service.type, type);
    std::strcpy(service.instance, instance);
    service.port = 7000;
    mdnsd_txt_add(service.txt, &service.txt_length, "pk", "0123456789abcdef");
    service.active = 1;
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const mdnsd_service_t airplay = make_service("_airplay._tcp.local", "Studio");
    static const mdnsd_service_t raop = make_service("_raop._tcp.local", "0A1B2C3D4E5F@Studio");
    const mdnsd_service_t* services[2] = {&airplay, &raop};
    const mdns_host_t host{"studio.local", 0x0100007f, {}};
    uint64_t answered[MDNS_RECORD_SETS] = {MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED};
    uint64_t multicast_at[MDNS_RECORD_SETS] = {MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED};
    uint64_t now = 5000000000ULL;
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t control = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        // A copy of exactly the datagram's size, so that any read past it is caught.
        std::vector<unsigned char> packet(data + at, data + at + length);
        at += length;
        now += static_cast<uint64_t>(control >> 1) * 8000000ULL;
        mdns_answer_t answer = mdns_decide_answer(packet.data(), static_cast<int>(packet.size()), services,
                                                  "studio.local", control & 1, now, answered);
        for (int set = 0; set < MDNS_RECORD_SETS; ++set) {
            if (!answer.multicast[set]) continue;
            if (multicast_at[set] != MDNS_NEVER_ANSWERED && now - multicast_at[set] < MDNS_MULTICAST_INTERVAL_NS)
                std::abort();
            multicast_at[set] = now;
        }
        unsigned char out[MDNS_PACKET_MAX];
        for (const bool* sets : {answer.multicast, answer.direct}) {
            const mdnsd_service_t* chosen[2] = {sets[0] ? &airplay : nullptr, sets[1] ? &raop : nullptr};
            if ((sets[0] || sets[1] || sets[2]) && mdns_build_response(out, chosen, 2, &host, MDNS_TTL, sets[2]) <= 0)
                std::abort();
        }
    }
    return 0;
}
