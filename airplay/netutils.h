#pragma once
// Sockets of the receiver library: creation and binding, numeric address parsing and
// taking the raw address bytes out of a socket address.

#include "platform/net/net_socket.h"

#include <sys/socket.h>

int netutils_init();
void netutils_cleanup();
// A bound socket of the family and kind, with address reuse on; *port in and out.
net_socket_t netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp);
int netutils_parse_address(int family, const char* src, void* dst, int dstlen);
unsigned char* netutils_get_address(void* sockaddr, int* length, unsigned int* zone_id, unsigned short* port = nullptr);
// Whether two socket addresses name the same host (ports aside); an IPv4-mapped IPv6
// address equals its IPv4 address.
bool netutils_same_host(const struct sockaddr_storage& a, const struct sockaddr_storage& b);
