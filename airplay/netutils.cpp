/*
 * Sets up POSIX sockets for the receiver and reads addresses back out of them.
 * netutils_init_socket opens a socket, turns on address reuse, binds it to the wildcard address
 * and reports the bound port. netutils_parse_address turns numeric text into a socket address.
 * netutils_get_address and netutils_same_host read raw addresses back, treating IPv4-mapped IPv6
 * addresses as IPv4.
 */
#include "airplay/netutils.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

// POSIX sockets need no process-wide start-up; these keep the receiver's life cycle intact.
int netutils_init()
{
    return 0;
}

void netutils_cleanup() {}

net_socket_t netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp)
{
    int family = use_ipv6 ? AF_INET6 : AF_INET;
    net_socket_t s = net_socket_open(family, use_udp ? SOCK_DGRAM : SOCK_STREAM);
    if (s == NET_INVALID_SOCKET) return NET_INVALID_SOCKET;

    sockaddr_storage address{};
    socklen_t length;
    if (use_ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_any;
        a6->sin6_port = htons(*port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(*port);
        length = sizeof(sockaddr_in);
    }

    // Reuse must be set before bind for it to apply to this bind.
    if (net_socket_set_reuse_address(s) != 0) goto failed;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        net_set_last_error(net_error_from_errno(errno));
        goto failed;
    }
    // Reading the address back gives the port actually bound, so a requested port of 0 comes back
    // as the one the system chose.
    length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        net_set_last_error(net_error_from_errno(errno));
        goto failed;
    }
    *port = use_ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return s;

failed:
    // The error is saved and restored around the close, so the caller sees the option or bind
    // failure rather than anything the close records.
    int error = net_last_error();
    net_socket_close(s);
    net_set_last_error(error);
    return NET_INVALID_SOCKET;
}

int netutils_parse_address(int family, const char* src, void* dst, int dstlen)
{
    if ((family != AF_INET && family != AF_INET6) || !src || !dst) return -1;
    addrinfo hints{};
    hints.ai_family = family;
    // AI_NUMERICHOST makes getaddrinfo reject host names instead of resolving them, so only
    // literal addresses parse.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(src, nullptr, &hints, &result) != 0) return -1;
    int length = -1;
    for (addrinfo* p = result; p; p = p->ai_next) {
        // The first result of the requested family that fits dst is copied, and its length is
        // returned; -1 when none fits.
        if (p->ai_family == family && static_cast<int>(p->ai_addrlen) <= dstlen) {
            std::memcpy(dst, p->ai_addr, p->ai_addrlen);
            length = static_cast<int>(p->ai_addrlen);
            break;
        }
    }
    freeaddrinfo(result);
    return length;
}

unsigned char* netutils_get_address(void* sockaddr, int* length, unsigned int* zone_id, unsigned short* port)
{
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    auto* generic = static_cast<struct sockaddr*>(sockaddr);
    if (generic->sa_family == AF_INET) {
        auto* a4 = static_cast<sockaddr_in*>(sockaddr);
        *length = 4;
        *zone_id = 0;
        if (port) *port = ntohs(a4->sin_port);
        // The returned pointer points into the caller's socket address, so it is valid only while
        // that structure is.
        return reinterpret_cast<unsigned char*>(&a4->sin_addr.s_addr);
    }
    if (generic->sa_family == AF_INET6) {
        auto* a6 = static_cast<sockaddr_in6*>(sockaddr);
        unsigned char* bytes = a6->sin6_addr.s6_addr;
        if (port) *port = ntohs(a6->sin6_port);
        // A mapped address is reported as its trailing four bytes with length 4, as for native
        // IPv4.
        if (std::memcmp(bytes, mapped_prefix, 12) == 0) {
            *length = 4;
            *zone_id = 0;
            return bytes + 12;
        }
        *length = 16;
        *zone_id = a6->sin6_scope_id;
        return bytes;
    }
    *length = 0;
    // For any other family only length is set, to 0; zone_id and port keep their old values.
    return nullptr;
}

namespace {

// The IPv4 address of an IPv4 or IPv4-mapped IPv6 address; false for any other.
bool ipv4_of(const sockaddr_storage& address, in_addr* out)
{
    if (address.ss_family == AF_INET) {
        *out = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        return true;
    }
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (address.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) return false;
    std::memcpy(&out->s_addr, a6.sin6_addr.s6_addr + 12, 4);
    return true;
}

}  // namespace

bool netutils_same_host(const sockaddr_storage& a, const sockaddr_storage& b)
{
    in_addr a4{}, b4{};
    bool a_is_v4 = ipv4_of(a, &a4), b_is_v4 = ipv4_of(b, &b4);
    // If either side is IPv4 or IPv4-mapped, both must be and their four bytes must match, so a
    // native IPv6 address never equals an IPv4 one.
    if (a_is_v4 || b_is_v4) return a_is_v4 && b_is_v4 && a4.s_addr == b4.s_addr;
    if (a.ss_family != AF_INET6 || b.ss_family != AF_INET6) return false;
    // Native IPv6 addresses compare all 16 bytes; scope id and port are not compared.
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}
