#pragma once
// Reading mDNS responses in tests: the answer records with their names, types, classes,
// TTLs and data.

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
