#include "tests/airplay/loopback_udp.h"

#include "airplay/raop_ntp.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int loopback_udp_open(unsigned short* port, const char* address)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(*port);
    bound.sin_addr.s_addr = inet_addr(address);
    socklen_t length = sizeof bound;
    // `getsockname` reads back the port the kernel chose when `*port` was 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(bound.sin_port);
    return fd;
}

void loopback_udp_send(int fd, unsigned short port, const std::string& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The send result is not checked; a datagram that cannot be sent is dropped.
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::string timing_reply(const unsigned char* request, uint64_t lead)
{
    // The first four bytes are fixed and the rest start zeroed.
    unsigned char reply[32] = {0x80, 0xd3, 0x00, 0x07};
    // Bytes 24 to 31 of the request are echoed into bytes 8 to 15.
    std::memcpy(reply + 8, request + 24, 8);
    uint64_t now = raop_ntp_local_timestamp() + lead;
    for (int i = 0; i < 8; ++i) {
        // Big-endian: the shifted clock at offset 16, and 1000 units after it at offset 24.
        reply[16 + i] = static_cast<unsigned char>(now >> (56 - 8 * i));
        reply[24 + i] = static_cast<unsigned char>((now + 1000) >> (56 - 8 * i));
    }
    return std::string(reinterpret_cast<char*>(reply), sizeof reply);
}
