/*
 * Implements the socket layer as direct POSIX calls: each wrapper returns the system result, and
 * on failure fail_with_errno maps errno and stores it in a per-thread last_error for
 * net_last_error(). net_error_string maps the net_error values back to errno before asking
 * strerror_r. Wake-up pairs are nonblocking pipes, and adapter listing combines getifaddrs with a
 * scan of /proc/net/route for each interface.
 */
#include "platform/net/net_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Per thread, so failures on other threads do not overwrite a caller's error; successful calls
// leave it unchanged, so it holds the last failure.
thread_local int last_error = NET_OK;

int fail_with_errno()
{
    last_error = net_error_from_errno(errno);
    return -1;
}

// Splits milliseconds into a timeval: 2500 gives 2 seconds and 500000 microseconds; 0 gives a zero
// timeval, which for these options means no timeout.
int set_timeout(net_socket_t socket, int option, int milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail_with_errno();
    return 0;
}

int set_int_option(net_socket_t socket, int level, int option, int value)
{
    if (setsockopt(socket, level, option, &value, sizeof value) != 0) return fail_with_errno();
    return 0;
}

}  // namespace

int net_error_from_errno(int err)
{
    // EINPROGRESS from a nonblocking connect also counts as would-block; the #if avoids a
    // duplicate case label where EWOULDBLOCK equals EAGAIN. Unmapped errno values pass through
    // unchanged.
    switch (err) {
        case 0:
            return NET_OK;
        case EINTR:
            return NET_INTERRUPTED;
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
        case EAGAIN:
        case EINPROGRESS:
            return NET_WOULD_BLOCK;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return NET_CONNECTION_RESET;
        case ETIMEDOUT:
            return NET_TIMED_OUT;
        default:
            return err;
    }
}

int net_last_error()
{
    return last_error;
}

void net_set_last_error(int error)
{
    last_error = error;
}

const char* net_error_string(int error)
{
    thread_local char text[256];
    int err = error;
    // Values that are not one of the mapped net_error codes are treated as errno values already.
    switch (error) {
        case NET_INTERRUPTED:
            err = EINTR;
            break;
        case NET_WOULD_BLOCK:
            err = EAGAIN;
            break;
        case NET_CONNECTION_RESET:
            err = ECONNRESET;
            break;
        case NET_TIMED_OUT:
            err = ETIMEDOUT;
            break;
        default:
            break;
    }
    // strerror_r of glibc may return a static text instead of filling the buffer.
    const char* message = strerror_r(err, text, sizeof text);
    // Copies a returned static message into the per-thread buffer, so callers always get this
    // buffer, cut to 255 characters.
    if (message != text) std::snprintf(text, sizeof text, "%s", message);
    return text;
}

net_socket_t net_socket_open(int family, int type)
{
    // SOCK_CLOEXEC sets close-on-exec together with creation.
    net_socket_t s = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (s < 0) return fail_with_errno();
    if (family == AF_INET6 && set_int_option(s, IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0) {
        // Keeps the setsockopt failure as the reported error across the cleanup close.
        int saved = last_error;
        ::close(s);
        last_error = saved;
        return NET_INVALID_SOCKET;
    }
    return s;
}

int net_socket_close(net_socket_t socket)
{
    // Negative descriptors, such as NET_INVALID_SOCKET, close as a successful no-op.
    if (socket < 0) return 0;
    if (::close(socket) != 0) return fail_with_errno();
    return 0;
}

int net_socket_shutdown(net_socket_t socket, int how)
{
    if (::shutdown(socket, how) != 0) return fail_with_errno();
    return 0;
}

int net_socket_set_reuse_address(net_socket_t socket)
{
    return set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

int net_socket_set_send_timeout(net_socket_t socket, int milliseconds)
{
    return set_timeout(socket, SO_SNDTIMEO, milliseconds);
}

int net_socket_set_receive_timeout(net_socket_t socket, int milliseconds)
{
    return set_timeout(socket, SO_RCVTIMEO, milliseconds);
}

int net_socket_set_nonblocking(net_socket_t socket, bool nonblocking)
{
    // Read-modify-write keeps the other status flags and changes only O_NONBLOCK.
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return fail_with_errno();
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(socket, F_SETFL, flags) != 0) return fail_with_errno();
    return 0;
}

int net_socket_set_keepalive(net_socket_t socket, int idle_seconds, int interval_seconds, int count)
{
    // Stops at the first option that fails; last_error then holds that option's error and the
    // earlier options stay set.
    if (set_int_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1) != 0 ||
        set_int_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle_seconds) != 0 ||
        set_int_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, interval_seconds) != 0 ||
        set_int_option(socket, IPPROTO_TCP, TCP_KEEPCNT, count) != 0)
        return -1;
    return 0;
}

int net_socket_set_nodelay(net_socket_t socket)
{
    return set_int_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

int net_socket_bytes_available(net_socket_t socket)
{
    int available = 0;
    if (ioctl(socket, FIONREAD, &available) != 0) return fail_with_errno();
    return available;
}

ssize_t net_socket_send(net_socket_t socket, const void* data, size_t length)
{
    // MSG_NOSIGNAL turns a send on a closed connection into EPIPE, reported as
    // NET_CONNECTION_RESET, instead of raising SIGPIPE.
    ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
    if (sent < 0) return fail_with_errno();
    return sent;
}

ssize_t net_socket_receive(net_socket_t socket, void* data, size_t length)
{
    // Only a negative result sets last_error; 0 is returned as is.
    ssize_t received = ::recv(socket, data, length, 0);
    if (received < 0) return fail_with_errno();
    return received;
}

int net_wakeup_open(net_wakeup_t* wakeup)
{
    int fds[2];
    // Both ends are nonblocking: writing to a full pipe or reading from an empty one fails at once
    // instead of blocking.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail_with_errno();
    wakeup->read_fd = fds[0];
    wakeup->write_fd = fds[1];
    return 0;
}

void net_wakeup_signal(net_wakeup_t* wakeup)
{
    if (wakeup->write_fd < 0) return;
    const char byte = 1;
    // A full pipe already holds a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(wakeup->write_fd, &byte, 1);
}

void net_wakeup_drain(net_wakeup_t* wakeup)
{
    char buffer[64];
    // Reads until the pipe is empty or closed, so one wake-up clears every pending signal.
    while (wakeup->read_fd >= 0 && ::read(wakeup->read_fd, buffer, sizeof buffer) > 0) {}
}

void net_wakeup_close(net_wakeup_t* wakeup)
{
    if (wakeup->read_fd >= 0) ::close(wakeup->read_fd);
    if (wakeup->write_fd >= 0) ::close(wakeup->write_fd);
    // Reset to -1 so a later close, signal or drain on this pair does nothing.
    wakeup->read_fd = wakeup->write_fd = -1;
}

int net_socket_set_multicast_v4(net_socket_t socket, int ttl, bool loop, uint32_t interface_address)
{
    // The cast keeps only the low byte, so ttl is taken in the range 0 to 255.
    unsigned char ttl_byte = static_cast<unsigned char>(ttl);
    unsigned char loop_byte = loop ? 1 : 0;
    if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl_byte, sizeof ttl_byte) != 0 ||
        setsockopt(socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop_byte, sizeof loop_byte) != 0)
        return fail_with_errno();
    // 0 leaves the outgoing interface to the routing table.
    if (interface_address != 0) {
        in_addr address{};
        address.s_addr = interface_address;
        if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0) return fail_with_errno();
    }
    return 0;
}

int net_socket_join_multicast_v4(net_socket_t socket, uint32_t group, uint32_t interface_address)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    // Both addresses are in network order.
    request.imr_interface.s_addr = interface_address;
    if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return fail_with_errno();
    return 0;
}

int net_socket_set_reuse_port(net_socket_t socket)
{
    return set_int_option(socket, SOL_SOCKET, SO_REUSEPORT, 1);
}

namespace {

// Whether the routing table names a gateway on the interface.
bool interface_has_gateway(const char* name)
{
    // The "e" mode opens with close-on-exec on glibc; a missing or unreadable table reads as no
    // gateway.
    FILE* routes = std::fopen("/proc/net/route", "re");
    if (!routes) return false;
    char line[256];
    bool found = false;
    // Columns: interface, destination, gateway, flags, ...
    while (!found && std::fgets(line, sizeof line, routes)) {
        char interface[64];
        unsigned long destination = 0, gateway = 0;
        unsigned flags = 0;
        // Fields are hexadecimal; the header line fails the four-field parse and is skipped. A
        // match needs the interface name, a nonzero gateway and the flag bit, and the loop stops
        // at the first one.
        if (std::sscanf(line, "%63s %lx %lx %x", interface, &destination, &gateway, &flags) == 4)
            found = std::strcmp(interface, name) == 0 && gateway != 0 && (flags & 0x2) != 0;
    }
    std::fclose(routes);
    return found;
}

}  // namespace

int net_list_ipv4_adapters(net_adapter_t* adapters, int max)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return fail_with_errno();
    int count = 0;
    // Stops once max entries are written and skips entries without an IPv4 address; an interface
    // with two IPv4 addresses gives two entries.
    for (ifaddrs* entry = list; entry && count < max; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        net_adapter_t& adapter = adapters[count++];
        // Names longer than 63 characters are cut and always terminated.
        std::snprintf(adapter.name, sizeof adapter.name, "%s", entry->ifa_name);
        adapter.ipv4_address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        adapter.up = (entry->ifa_flags & IFF_UP) != 0;
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // Rereads the route table for each adapter.
        adapter.has_gateway = interface_has_gateway(entry->ifa_name);
    }
    // Names were copied into the caller's array, so nothing written refers to the freed list.
    freeifaddrs(list);
    return count;
}
