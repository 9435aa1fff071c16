#include "tests/airplay/mdns_records.h"

namespace {

uint16_t u16(const std::string& p, size_t at)
{
    return static_cast<uint16_t>((static_cast<unsigned char>(p[at]) << 8) | static_cast<unsigned char>(p[at + 1]));
}

}  // namespace

const MdnsRecord* MdnsResponse::find(const std::string& name, uint16_t type) const
{
    for (const auto& r : records) {
        if (r.name == name && r.type == type) return &r;
    }
    return nullptr;
}

std::string mdns_labels(const std::string& name)
{
    std::string out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out += static_cast<char>(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    return out + std::string(1, '\0');
}

MdnsResponse mdns_read_response(const std::string& p)
{
    MdnsResponse response;
    if (p.size() < 12) return response;
    response.flags = u16(p, 2);
    uint16_t count = u16(p, 6);
    size_t at = 12;
    for (uint16_t i = 0; i < count; ++i) {
        MdnsRecord r;
        while (at < p.size() && p[at] != 0) {
            size_t size = static_cast<unsigned char>(p[at]);
            if (size > 63 || at + 1 + size > p.size()) return response;
            if (!r.name.empty()) r.name += '.';
            r.name += p.substr(at + 1, size);
            at += 1 + size;
        }
        at += 1;
        if (at + 10 > p.size()) return response;
        r.type = u16(p, at);
        r.rclass = u16(p, at + 2);
        r.ttl = (static_cast<uint32_t>(u16(p, at + 4)) << 16) | u16(p, at + 6);
        uint16_t length = u16(p, at + 8);
        at += 10;
        if (at + length > p.size()) return response;
        r.data = p.substr(at, length);
        at += length;
        response.records.push_back(r);
    }
    response.ok = at == p.size();
    return response;
}

std::string mdns_query(const std::vector<std::pair<std::string, uint16_t>>& questions, bool unicast)
{
    std::string out(12, '\0');
    out[5] = static_cast<char>(questions.size());
    for (const auto& [name, type] : questions) {
        out += mdns_labels(name);
        out += static_cast<char>(type >> 8);
        out += static_cast<char>(type & 0xff);
        out += static_cast<char>(unicast ? 0x80 : 0x00);
        out += '\x01';
    }
    return out;
}
