// One received multicast-DNS datagram: its questions, then what they ask of us.
#include "airplay/mdns_packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Empty inputs and inputs over 9000 bytes are skipped.
    if (size == 0 || size > 9000) return 0;
    // A copy of exactly the input's size, so that a read past the datagram's end is caught.
    std::vector<unsigned char> packet(data, data + size);
    mdns_question_t questions[8];
    bool query = false;
    int count = mdns_parse_questions(packet.data(), static_cast<int>(size), questions, 8, &query);
    // The count must lie between 0 and the 8 slots given.
    if (count < 0 || count > 8) std::abort();
    for (int i = 0; i < count; ++i)
        if (std::strlen(questions[i].name) >= MDNS_NAME_MAX) std::abort();
    mdnsd_service_t airplay{}, raop{};
    std::strcpy(airplay.type, "_airplay._tcp.local");
    std::strcpy(airplay.instance, "Studio");
    airplay.active = 1;
    std::strcpy(raop.type, "_raop._tcp.local");
    std::strcpy(raop.instance, "0A1B2C3D4E5F@Studio");
    raop.active = 1;
    const mdnsd_service_t* services[2] = {&airplay, &raop};
    // The result is discarded; the run checks only that matching the parsed questions runs without
    // fault.
    mdns_match_questions(questions, count, services, "studio.local");
    return 0;
}
