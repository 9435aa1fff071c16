#pragma once
// UDP sockets on loopback for the senders and peers of the stream tests.

#include <cstdint>
#include <string>

// A UDP socket bound to an address of 127.0.0.0/8 (any port when *port is 0; the bound
// port is written back); -1 on failure.
int loopback_udp_open(unsigned short* port, const char* address = "127.0.0.1");
void loopback_udp_send(int fd, unsigned short port, const std::string& bytes);

// A 32-byte timing reply to a timing request: it echoes the request's transmit time and
// reports a clock `lead` (32.32 units) ahead of the local one.
std::string timing_reply(const unsigned char* request, uint64_t lead);
