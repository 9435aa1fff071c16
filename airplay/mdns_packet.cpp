/*
 * Builds and reads mDNS datagrams. writer_t appends big-endian fields and uncompressed names after
 * a 12-byte header, counts answers, and turns any overflow or bad label into a lasting failure.
 * write_service and write_host emit each record through record and finish_record, and
 * mdns_build_response fills in the header from the count. On receipt, mdns_parse_questions reads
 * names with read_name, and mdns_match_questions maps the questions onto the services and host
 * records they ask for.
 */
#include "airplay/mdns_packet.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr int HEADER_SIZE = 12;
constexpr int LABEL_MAX = 63;
constexpr int POINTERS_MAX = 16;
constexpr uint16_t CLASS_IN = 1;
// Class IN with the top bit set, the mDNS cache-flush bit, used for this host's unique records.
constexpr uint16_t CLASS_FLUSH = 0x8001;

struct writer_t {
    unsigned char* buffer;
    int length = HEADER_SIZE;
    int count = 0;
    bool failed = false;

    void bytes(const void* data, int size)
    {
        // Once failed, every later write is ignored, so callers check failed only at the end. The
        // bound keeps the packet within MDNS_PACKET_MAX bytes.
        if (failed || size < 0 || length + size > MDNS_PACKET_MAX) {
            failed = true;
            return;
        }
        std::memcpy(buffer + length, data, static_cast<size_t>(size));
        length += size;
    }
    void u16(uint16_t value)
    {
        unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        bytes(b, 2);
    }
    void u32(uint32_t value)
    {
        u16(static_cast<uint16_t>(value >> 16));
        u16(static_cast<uint16_t>(value));
    }
    // Writes a dotted name as length-prefixed labels and a closing zero byte, so "a.local" becomes
    // 1 'a' 5 'local' 0. An empty label (as in "a..b" or after a leading dot), or one over 63
    // bytes, fails the writer. A trailing dot ends the name just as its absence does.
    void name(const char* text)
    {
        const char* label = text;
        while (*label) {
            const char* dot = std::strchr(label, '.');
            int size = dot ? static_cast<int>(dot - label) : static_cast<int>(std::strlen(label));
            if (size == 0 || size > LABEL_MAX) {
                failed = true;
                return;
            }
            unsigned char size_byte = static_cast<unsigned char>(size);
            bytes(&size_byte, 1);
            bytes(label, size);
            label += size + (dot ? 1 : 0);
        }
        unsigned char end = 0;
        bytes(&end, 1);
    }
    // Starts a record; returns where its data length goes.
    int record(const char* owner, uint16_t type, uint16_t rclass, uint32_t ttl)
    {
        name(owner);
        u16(type);
        u16(rclass);
        u32(ttl);
        int at = length;
        u16(0);
        return at;
    }
    void finish_record(int length_at)
    {
        if (failed) return;
        // The data length is everything after the placeholder. A placeholder at 100 followed by
        // four address bytes ends at 106, giving 106 - 100 - 2 = 4. A failed writer neither
        // patches nor counts.
        int size = length - length_at - 2;
        buffer[length_at] = static_cast<unsigned char>(size >> 8);
        buffer[length_at + 1] = static_cast<unsigned char>(size);
        ++count;
    }
};

void write_service(writer_t& w, const mdnsd_service_t& service, const char* host_name, uint32_t ttl)
{
    // A TTL of 0 is a goodbye: the service-enumeration PTR is left out and the other records go
    // out with TTL 0.
    if (ttl != 0) {
        int at = w.record(MDNS_SERVICES_NAME, MDNS_TYPE_PTR, CLASS_IN, ttl);
        w.name(service.type);
        w.finish_record(at);
    }
    int at = w.record(service.type, MDNS_TYPE_PTR, CLASS_IN, ttl);
    w.name(service.instance);
    w.finish_record(at);

    // SRV carries priority 0, weight 0, the service port and the host as target, with the shorter
    // host TTL.
    at = w.record(service.instance, MDNS_TYPE_SRV, CLASS_FLUSH, ttl ? MDNS_HOST_TTL : 0);
    w.u16(0);
    w.u16(0);
    w.u16(service.port);
    w.name(host_name);
    w.finish_record(at);

    at = w.record(service.instance, MDNS_TYPE_TXT, CLASS_FLUSH, ttl);
    w.bytes(service.txt, service.txt_length);
    w.finish_record(at);
}

void write_host(writer_t& w, const mdns_host_t& host, uint32_t ttl)
{
    uint32_t host_ttl = ttl ? MDNS_HOST_TTL : 0;
    // An address of zero means none, so A and AAAA are each written only when set. The IPv4 value
    // is copied as stored, in network order.
    if (host.ipv4 != 0) {
        int at = w.record(host.name, MDNS_TYPE_A, CLASS_FLUSH, host_ttl);
        w.bytes(&host.ipv4, 4);
        w.finish_record(at);
    }
    static const unsigned char zero[16] = {};
    if (std::memcmp(host.ipv6, zero, 16) != 0) {
        int at = w.record(host.name, MDNS_TYPE_AAAA, CLASS_FLUSH, host_ttl);
        w.bytes(host.ipv6, 16);
        w.finish_record(at);
    }
}

// Reads a name at *offset into out; false when malformed. *offset moves past the name as
// it stands in the question (a pointer counts two bytes).
bool read_name(const unsigned char* packet, int length, int* offset, char* out)
{
    int position = *offset;
    int end_of_name = -1;
    int pointers = 0;
    int written = 0;
    out[0] = '\0';
    for (;;) {
        if (position >= length) return false;
        unsigned char size = packet[position];
        // A compression pointer has its top two bits set, and its other 14 bits give an offset
        // into the datagram. At most 16 are followed, so looping pointers end in failure.
        if ((size & 0xC0) == 0xC0) {
            if (position + 1 >= length || ++pointers > POINTERS_MAX) return false;
            // Only the first pointer fixes where the question continues: two bytes past it,
            // however far the name then jumps.
            if (end_of_name < 0) end_of_name = position + 2;
            position = ((size & 0x3F) << 8) | packet[position + 1];
            continue;
        }
        // Length bytes 64 to 191 carry the other label prefixes and are rejected.
        if (size > LABEL_MAX) return false;
        if (size == 0) {
            if (end_of_name < 0) end_of_name = position + 1;
            break;
        }
        if (position + 1 + size > length) return false;
        // Room is needed for the separating dot and the terminator. Labels "_raop", "_tcp" and
        // "local" become "_raop._tcp.local" (16 characters), and a name of 256 characters or more
        // fails.
        int needed = written + (written ? 1 : 0) + size;
        if (needed >= MDNS_NAME_MAX) return false;
        if (written) out[written++] = '.';
        std::memcpy(out + written, packet + position + 1, size);
        written += size;
        out[written] = '\0';
        position += 1 + size;
    }
    *offset = end_of_name;
    return true;
}

bool is_type(uint16_t type, uint16_t a, uint16_t b = 0, uint16_t c = 0)
{
    // Type ANY matches every request; b and c of 0 stand for no further type.
    return type == MDNS_TYPE_ANY || type == a || (b && type == b) || (c && type == c);
}

}  // namespace

int mdns_build_response(unsigned char* out, const mdnsd_service_t* const* services, int service_count,
                        const mdns_host_t* host, uint32_t ttl, bool with_host)
{
    writer_t w{out};
    std::memset(out, 0, HEADER_SIZE);
    // The flags byte marks an authoritative response; all counts other than answers stay zero.
    out[2] = 0x84;
    for (int i = 0; i < service_count; ++i) {
        if (services[i] && services[i]->active) write_service(w, *services[i], host->name, ttl);
    }
    if (with_host) write_host(w, *host, ttl);
    // A failed build returns -1 even when some records were written, so no partial packet is used.
    if (w.failed) return -1;
    if (w.count == 0) return 0;
    out[6] = static_cast<unsigned char>(w.count >> 8);
    out[7] = static_cast<unsigned char>(w.count);
    return w.length;
}

int mdns_parse_questions(const unsigned char* packet, int length, mdns_question_t* questions, int max, bool* is_query)
{
    *is_query = length >= HEADER_SIZE && (packet[2] & 0x80) == 0;
    if (!*is_query) return 0;
    // Reading stops at the header's question count, at max, or at the first name or fixed field
    // that runs past the datagram. The questions read before it are kept.
    int count = (packet[4] << 8) | packet[5];
    int offset = HEADER_SIZE;
    int read = 0;
    for (int i = 0; i < count && read < max; ++i) {
        mdns_question_t& q = questions[read];
        if (!read_name(packet, length, &offset, q.name) || offset + 4 > length) break;
        q.type = static_cast<uint16_t>((packet[offset] << 8) | packet[offset + 1]);
        q.qclass = static_cast<uint16_t>((packet[offset + 2] << 8) | packet[offset + 3]);
        offset += 4;
        ++read;
    }
    return read;
}

mdns_wanted_t mdns_match_questions(const mdns_question_t* questions, int count,
                                   const mdnsd_service_t* const services[2], const char* host_name)
{
    mdns_wanted_t wanted{};
    for (int i = 0; i < count; ++i) {
        const mdns_question_t& q = questions[i];
        bool matched = false;
        // A service-enumeration question wants every active service but not the host addresses.
        if (strcasecmp(q.name, MDNS_SERVICES_NAME) == 0 && is_type(q.type, MDNS_TYPE_PTR)) {
            for (int s = 0; s < 2; ++s) {
                if (services[s] && services[s]->active) matched = wanted.service[s] = true;
            }
        }
        for (int s = 0; s < 2; ++s) {
            const mdnsd_service_t* service = services[s];
            if (!service || !service->active) continue;
            // A question for a service type's PTR, or for an instance's SRV or TXT, wants that
            // service plus the host addresses the SRV points to. Names compare without regard to
            // case.
            if ((strcasecmp(q.name, service->type) == 0 && is_type(q.type, MDNS_TYPE_PTR)) ||
                (strcasecmp(q.name, service->instance) == 0 && is_type(q.type, MDNS_TYPE_TXT, MDNS_TYPE_SRV))) {
                matched = wanted.service[s] = true;
                wanted.host = true;
            }
        }
        if (host_name && strcasecmp(q.name, host_name) == 0 && is_type(q.type, MDNS_TYPE_A, MDNS_TYPE_AAAA)) {
            matched = true;
            wanted.host = true;
        }
        (void)matched;
        // Any question may ask for a unicast answer; it applies to whatever is answered.
        if (q.qclass & 0x8000) wanted.unicast = true;
    }
    return wanted;
}

int mdnsd_txt_add(unsigned char* txt, int* txt_length, const char* key, const char* value)
{
    char entry[300];
    // A null value gives "key=". Key "pk" with value "abc" makes the 6-byte "pk=abc", stored as
    // length byte 6 plus the text, 7 bytes in all.
    int size = std::snprintf(entry, sizeof entry, "%s=%s", key, value ? value : "");
    // An entry over 255 bytes cannot fit its one-byte length, and the whole record stays within
    // MDNS_TXT_MAX; on -1 nothing changes.
    if (size < 0 || size > 255 || *txt_length + 1 + size > MDNS_TXT_MAX) return -1;
    txt[*txt_length] = static_cast<unsigned char>(size);
    std::memcpy(txt + *txt_length + 1, entry, static_cast<size_t>(size));
    *txt_length += 1 + size;
    return 0;
}
