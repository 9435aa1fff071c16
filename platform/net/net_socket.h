#pragma once
// Thin socket layer over POSIX. Every socket is close-on-exec, every IPv6 socket is
// IPv6-only (so an IPv4 and an IPv6 listener can share one port number), and sends
// never raise SIGPIPE. Failures return -1 and leave a net_error value for net_last_error().

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Error values that callers compare; any other failure reports its errno unchanged.
enum net_error : int {
    NET_OK = 0,
    NET_INTERRUPTED = 10004,
    NET_WOULD_BLOCK = 10035,
    NET_CONNECTION_RESET = 10054,
    NET_TIMED_OUT = 10060,
};

using net_socket_t = int;
constexpr net_socket_t NET_INVALID_SOCKET = -1;

// The error of the last failing call on this thread, mapped to net_error where one fits.
int net_last_error();
// Sets this thread's last error (used to restore it after cleanup calls).
void net_set_last_error(int error);
// Maps an errno value to the values above.
int net_error_from_errno(int err);
// A message for the error; the text lives in a per-thread buffer until the next call.
const char* net_error_string(int error);

net_socket_t net_socket_open(int family, int type);
int net_socket_close(net_socket_t socket);
int net_socket_shutdown(net_socket_t socket, int how);
int net_socket_set_reuse_address(net_socket_t socket);
int net_socket_set_send_timeout(net_socket_t socket, int milliseconds);
int net_socket_set_receive_timeout(net_socket_t socket, int milliseconds);
int net_socket_set_nonblocking(net_socket_t socket, bool nonblocking);
int net_socket_set_keepalive(net_socket_t socket, int idle_seconds, int interval_seconds, int count);
int net_socket_set_nodelay(net_socket_t socket);
// Bytes waiting to be read, or -1.
int net_socket_bytes_available(net_socket_t socket);

ssize_t net_socket_send(net_socket_t socket, const void* data, size_t length);
ssize_t net_socket_receive(net_socket_t socket, void* data, size_t length);

// IPv4 multicast: sending options (TTL, loop-back, and the interface by its address in
// network order, 0 = the routing table's choice) and joining a group (interface 0 = any).
int net_socket_set_multicast_v4(net_socket_t socket, int ttl, bool loop, uint32_t interface_address);
int net_socket_join_multicast_v4(net_socket_t socket, uint32_t group, uint32_t interface_address);
// Lets several sockets bind the same UDP port (another mDNS responder may hold it).
int net_socket_set_reuse_port(net_socket_t socket);

// An adapter as the interface choice sees it.
struct net_adapter_t {
    char name[64];
    uint32_t ipv4_address;  // network order, 0 none
    bool up;
    bool loopback;
    bool has_gateway;
};
// Lists the IPv4 adapters with their gateway flag (from the routing table); returns the
// count written (at most max), or -1.
int net_list_ipv4_adapters(net_adapter_t* adapters, int max);

// Waits until one end of a wake-up pipe becomes readable; used to interrupt a poll loop.
struct net_wakeup_t {
    int read_fd = -1;
    int write_fd = -1;
};
int net_wakeup_open(net_wakeup_t* wakeup);
void net_wakeup_signal(net_wakeup_t* wakeup);
void net_wakeup_drain(net_wakeup_t* wakeup);
void net_wakeup_close(net_wakeup_t* wakeup);
