#include "tests/airplay/mdns_records.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Big-endian 16-bit read; the caller checks that `at + 1` is in range.
uint16_t u16(const std::string& p, size_t at)
{
    return static_cast<uint16_t>((static_cast<unsigned char>(p[at]) << 8) | static_cast<unsigned char>(p[at + 1]));
}

}  // namespace

// Returns the first record whose name and type both match, or null.
const MdnsRecord* MdnsResponse::find(const std::string& name, uint16_t type) const
{
    for (const auto& r : records) {
        if (r.name == name && r.type == type) return &r;
    }
    return nullptr;
}

// Each dot-separated part becomes a length byte and its text, ending in a zero byte: "a.bc" gives
// 1 'a' 2 'b' 'c' 0. An empty name gives only the zero byte, and a trailing dot adds no empty
// label.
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
    // Shorter than the 12-byte header: an empty response with `ok` false.
    if (p.size() < 12) return response;
    response.flags = u16(p, 2);
    // Only the answer count at offset 6 is used; records are read straight after the header, so
    // the packet is taken to carry no questions.
    uint16_t count = u16(p, 6);
    size_t at = 12;
    for (uint16_t i = 0; i < count; ++i) {
        MdnsRecord r;
        while (at < p.size() && p[at] != 0) {
            size_t size = static_cast<unsigned char>(p[at]);
            // A length over 63 is not a plain label (this also stops at compression pointers), so
            // parsing ends with the records read so far and `ok` false.
            if (size > 63 || at + 1 + size > p.size()) return response;
            if (!r.name.empty()) r.name += '.';
            r.name += p.substr(at + 1, size);
            at += 1 + size;
        }
        at += 1;
        if (at + 10 > p.size()) return response;
        r.type = u16(p, at);
        r.rclass = u16(p, at + 2);
        // TTL is the two 16-bit halves joined big-endian.
        r.ttl = (static_cast<uint32_t>(u16(p, at + 4)) << 16) | u16(p, at + 6);
        uint16_t length = u16(p, at + 8);
        at += 10;
        if (at + length > p.size()) return response;
        r.data = p.substr(at, length);
        at += length;
        response.records.push_back(r);
    }
    // `ok` only when the records used up the packet exactly; trailing bytes or an early stop leave
    // it false.
    response.ok = at == p.size();
    return response;
}

std::string mdns_query(const std::vector<std::pair<std::string, uint16_t>>& questions, bool unicast)
{
    std::string out(12, '\0');
    // Only the low byte of the header's question count is set, so a query holds at most 255
    // questions.
    out[5] = static_cast<char>(questions.size());
    for (const auto& [name, type] : questions) {
        out += mdns_labels(name);
        out += static_cast<char>(type >> 8);
        out += static_cast<char>(type & 0xff);
        // The top bit of the class asks for a unicast reply; the class itself is 1 (IN).
        out += static_cast<char>(unicast ? 0x80 : 0x00);
        out += '\x01';
    }
    return out;
}

MdnsQuerier::MdnsQuerier(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Both reuse options let this socket share its port, such as 5353, with other sockets on the
    // host.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Only on 5353 does it join the mDNS group to hear multicast replies; on another port it hears
    // only replies sent straight to it.
    if (port == 5353) {
        ip_mreq request{};
        request.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    }
}

MdnsQuerier::~MdnsQuerier()
{
    close(fd_);
}

void MdnsQuerier::ask(const std::string& query)
{
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    group.sin_addr.s_addr = inet_addr("224.0.0.251");
    sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
}

MdnsResponse MdnsQuerier::next(int wait_ms)
{
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or poll error returns an empty response with `ok` false.
        if (poll(&p, 1, wait_ms) != 1) return {};
        char buffer[1500];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Packets under 12 bytes, or without the response bit (queries), are skipped, and the wait
        // starts again.
        if (n >= 12 && (static_cast<unsigned char>(buffer[2]) & 0x80))
            return mdns_read_response(std::string(buffer, static_cast<size_t>(n)));
    }
}

void MdnsQuerier::drain()
{
    // Reads with no wait until a read brings nothing or a packet that does not parse whole.
    while (next(0).ok) {}
}
