#pragma once
// Reading mDNS responses in tests: the answer records with their names, types, classes,
// TTLs and data, and a querier that sends to the group and reads what it answers.

#include <cstdint>
#include <string>
#include <vector>

struct MdnsRecord {
    std::string name;
    uint16_t type = 0;
    uint16_t rclass = 0;
    uint32_t ttl = 0;
    std::string data;
};

struct MdnsResponse {
    bool ok = false;
    uint16_t flags = 0;
    std::vector<MdnsRecord> records;
    const MdnsRecord* find(const std::string& name, uint16_t type) const;
};

// Parses a response whose names are uncompressed; ok is false for anything else.
MdnsResponse mdns_read_response(const std::string& packet);
// A query with one question per (name, type); class 1, with the top bit when unicast.
std::string mdns_query(const std::vector<std::pair<std::string, uint16_t>>& questions, bool unicast = false);
// A name as DNS labels.
std::string mdns_labels(const std::string& name);

// A UDP socket for tests inside a network namespace of their own: on the mDNS port it
// joins the group and sees all of its traffic; on another port (0: an ephemeral one) it
// sees only the answers sent to it. One thread uses it.
class MdnsQuerier {
public:
    explicit MdnsQuerier(uint16_t port = 5353);
    ~MdnsQuerier();
    MdnsQuerier(const MdnsQuerier&) = delete;
    MdnsQuerier& operator=(const MdnsQuerier&) = delete;

    // Sends the query to the group.
    void ask(const std::string& query);
    // The next response (queries are skipped), or one with `ok` false after the wait.
    MdnsResponse next(int wait_ms = 3000);
    // Drops what has arrived so far.
    void drain();

private:
    int fd_ = -1;
};
