/*
 * Checks the thin socket layer against the kernel: errno mapping, the options each setter applies
 * (read back with getsockopt and fcntl), IPv6-only binding, send and receive error reporting, the
 * wakeup pipe, the IPv4 adapter list and multicast options. Each test opens its own sockets or
 * socket pairs and closes them itself.
 */
#include "platform/net/net_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

TEST(NetSocket, ErrnoMapsToTheComparedValues)
{
    // The retry and reset conditions map to the NET_ values. Any other errno, such as EADDRINUSE,
    // comes back unchanged, and 0 maps to NET_OK.
    const std::pair<int, int> cases[] = {
        {EAGAIN, NET_WOULD_BLOCK},     {EWOULDBLOCK, NET_WOULD_BLOCK},
        {EINTR, NET_INTERRUPTED},      {ECONNRESET, NET_CONNECTION_RESET},
        {EPIPE, NET_CONNECTION_RESET}, {ETIMEDOUT, NET_TIMED_OUT},
        {EADDRINUSE, EADDRINUSE},      {0, NET_OK},
    };
    for (const auto& [err, expected] : cases) EXPECT_EQ(net_error_from_errno(err), expected) << err;
    EXPECT_NE(std::string(net_error_string(NET_CONNECTION_RESET)), "");
}

TEST(NetSocket, Ipv6SocketsAreIpv6OnlySoBothFamiliesShareAPort)
{
    net_socket_t v4 = net_socket_open(AF_INET, SOCK_STREAM);
    ASSERT_NE(v4, NET_INVALID_SOCKET);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then writes back into a4.
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4), 0);
    socklen_t length = sizeof a4;
    getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &length);

    net_socket_t v6 = net_socket_open(AF_INET6, SOCK_STREAM);
    ASSERT_NE(v6, NET_INVALID_SOCKET);
    int only = 0;
    socklen_t only_length = sizeof only;
    getsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, &only_length);
    EXPECT_EQ(only, 1);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = a4.sin_port;
    // Binding the IPv6 wildcard to the IPv4 socket's port succeeds only because IPV6_V6ONLY is
    // set. Without it the IPv6 socket would also claim IPv4 and collide.
    EXPECT_EQ(bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
    net_socket_close(v4);
    net_socket_close(v6);
}

TEST(NetSocket, OptionsReachTheSocket)
{
    net_socket_t s = net_socket_open(AF_INET, SOCK_STREAM);
    ASSERT_NE(s, NET_INVALID_SOCKET);
    // The three numbers are the idle time, probe interval and probe count, as the TCP_KEEPIDLE,
    // TCP_KEEPINTVL and TCP_KEEPCNT reads below confirm.
    ASSERT_EQ(net_socket_set_keepalive(s, 60, 10, 6), 0);
    ASSERT_EQ(net_socket_set_send_timeout(s, 250), 0);
    ASSERT_EQ(net_socket_set_receive_timeout(s, 1050), 0);
    ASSERT_EQ(net_socket_set_nodelay(s), 0);
    ASSERT_EQ(net_socket_set_nonblocking(s, true), 0);
    auto option = [s](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(s, level, name, &value, &length);
        return value;
    };
    auto timeout_ms = [s](int name) {
        timeval tv{};
        socklen_t length = sizeof tv;
        getsockopt(s, SOL_SOCKET, name, &tv, &length);
        // Converts the timeval to milliseconds: 1 s and 50000 µs read as 1050.
        return tv.tv_sec * 1000 + tv.tv_usec / 1000;
    };
    EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
    // The kernel keeps time-outs in clock ticks, so they read back rounded up a little.
    EXPECT_NEAR(timeout_ms(SO_SNDTIMEO), 250, 10);
    EXPECT_NEAR(timeout_ms(SO_RCVTIMEO), 1050, 10);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    // The socket is opened close-on-exec, so it is not inherited by programs the process starts.
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(net_socket_set_nonblocking(s, false), 0);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    net_socket_close(s);
    // A failing option reports its error.
    EXPECT_EQ(net_socket_set_send_timeout(s, 250), -1);
    EXPECT_EQ(net_last_error(), EBADF);
}

TEST(NetSocket, SendToAClosedPeerReportsResetWithoutASignal)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    net_socket_close(pair[1]);
    char byte = 1;
    // The peer end is closed, so the send fails with a reset. Because the test process keeps
    // running, no SIGPIPE was raised.
    EXPECT_EQ(net_socket_send(pair[0], &byte, 1), -1);
    EXPECT_EQ(net_last_error(), NET_CONNECTION_RESET);
    net_socket_close(pair[0]);
}

TEST(NetSocket, ReceiveTimeOutEndsAWait)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(net_socket_set_receive_timeout(pair[0], 20), 0);
    char byte;
    // With nothing ever sent, the 20 ms receive timeout ends the wait as NET_WOULD_BLOCK rather
    // than blocking forever.
    EXPECT_EQ(net_socket_receive(pair[0], &byte, 1), -1);
    EXPECT_EQ(net_last_error(), NET_WOULD_BLOCK);
    EXPECT_EQ(net_socket_bytes_available(pair[0]), 0);
    net_socket_close(pair[0]);
    net_socket_close(pair[1]);
}

TEST(NetSocket, WakeupMakesThePipeReadableUntilDrained)
{
    net_wakeup_t wakeup;
    ASSERT_EQ(net_wakeup_open(&wakeup), 0);
    net_wakeup_signal(&wakeup);
    net_wakeup_signal(&wakeup);
    // Each signal adds one byte: two signals, two readable bytes, until a single drain empties the
    // pipe.
    EXPECT_EQ(net_socket_bytes_available(wakeup.read_fd), 2);
    net_wakeup_drain(&wakeup);
    EXPECT_EQ(net_socket_bytes_available(wakeup.read_fd), 0);
    net_wakeup_close(&wakeup);
}

TEST(NetSocket, AdapterListShowsTheLoopbackWithoutAGateway)
{
    net_adapter_t adapters[64];
    // count is the number of adapters written, at most the capacity of 64. A capacity of 0 yields
    // 0, as checked at the end.
    int count = net_list_ipv4_adapters(adapters, 64);
    ASSERT_GT(count, 0);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (adapters[i].ipv4_address != htonl(INADDR_LOOPBACK)) continue;
        found = true;
        EXPECT_TRUE(adapters[i].up);
        EXPECT_TRUE(adapters[i].loopback);
        EXPECT_FALSE(adapters[i].has_gateway);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(net_list_ipv4_adapters(adapters, 0), 0);
}

TEST(NetSocket, MulticastSendingOptionsOnTheLoopback)
{
    net_socket_t s = net_socket_open(AF_INET, SOCK_DGRAM);
    ASSERT_NE(s, NET_INVALID_SOCKET);
    EXPECT_EQ(net_socket_set_reuse_port(s), 0);
    // Arguments are TTL, loopback of own packets, and the outgoing interface's address; the TTL
    // reads back as set.
    EXPECT_EQ(net_socket_set_multicast_v4(s, 255, true, htonl(INADDR_LOOPBACK)), 0);
    unsigned char ttl = 0;
    socklen_t length = sizeof ttl;
    ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 255);
    // An address that no interface has cannot carry multicast.
    EXPECT_EQ(net_socket_set_multicast_v4(s, 1, false, inet_addr("192.0.2.1")), -1);
    net_socket_close(s);
}

}  // namespace
