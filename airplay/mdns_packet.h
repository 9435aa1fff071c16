#pragma once
// The multicast-DNS messages of the responder: answer packets with the records of the two
// services and the host address, and the questions of incoming queries. Names are written
// uncompressed; reading follows compression pointers within the datagram only.

#include <cstdint>

constexpr int MDNS_PACKET_MAX = 1500;
constexpr int MDNS_JOINED_PACKET_MAX = 1200;
constexpr int MDNS_NAME_MAX = 256;
constexpr int MDNS_TXT_MAX = 512;
constexpr uint32_t MDNS_TTL = 4500;
constexpr uint32_t MDNS_HOST_TTL = 120;
constexpr uint16_t MDNS_TYPE_A = 1;
constexpr uint16_t MDNS_TYPE_PTR = 12;
constexpr uint16_t MDNS_TYPE_TXT = 16;
constexpr uint16_t MDNS_TYPE_AAAA = 28;
constexpr uint16_t MDNS_TYPE_SRV = 33;
constexpr uint16_t MDNS_TYPE_ANY = 255;
constexpr char MDNS_SERVICES_NAME[] = "_services._dns-sd._udp.local";

// One advertised service.
struct mdnsd_service_t {
    char type[MDNS_NAME_MAX];
    char instance[MDNS_NAME_MAX];
    uint16_t port;
    unsigned char txt[MDNS_TXT_MAX];
    int txt_length;
    int active;
};

// The host's own records.
struct mdns_host_t {
    const char* name;
    uint32_t ipv4;  // network order, 0 none
    unsigned char ipv6[16];
};

// Builds one response into out (MDNS_PACKET_MAX bytes) with the records of each given
// active service (null entries are skipped) and, when with_host, the host address.
// Returns the packet length, 0 when it holds no record, -1 when it does not fit or a
// name is unusable.
int mdns_build_response(unsigned char* out, const mdnsd_service_t* const* services, int service_count,
                        const mdns_host_t* host, uint32_t ttl, bool with_host);

struct mdns_question_t {
    char name[MDNS_NAME_MAX];
    uint16_t type;
    uint16_t qclass;
};

// Reads the questions of a query. Returns how many were read before the end or the first
// malformed one; *is_query is false for responses and datagrams shorter than a header.
int mdns_parse_questions(const unsigned char* packet, int length, mdns_question_t* questions, int max, bool* is_query);

// What a set of questions asks of us.
struct mdns_wanted_t {
    bool service[2];
    bool host;
    bool unicast;
};
mdns_wanted_t mdns_match_questions(const mdns_question_t* questions, int count,
                                   const mdnsd_service_t* const services[2], const char* host_name);

// Appends one "key=value" entry to a TXT record; 0, or -1 when it does not fit.
int mdnsd_txt_add(unsigned char* txt, int* txt_length, const char* key, const char* value);
