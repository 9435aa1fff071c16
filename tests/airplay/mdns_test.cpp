// The mDNS responder: answer packets and query parsing as pure functions, then the
// responder itself inside a network namespace of its own, where multicast stays on lo.

#include "airplay/dnssd.h"
#include "airplay/mdns_packet.h"
#include "airplay/mdnsd.h"
#include "tests/airplay/mdns_records.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/namespace_suite.h"

namespace {

// Builds an active service. The type and instance are truncated to fit their fields and end with a
// terminator, and s{} zeroes everything not set here.
mdnsd_service_t service(const char* type, const char* instance, uint16_t port, const std::string& txt)
{
    mdnsd_service_t s{};
    std::snprintf(s.type, sizeof s.type, "%s", type);
    std::snprintf(s.instance, sizeof s.instance, "%s", instance);
    s.port = port;
    std::memcpy(s.txt, txt.data(), txt.size());
    s.txt_length = static_cast<int>(txt.size());
    s.active = 1;
    return s;
}

// Encodes the set with the fixed host name "studio.local". A builder result of zero or below
// becomes an empty string, which is how failure is checked further down.
std::string build(const mdnsd_service_t* const* services, int count, uint32_t ipv4, uint32_t ttl, bool with_host)
{
    mdns_host_t host{"studio.local", ipv4, {}};
    unsigned char out[MDNS_PACKET_MAX];
    int n = mdns_build_response(out, services, count, &host, ttl, with_host);
    return n > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : std::string();
}

// Every record of a response, in order: owner, type, class, TTL and data.
void expect_records(const MdnsResponse& r, const std::vector<MdnsRecord>& expected)
{
    // An ASSERT here stops before a size mismatch could index past either vector, and the "<< i"
    // tags name the record that differs.
    ASSERT_EQ(r.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.records[i].name, expected[i].name) << i;
        EXPECT_EQ(r.records[i].type, expected[i].type) << i;
        EXPECT_EQ(r.records[i].rclass, expected[i].rclass) << i;
        EXPECT_EQ(r.records[i].ttl, expected[i].ttl) << i;
        EXPECT_EQ(r.records[i].data, expected[i].data) << i;
    }
}

TEST(MdnsPacket, ServiceRecordsWithTheirClassesAndTtls)
{
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, "\x04pw=0");
    const mdnsd_service_t* services[] = {&airplay};
    MdnsResponse r = mdns_read_response(build(services, 1, inet_addr("10.1.2.3"), MDNS_TTL, true));
    ASSERT_TRUE(r.ok);
    // 0x8400 sets the response and authoritative bits.
    EXPECT_EQ(r.flags, 0x8400);
    // The expected order is enumeration PTR, service PTR, SRV, TXT, then the host A record. Shared
    // PTRs have class 1, while the unique records have the top class bit set. With MDNS_TTL, PTR
    // and TXT carry 4500 and SRV and A carry 120. The SRV data is priority 0, weight 0 and port
    // 0x1b58 = 7000, then the target name.
    expect_records(r, {
                          {"_services._dns-sd._udp.local", 12, 1, 4500, mdns_labels("_airplay._tcp.local")},
                          {"_airplay._tcp.local", 12, 1, 4500, mdns_labels("Corvane._airplay._tcp.local")},
                          {"Corvane._airplay._tcp.local", 33, 0x8001, 120,
                           std::string("\0\0\0\0\x1b\x58", 6) + mdns_labels("studio.local")},
                          {"Corvane._airplay._tcp.local", 16, 0x8001, 4500, "\x04pw=0"},
                          {"studio.local", 1, 0x8001, 120, "\x0a\x01\x02\x03"},
                      });
}

TEST(MdnsPacket, GoodbyesAndLimits)
{
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, "\x04pw=0");
    mdnsd_service_t inactive = airplay;
    inactive.active = 0;
    const mdnsd_service_t* one[] = {&airplay};
    // A goodbye has no enumeration record and TTL 0 everywhere.
    MdnsResponse bye = mdns_read_response(build(one, 1, inet_addr("10.1.2.3"), 0, false));
    ASSERT_TRUE(bye.ok);
    // Three records: PTR, SRV and TXT. The enumeration PTR is left out, and so is the A record,
    // because with_host is false.
    ASSERT_EQ(bye.records.size(), 3u);
    for (const auto& record : bye.records) EXPECT_EQ(record.ttl, 0u);
    const mdnsd_service_t* none[] = {&inactive};
    // A set whose only service is inactive yields no packet at all, so build returns the empty
    // string.
    EXPECT_TRUE(build(none, 1, 0, MDNS_TTL, true).empty());
    // A label over 63 bytes fails the whole set.
    mdnsd_service_t long_label =
        service("_airplay._tcp.local", (std::string(64, 'x') + "._airplay._tcp.local").c_str(), 7000, "\x01x");
    const mdnsd_service_t* bad[] = {&long_label};
    unsigned char out[MDNS_PACKET_MAX];
    mdns_host_t host{"studio.local", 0, {}};
    // The raw builder is called so the test sees -1 directly rather than the empty string build
    // would make of it.
    EXPECT_EQ(mdns_build_response(out, bad, 1, &host, MDNS_TTL, false), -1);
    // A set larger than a packet is not built.
    mdnsd_service_t big = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, std::string(500, 'a'));
    const mdnsd_service_t* three[] = {&big, &big, &big};
    // Three 500-byte TXT records cannot share one packet, so the whole set is refused, not cut
    // short.
    EXPECT_EQ(mdns_build_response(out, three, 3, &host, MDNS_TTL, false), -1);
}

TEST(MdnsPacket, TxtEntries)
{
    unsigned char txt[MDNS_TXT_MAX];
    int length = 0;
    // A null value still writes the '=': the entry is the length byte 3, then "pw=".
    EXPECT_EQ(mdnsd_txt_add(txt, &length, "pw", nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(txt), static_cast<size_t>(length)), "\x03pw=");
    // "k=" plus 253 bytes is 255 bytes, the most one length byte can count, so this 256-byte entry
    // is accepted.
    EXPECT_EQ(mdnsd_txt_add(txt, &length, "k", std::string(253, 'v').c_str()), 0);
    // 254 bytes would make a 256-byte entry, one past what the length byte can hold.
    EXPECT_EQ(mdnsd_txt_add(txt, &length, "k", std::string(254, 'v').c_str()), -1);
    // This entry alone would fit in a length byte, so the rejection comes from the buffer's limit
    // on total length.
    EXPECT_EQ(mdnsd_txt_add(txt, &length, "k", std::string(250, 'v').c_str()), -1);
    // 4 from "pw=" plus 256 from the first "k" entry: neither failed call changed the length.
    EXPECT_EQ(length, 4 + 256);
}

TEST(MdnsQuery, Questions)
{
    std::string ptr = mdns_query({{"_airplay._tcp.local", 12}});
    // A question whose name points at itself.
    std::string loop = std::string("\0\0\0\0\0\1\0\0\0\0\0\0", 12) + "\xc0\x0c" + std::string("\0\x0c\0\x01", 4);
    // A pointer past the datagram.
    std::string outside = std::string("\0\0\0\0\0\1\0\0\0\0\0\0", 12) + "\xc0\x7f" + std::string("\0\x0c\0\x01", 4);
    // A second question that points back at the first name.
    std::string compressed = mdns_query({{"_raop._tcp.local", 12}});
    // Byte 5 is the low byte of the question count, raised to 2 for the appended question.
    compressed[5] = 2;
    compressed += std::string("\xc0\x0c\0\xff\x80\x01", 6);
    std::string long_label = mdns_query({{std::string(64, 'a') + ".local", 12}});
    std::string long_name;
    // Five 60-byte labels, each with its dot, plus "local" make 5 * 61 + 5 = 310 characters.
    for (int i = 0; i < 5; ++i) long_name += std::string(60, 'a' + i) + ".";
    long_name += "local";
    std::string response = ptr;
    // Setting 0x84 in the first flags byte turns the packet into a response. Responses are not
    // parsed as questions, and query stays false.
    response[2] = static_cast<char>(0x84);

    struct Case {
        const char* name;
        std::string packet;
        int count;
        bool query;
    } cases[] = {
        {"one PTR question", ptr, 1, true},
        {"compression loop", loop, 0, true},
        {"pointer outside the datagram", outside, 0, true},
        {"compressed second question", compressed, 2, true},
        {"64-byte label", long_label, 0, true},
        {"name of 256 characters or more", mdns_query({{long_name, 12}}), 0, true},
        {"question cut short", ptr.substr(0, ptr.size() - 2), 0, true},
        {"response", response, 0, false},
        {"shorter than a header", ptr.substr(0, 11), 0, false},
    };
    // A cut-short question still reports query true with a count of 0: the header was read, but no
    // question survived. An 11-byte packet lacks a whole header and leaves query false.
    for (const auto& c : cases) {
        std::vector<unsigned char> data(c.packet.begin(), c.packet.end());
        mdns_question_t questions[4];
        bool query = false;
        EXPECT_EQ(mdns_parse_questions(data.data(), static_cast<int>(data.size()), questions, 4, &query), c.count)
            << c.name;
        EXPECT_EQ(query, c.query) << c.name;
    }
    std::vector<unsigned char> data(compressed.begin(), compressed.end());
    mdns_question_t questions[4];
    bool query = false;
    ASSERT_EQ(mdns_parse_questions(data.data(), static_cast<int>(data.size()), questions, 4, &query), 2);
    EXPECT_STREQ(questions[1].name, "_raop._tcp.local");
    EXPECT_EQ(questions[1].type, 255);
    EXPECT_EQ(questions[1].qclass, 0x8001);
}

TEST(MdnsQuery, WhatQuestionsAskFor)
{
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, "\x01x");
    mdnsd_service_t raop = service("_raop._tcp.local", "0A1B2C3D4E5F@Corvane._raop._tcp.local", 7000, "\x01x");
    const mdnsd_service_t* services[2] = {&airplay, &raop};
    struct Case {
        const char* name;
        uint16_t type;
        uint16_t qclass;
        bool airplay, raop, host, unicast;
    } cases[] = {
        {"_services._dns-sd._udp.local", 12, 1, true, true, false, false},
        {"_AIRPLAY._tcp.local", 255, 1, true, false, true, false},
        {"0a1b2c3d4e5f@corvane._raop._tcp.local", 33, 0x8001, false, true, true, true},
        {"Corvane._airplay._tcp.local", 1, 1, false, false, false, false},
        {"studio.local", 28, 1, false, false, true, false},
        // The bit is remembered from any question, answered or not.
        {"other.local", 1, 0x8001, false, false, false, true},
    };
    // Names match without regard to case ("_AIRPLAY", lowercase instance). ANY (255) and SRV (33)
    // on a service also want the host record, but the enumeration PTR does not. An A question on
    // an instance name wants nothing. An AAAA (28) question on the host name still sets host.
    for (const auto& c : cases) {
        mdns_question_t q{};
        std::snprintf(q.name, sizeof q.name, "%s", c.name);
        q.type = c.type;
        q.qclass = c.qclass;
        mdns_wanted_t w = mdns_match_questions(&q, 1, services, "studio.local");
        EXPECT_EQ(w.service[0], c.airplay) << c.name;
        EXPECT_EQ(w.service[1], c.raop) << c.name;
        EXPECT_EQ(w.host, c.host) << c.name;
        EXPECT_EQ(w.unicast, c.unicast) << c.name;
    }
}

// A unicast answer is wanted when any question asks for it, not only the matching one.
TEST(MdnsQuery, UnicastBitOfAnyQuestionCounts)
{
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, "\x01x");
    // The second slot holds no service, and matching has to cope with that.
    const mdnsd_service_t* services[2] = {&airplay, nullptr};
    mdns_question_t questions[2]{};
    std::snprintf(questions[0].name, sizeof questions[0].name, "%s", "unknown.local");
    questions[0].type = 1;
    questions[0].qclass = 0x8001;
    std::snprintf(questions[1].name, sizeof questions[1].name, "%s", "_airplay._tcp.local");
    questions[1].type = 12;
    questions[1].qclass = 1;
    // The unicast bit comes from a question that matches nothing, while the airplay match comes
    // from the other one.
    mdns_wanted_t w = mdns_match_questions(questions, 2, services, "studio.local");
    EXPECT_TRUE(w.service[0]);
    EXPECT_TRUE(w.unicast);
}

TEST(MdnsQuery, FuzzedQueriesNeverReadPastTheirEnd)
{
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Corvane._airplay._tcp.local", 7000, "\x01x");
    mdnsd_service_t raop = service("_raop._tcp.local", "0A1B2C3D4E5F@Corvane._raop._tcp.local", 7000, "\x01x");
    raop.active = false;
    const mdnsd_service_t* services[2] = {&airplay, &raop};
    // A fixed seed makes all 20000 rounds repeat exactly on every run.
    std::mt19937 random(5353);
    std::string seeds[] = {
        mdns_query({{"_airplay._tcp.local", 12}, {"_raop._tcp.local", 255}}),
        std::string("\0\0\0\0\0\2\0\0\0\0\0\0", 12) + "\x05hello\xc0\x0c\0\x01\0\x01\xc0\x12\0\x01\0\x01"};
    for (int round = 0; round < 20000; ++round) {
        std::string packet = seeds[round % 2];
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !packet.empty(); ++e) {
            // About one edit in four truncates the packet, and the rest overwrite a random byte
            // with a random value.
            if (random() % 4 == 0)
                packet.resize(random() % packet.size());
            else
                packet[random() % packet.size()] = static_cast<char>(random());
        }
        std::vector<unsigned char> data(packet.begin(), packet.end());
        // A truncation can leave nothing. Empty packets are skipped, so the parser is never handed
        // a zero-length buffer.
        if (data.empty()) continue;
        mdns_question_t questions[8];
        bool query = false;
        int count = mdns_parse_questions(data.data(), static_cast<int>(data.size()), questions, 8, &query);
        // The count must never exceed the eight-entry array it was given, and every name must end
        // within MDNS_NAME_MAX.
        ASSERT_LE(count, 8);
        for (int i = 0; i < count; ++i) ASSERT_LT(std::strlen(questions[i].name), static_cast<size_t>(MDNS_NAME_MAX));
        // The reply decision over whatever was understood: a hidden service is never offered.
        mdns_wanted_t wanted = mdns_match_questions(questions, count, services, "studio.local");
        // raop is inactive, so no parse result, however mangled, may mark it wanted.
        ASSERT_FALSE(wanted.service[1]);
    }
}

const char HW[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
const char PK[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The address of the adapter with a gateway in the namespace that has one.
constexpr char UPLINK_ADDRESS[] = "10.77.0.1";

namespace_suite::Namespace uplink()
{
    return namespace_suite::networkWithUplink(UPLINK_ADDRESS, "10.77.0.2");
}

// With lo alone, the responder answers from loopback.
TEST(MdnsResponder, RunsInAnOwnNetworkNamespaceWithLoopbackOnly)
{
    // Runs the MdnsInNamespace fixture inside a namespace that has only lo. When namespaces cannot
    // be made, the outcome comes back Skipped and the test skips instead of failing.
    const auto outcome = namespace_suite::run(namespace_suite::loopbackNetwork(), {"MdnsInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

// With an adapter that has the default gateway, the responder chooses it.
TEST(MdnsResponder, RunsInAnOwnNetworkNamespaceWithAnUplink)
{
    const auto outcome = namespace_suite::run(uplink(), {"MdnsWithUplinkInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

class MdnsInNamespace : public ::testing::Test {
protected:
    explicit MdnsInNamespace(std::string space = namespace_suite::loopbackNetwork().name) : space_(std::move(space)) {}
    void SetUp() override
    {
        // Only tests launched inside the named namespace go on. Run directly, every fixture test
        // skips here.
        if (!namespace_suite::entered(space_))
            GTEST_SKIP() << "runs only inside the namespace that a MdnsResponder test makes";
        dnssd = dnssd_init("Corvane", 7, HW, 6, 0, nullptr);
        ASSERT_NE(dnssd, nullptr);
        dnssd_set_pk(dnssd, PK);
        dnssd_set_airplay_features(dnssd, 42, 1);
        // The group querier is opened before registration so it is already on port 5353 while the
        // services come up.
        group = std::make_unique<MdnsQuerier>(5353);
        ASSERT_EQ(dnssd_register_raop(dnssd, 7000), 0);
        ASSERT_EQ(dnssd_register_airplay(dnssd, 7100), 0);
        // Drops whatever was sent during registration, so next() in each test sees only traffic
        // that test caused.
        group->drain();
    }
    void TearDown() override { dnssd_destroy(dnssd); }

    dnssd_t* dnssd = nullptr;
    std::unique_ptr<MdnsQuerier> group;

private:
    std::string space_;
};

TEST_F(MdnsInNamespace, PtrQueryIsAnsweredWithTheServiceRecords)
{
    group->ask(mdns_query({{"_airplay._tcp.local", 12}}));
    MdnsResponse r = group->next();
    ASSERT_TRUE(r.ok);
    int length = 0;
    const char* txt_data = dnssd_get_airplay_txt(dnssd, &length);
    std::string txt(txt_data, static_cast<size_t>(length));
    const MdnsRecord* ptr = r.find("_airplay._tcp.local", 12);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptr->data, mdns_labels("Corvane._airplay._tcp.local"));
    EXPECT_EQ(ptr->rclass, 1);
    EXPECT_EQ(ptr->ttl, 4500u);
    const MdnsRecord* srv = r.find("Corvane._airplay._tcp.local", 33);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->rclass, 0x8001);
    EXPECT_EQ(srv->ttl, 120u);
    // The SRV port is 0x1bbc = 7100, the port airplay was registered with.
    EXPECT_EQ(srv->data.substr(0, 6), std::string("\0\0\0\0\x1b\xbc", 6));
    EXPECT_EQ(srv->data.substr(6), mdns_labels(dnssd_get_host_name(dnssd)));
    const MdnsRecord* text = r.find("Corvane._airplay._tcp.local", 16);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->data, txt);
    EXPECT_NE(text->data.find("features=0x5A7FFEE6,0x400"), std::string::npos);
    EXPECT_NE(r.find("_services._dns-sd._udp.local", 12), nullptr);
    // Only airplay was asked for, so the RAOP instance's SRV must be missing.
    EXPECT_EQ(r.find("0A1B2C3D4E5F@Corvane._raop._tcp.local", 33), nullptr);
}

TEST_F(MdnsInNamespace, QueryFromAnEphemeralPortIsAnsweredTwice)
{
    // Port 0 binds an ephemeral port, which gets a direct answer. The same query is also answered
    // on the group, and both carry the same records.
    MdnsQuerier ephemeral(0);
    ephemeral.ask(mdns_query({{"_raop._tcp.local", 12}}));
    MdnsResponse direct = ephemeral.next();
    ASSERT_TRUE(direct.ok);
    EXPECT_NE(direct.find("0A1B2C3D4E5F@Corvane._raop._tcp.local", 16), nullptr);
    MdnsResponse multicast = group->next();
    ASSERT_TRUE(multicast.ok);
    EXPECT_EQ(multicast.records.size(), direct.records.size());
}

TEST_F(MdnsInNamespace, ServiceEnumerationAndMalformedQueries)
{
    // A query with a 64-byte label gets no answer; the next one is answered first.
    group->ask(mdns_query({{std::string(64, 'a') + ".local", 12}}));
    // Both queries are sent before any reading. Because the malformed one is ignored, the first
    // response seen must be for the enumeration question.
    group->ask(mdns_query({{"_services._dns-sd._udp.local", 12}}));
    MdnsResponse r = group->next();
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.find("_airplay._tcp.local", 12), nullptr);
    EXPECT_NE(r.find("_raop._tcp.local", 12), nullptr);
    // Enumeration offers the service types but not the host address record.
    EXPECT_EQ(r.find(dnssd_get_host_name(dnssd), 1), nullptr);
}

TEST_F(MdnsInNamespace, HiddenReceiverSaysGoodbyeAndStaysQuiet)
{
    dnssd_set_available(dnssd, false);
    // Making the receiver unavailable sends a goodbye on its own; no query is needed.
    MdnsResponse bye = group->next();
    ASSERT_TRUE(bye.ok);
    ASSERT_FALSE(bye.records.empty());
    for (const auto& record : bye.records) EXPECT_EQ(record.ttl, 0u) << record.name;
    // Ignored while hidden: a correct responder never answers, so the wait only bounds the test.
    group->ask(mdns_query({{"_airplay._tcp.local", 12}}));
    EXPECT_FALSE(group->next(300).ok);
    // Shown again: both services are announced together.
    dnssd_set_available(dnssd, true);
    MdnsResponse back = group->next();
    ASSERT_TRUE(back.ok);
    // Both service types must be in the same response, each PTR back at the full 4500 TTL.
    for (const char* type : {"_airplay._tcp.local", "_raop._tcp.local"}) {
        const MdnsRecord* ptr = back.find(type, 12);
        ASSERT_NE(ptr, nullptr) << type;
        EXPECT_EQ(ptr->ttl, 4500u) << type;
    }
}

TEST_F(MdnsInNamespace, UnregisteringSaysGoodbyeAndTheLastStopsTheResponder)
{
    dnssd_unregister_airplay(dnssd);
    MdnsResponse bye = group->next();
    ASSERT_TRUE(bye.ok);
    const MdnsRecord* ptr = bye.find("_airplay._tcp.local", 12);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptr->ttl, 0u);
    // The goodbye covers only the unregistered service.
    EXPECT_EQ(bye.find("_raop._tcp.local", 12), nullptr);
    // The responder keeps running while any service remains, and stops once the last one is
    // unregistered.
    EXPECT_TRUE(dnssd_responder_running(dnssd));
    dnssd_unregister_raop(dnssd);
    EXPECT_FALSE(dnssd_responder_running(dnssd));
}

// The receiver's server reads both TXT records for "/info" on its own thread while the
// host registers the services: a record must never be seen part-written.
TEST_F(MdnsInNamespace, TxtRecordsReadDuringRegistrationStayWhole)
{
    // Starting from nothing registered, the reference copies below show the records as they are
    // before any registration runs.
    dnssd_unregister_airplay(dnssd);
    dnssd_unregister_raop(dnssd);
    auto record = [this](const char* (*get)(dnssd_t*, int*)) {
        int length = 0;
        const char* data = get(dnssd, &length);
        return std::string(data, static_cast<size_t>(length));
    };
    const std::string raop = record(dnssd_get_raop_txt);
    const std::string airplay = record(dnssd_get_airplay_txt);
    ASSERT_FALSE(raop.empty());
    ASSERT_FALSE(airplay.empty());

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // The reads check makes the reader compare at least once, even when the three rounds end
        // before it first runs.
        while (!done.load() || reads.load() == 0) {
            if (record(dnssd_get_raop_txt) != raop || record(dnssd_get_airplay_txt) != airplay) ++torn;
            ++reads;
        }
    });
    // Three full register and unregister cycles rewrite both records while the reader compares
    // them against the reference copies.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(dnssd_register_raop(dnssd, 7000), 0);
        EXPECT_EQ(dnssd_register_airplay(dnssd, 7100), 0);
        dnssd_unregister_airplay(dnssd);
        dnssd_unregister_raop(dnssd);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(record(dnssd_get_raop_txt), raop);
    EXPECT_EQ(record(dnssd_get_airplay_txt), airplay);
}

TEST_F(MdnsInNamespace, RegistrationReportsAPortThatCannotBeHad)
{
    dnssd_unregister_airplay(dnssd);
    dnssd_unregister_raop(dnssd);
    // Closing the fixture's querier frees port 5353, so the blocker below can be the only holder.
    group.reset();
    // A socket that shares the port with nobody holds 5353.
    int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5353);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int result = dnssd_register_raop(dnssd, 7000);
    // A failed bind must come back as the negated socket error, below -1, and the responder must
    // not be left running.
    EXPECT_LT(result, -1) << "the negated socket error, not the thread failure";
    EXPECT_FALSE(dnssd_responder_running(dnssd));
    close(blocker);
    // Once the port is free, the same registration succeeds, so the failure left no state behind.
    EXPECT_EQ(dnssd_register_raop(dnssd, 7000), 0);
    EXPECT_TRUE(dnssd_responder_running(dnssd));
}

// The clock passed to mdnsd_set_clock captures nothing, so the time it returns is kept in this
// global.
std::atomic<uint64_t> paced_now{0};

// How many of the responses that reach the querier within the wait carry the record.
int answers_with(MdnsQuerier& querier, const std::string& name, uint16_t type, int wait_ms)
{
    int count = 0;
    // Counts responses until a whole wait passes with nothing, so one slow answer only ends the
    // count early.
    for (MdnsResponse r = querier.next(wait_ms); r.ok; r = querier.next(wait_ms))
        count += r.find(name, type) != nullptr;
    return count;
}

// A flood of small queries gets one multicast answer per record set and second; a querier
// on its own port still gets its answer every time.
TEST_F(MdnsInNamespace, RecordSetIsMulticastAtMostOnceASecond)
{
    // With both dnssd services gone, the dnssd responder stops, and only the paced responder
    // answers on the group.
    dnssd_unregister_airplay(dnssd);
    dnssd_unregister_raop(dnssd);
    group->drain();
    mdnsd_t* responder = mdnsd_init("paced.local");
    ASSERT_NE(responder, nullptr);
    mdnsd_set_clock(responder, [] { return paced_now.load(); });
    mdnsd_service_t airplay = service("_airplay._tcp.local", "Paced._airplay._tcp.local", 7100, "\x04a=11");
    mdnsd_service_t raop = service("_raop._tcp.local", "Paced._raop._tcp.local", 7000, "\x04b=22");
    mdnsd_set_services(responder, &airplay, &raop);
    ASSERT_EQ(mdnsd_start(responder), 0);
    MdnsQuerier own(0);
    const std::string ask_airplay = mdns_query({{"_airplay._tcp.local", 12}});
    // The querier on its own port is answered last: every query before it has been taken.
    auto own_answered = [&] {
        own.ask(ask_airplay);
        MdnsResponse r = own.next();
        return r.ok && r.find("_airplay._tcp.local", 12);
    };

    // Time starts ten intervals in, so the first query comes more than an interval after time
    // zero.
    paced_now = 10 * MDNS_MULTICAST_INTERVAL_NS;
    for (int i = 0; i < 100; ++i) group->ask(ask_airplay);
    ASSERT_TRUE(own_answered());
    // 100 queries at the same instant get exactly one multicast answer.
    EXPECT_EQ(answers_with(*group, "_airplay._tcp.local", 12, 300), 1) << "100 queries within one second";

    // One nanosecond short of an interval after the last answer, the set is still held back.
    paced_now = 11 * MDNS_MULTICAST_INTERVAL_NS - 1;
    group->ask(ask_airplay);
    ASSERT_TRUE(own_answered());
    EXPECT_EQ(answers_with(*group, "_airplay._tcp.local", 12, 300), 0) << "just under a second later";

    // Exactly one interval after the last answer, the airplay set may go out again. The raop set
    // has never been multicast, so it is answered too.
    paced_now = 11 * MDNS_MULTICAST_INTERVAL_NS;
    group->ask(ask_airplay);
    group->ask(mdns_query({{"_raop._tcp.local", 12}}));
    ASSERT_TRUE(own_answered());
    bool airplay_seen = false, raop_seen = false;
    // The first read waits the default three seconds and later reads 300 ms, so the loop ends once
    // the group falls quiet.
    for (MdnsResponse r = group->next(); r.ok; r = group->next(300)) {
        airplay_seen = airplay_seen || r.find("_airplay._tcp.local", 12);
        raop_seen = raop_seen || r.find("_raop._tcp.local", 12);
    }
    EXPECT_TRUE(airplay_seen) << "a second after the last multicast answer";
    EXPECT_TRUE(raop_seen) << "another record set has its own pace";
    mdnsd_destroy(responder);
}

// Inside the namespace with an uplink: the host address record carries its address.
class MdnsWithUplinkInNamespace : public MdnsInNamespace {
protected:
    // Runs the same fixture setup in the uplink namespace instead of the loopback one.
    MdnsWithUplinkInNamespace() : MdnsInNamespace(uplink().name) {}
    std::string uplink_address() const
    {
        in_addr address{};
        inet_pton(AF_INET, UPLINK_ADDRESS, &address);
        // The four address bytes in network order, which is how an A record carries them.
        return std::string(reinterpret_cast<const char*>(&address), 4);
    }
};

TEST_F(MdnsWithUplinkInNamespace, PtrQueryIsAnsweredWithTheHostAddress)
{
    group->ask(mdns_query({{"_airplay._tcp.local", 12}}));
    MdnsResponse r = group->next();
    ASSERT_TRUE(r.ok);
    int length = 0;
    const char* txt = dnssd_get_airplay_txt(dnssd, &length);
    std::string host_name = dnssd_get_host_name(dnssd);
    // The same record order as the packet test, with the A record now carrying the uplink's
    // address.
    expect_records(r,
                   {
                       {"_services._dns-sd._udp.local", 12, 1, 4500, mdns_labels("_airplay._tcp.local")},
                       {"_airplay._tcp.local", 12, 1, 4500, mdns_labels("Corvane._airplay._tcp.local")},
                       {"Corvane._airplay._tcp.local", 33, 0x8001, 120,
                        std::string("\0\0\0\0\x1b\xbc", 6) + mdns_labels(host_name)},
                       {"Corvane._airplay._tcp.local", 16, 0x8001, 4500, std::string(txt, static_cast<size_t>(length))},
                       {host_name, 1, 0x8001, 120, uplink_address()},
                   });
    // Asking for the host name alone gets the address alone. The group had the address
    // just now, so a querier on its own port, which is always answered, asks.
    MdnsQuerier own(0);
    // An A question on the host name alone is answered with one record.
    own.ask(mdns_query({{dnssd_get_host_name(dnssd), 1}}));
    MdnsResponse host = own.next();
    ASSERT_TRUE(host.ok);
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].data, uplink_address());
}

TEST_F(MdnsWithUplinkInNamespace, ShownAgainTheReceiverAnnouncesItsAddress)
{
    dnssd_set_available(dnssd, false);
    MdnsResponse bye = group->next();
    ASSERT_TRUE(bye.ok);
    // The goodbye leaves out the host address record.
    EXPECT_EQ(bye.find(dnssd_get_host_name(dnssd), 1), nullptr);
    dnssd_set_available(dnssd, true);
    MdnsResponse back = group->next();
    ASSERT_TRUE(back.ok);
    const MdnsRecord* a = back.find(dnssd_get_host_name(dnssd), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data, uplink_address());
    // Coming back announces the address with the 120-second TTL used for host records.
    EXPECT_EQ(a->ttl, 120u);
}

}  // namespace
