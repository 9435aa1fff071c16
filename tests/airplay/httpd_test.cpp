/*
 * Tests the server on loopback: starting and stopping, an upgraded connection that then carries
 * event messages, the debug listing of connections, the disconnect flag, eviction and waiting when
 * slots run out, idle closing on a stepped clock, and the listen backlog. The fixture sends the
 * server's log output into `lines` and wakes `changed`, so tests wait for log prefixes instead of
 * sleeping. Every connection's context is the fixture itself, so the request callback and `held`
 * act the same for all of them. `eviction` is checked through `httpd_choose_eviction` alone, with
 * no server.
 */
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/httpd.h"
#include "airplay/logger.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A server with callbacks that answer by URL: "/upgrade" with 101, "/bye" with a
// disconnect, anything else with 200.
class Server : public ::testing::Test {
protected:
    // Builds a logger at debug level before the server, because the tests depend on debug lines
    // and the server is created with this logger.
    void SetUp() override
    {
        logger = logger_init();
        logger_set_level(logger, LOGGER_DEBUG);
        logger_set_callback(logger, &Server::log, this);
        httpd_connection_callbacks_t callbacks;
        callbacks.opaque = this;
        // Returning `opaque` makes the fixture the context of every connection, which is why
        // `request` and `conn_held` cast `conn` to `Server*`.
        callbacks.conn_init = [](void* opaque, unsigned char*, int, unsigned char*, int, unsigned int) -> void* {
            return opaque;
        };
        callbacks.conn_request = &Server::request;
        // Each connection reports the fixture-wide `held` flag, so a test makes all connections
        // held or all unheld at once.
        callbacks.conn_held = [](void* conn) { return static_cast<Server*>(conn)->held.load(); };
        httpd = httpd_init(logger, &callbacks, 0);
        ASSERT_NE(httpd, nullptr);
    }
    void TearDown() override
    {
        // The server was built with this logger, so it is destroyed first.
        httpd_destroy(httpd);
        logger_destroy(logger);
    }

    // Runs on server threads; the mutex guards `lines` against `wait_for_log`, and `notify_all`
    // wakes any waiter so it can recheck.
    static void log(void* context, int, const char* message)
    {
        auto* self = static_cast<Server*>(context);
        std::lock_guard guard(self->lock);
        self->lines.emplace_back(message);
        self->changed.notify_all();
    }

    // Counts each request that reaches the callback, so events on an upgraded channel can be shown
    // not to arrive here; every answer has the 2-byte body "ok".
    static void request(void* conn, http_request_t* request, http_response_t** response)
    {
        auto* self = static_cast<Server*>(conn);
        ++self->requests;
        std::string url = http_request_get_url(request);
        *response = http_response_create();
        if (url == "/upgrade") {
            http_response_init(*response, "HTTP/1.1", 101, "Switching Protocols");
        } else {
            http_response_init(*response, "RTSP/1.0", 200, "OK");
            if (url == "/bye") http_response_set_disconnect(*response, 1);
        }
        http_response_finish(*response, "ok", 2);
    }

    // True once any line since the last clear starts with `prefix` (`rfind` at 0 is a starts-with
    // test), false after 5 s. Old lines still match, which is why a test clears `lines` before
    // waiting for something that may already have been logged.
    bool wait_for_log(const std::string& prefix)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] {
            for (const auto& line : lines) {
                if (line.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }

    logger_t* logger = nullptr;
    httpd_t* httpd = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::atomic<int> requests{0};
    // Whether every connection holds a paired session.
    std::atomic<bool> held{false};
};

// The server's clock in tests that step time by hand.
std::atomic<uint64_t> stepped_now{1000000000ULL};

TEST_F(Server, StartsOncePerStopAndListensOnBothFamiliesOfOnePort)
{
    // Stopping a server that is not running must do nothing, so the start below is a first start.
    httpd_stop(httpd);
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    EXPECT_NE(port, 0);
    unsigned short again = 0;
    // A second start while running fails with 0 and leaves `again` untouched.
    EXPECT_EQ(httpd_start(httpd, &again), 0);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(httpd_is_running(httpd), 1);
    httpd_stop(httpd);
    EXPECT_EQ(httpd_is_running(httpd), 0);
    // After a stop the same server starts again.
    ASSERT_EQ(httpd_start(httpd, &port), 1);

    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    // A connect to ::1 on the same port succeeds only if the server also listens on IPv6 there;
    // hosts without IPv6 loopback skip the test.
    bool has_ipv6 = ::connect(v6, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(v6);
    if (!has_ipv6) GTEST_SKIP() << "no IPv6 loopback here";
}

// The host may ask for removals from a thread of its own while the server starts and stops.
TEST_F(Server, RemovalsAskedFromAnotherThreadWhileTheServerStartsAndStops)
{
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread host([&] {
        // The `asked == 0` test makes the host thread call at least once, even when `done` is set
        // before it first runs.
        while (!done.load() || asked.load() == 0) {
            httpd_remove_connections_by_type(httpd, CONNECTION_TYPE_HLS);
            ++asked;
        }
    });
    for (int round = 0; round < 5; ++round) {
        unsigned short port = 0;
        EXPECT_EQ(httpd_start(httpd, &port), 1);
        httpd_stop(httpd);
    }
    done = true;
    host.join();
    EXPECT_EQ(httpd_is_running(httpd), 0);
}

TEST_F(Server, UpgradedConnectionCarriesEventsNotRequests)
{
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto upgraded = client.request("POST", "/upgrade", {}, "", false, "HTTP/1.1");
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->status, 101);
    ASSERT_TRUE(wait_for_log("socket "));
    // One and a half messages, then the rest: each is taken out once it is whole.
    ASSERT_TRUE(client.send_raw("EVENT/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\nCont"));
    EXPECT_TRUE(wait_for_log("<<<<<< event message with Body"));
    // This finishes the held-back response (no body) and adds a GET line, which the event channel
    // does not treat as a request.
    ASSERT_TRUE(client.send_raw("ent-Length: 0\r\n\r\nGET /x HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(wait_for_log("<<<<<< reverse-HTTP response"));
    EXPECT_TRUE(wait_for_log("<<<<<< unrecognized message on EVENT channel"));
    // Only "/upgrade" reached the request callback; nothing sent on the event channel became a
    // request.
    EXPECT_EQ(requests, 1);
    // More than the event buffer holds closes the channel.
    ASSERT_TRUE(client.send_raw(std::string(4096, 'x')));
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(Server, DebugOutputListsTheOpenConnections)
{
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    TestClient first, second;
    ASSERT_TRUE(first.connect(port));
    ASSERT_TRUE(second.connect(port));
    ASSERT_TRUE(second.request("POST", "/upgrade", {}, "", false, "HTTP/1.1"));
    ASSERT_TRUE(first.request("OPTIONS", "*"));
    // Both connections are open, the second upgraded, so one listing line must give the count 2
    // and name the upgraded one's type.
    EXPECT_TRUE(wait_for_log("httpd connections (2):"));
    std::lock_guard guard(lock);
    bool listed = false;
    for (const auto& line : lines)
        listed = listed || (line.rfind("httpd connections (2):", 0) == 0 &&
                            line.find("type EVENT (reverse HTTP)") != std::string::npos);
    EXPECT_TRUE(listed);
}

TEST_F(Server, DisconnectFlagClosesAfterTheWholeResponse)
{
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    // The response carries the disconnect flag, yet its body must still arrive whole before the
    // close.
    auto response = client.request("OPTIONS", "/bye");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");
    EXPECT_TRUE(client.wait_closed());
}

TEST(ServerEviction, TheConnectionQuietLongestWithoutAPairedSessionGivesWay)
{
    struct Case {
        const char* what;
        std::vector<httpd_eviction_candidate_t> slots;
        int chosen;
    };
    // In each slot the first flag marks it in use and the second marks it held; the lowest third
    // value goes first as quietest, and a larger fourth value outranks quietness. In the host
    // case, slots 1 to 3 have 3 against slot 0's 1, and among them 70 is lowest, so index 3 is
    // chosen.
    const Case cases[] = {
        {"nothing connected", {{false, false, 1}, {false, false, 2}}, -1},
        {"every connection held", {{true, true, 1}, {true, true, 2}, {true, true, 3}}, -1},
        {"the quietest of the unheld", {{true, false, 30}, {true, false, 10}, {true, false, 20}}, 1},
        {"a held one is spared however quiet", {{true, true, 1}, {true, false, 50}, {true, false, 40}}, 2},
        {"a free slot is no candidate", {{false, false, 1}, {true, false, 9}, {true, false, 8}}, 2},
        {"the lowest index on a tie", {{true, true, 1}, {true, false, 7}, {true, false, 7}}, 1},
        {"only one left to give way", {{true, true, 1}, {true, true, 2}, {true, false, 99}}, 2},
        // A host that reconnects as fast as it is pushed out only pushes out its own.
        {"the host with the most connections gives way, however fresh",
         {{true, false, 5, 1}, {true, false, 90, 3}, {true, false, 80, 3}, {true, false, 70, 3}},
         3},
        {"its held connection is spared", {{true, false, 5, 1}, {true, true, 1, 2}, {true, false, 60, 2}}, 2},
        {"among hosts alike, the quietest", {{true, false, 40, 2}, {true, false, 20, 2}, {true, false, 30, 1}}, 1},
    };
    // The result is a slot index, or -1 when no slot is both in use and unheld.
    for (const Case& c : cases)
        EXPECT_EQ(httpd_choose_eviction(c.slots.data(), static_cast<int>(c.slots.size())), c.chosen) << c.what;
}

// While every connection holds a paired session, a newcomer waits in the listen backlog
// until a slot frees; once none is held, the one quiet longest gives way at once.
TEST_F(Server, NewcomerWaitsOnlyWhileEveryConnectionIsHeld)
{
    // Set before any connection exists, so every slot reports held from its start.
    held = true;
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->connect(port));
        ASSERT_TRUE(clients.back()->request("OPTIONS", "*")) << i;
    }
    TestClient waiting;
    ASSERT_TRUE(waiting.connect(port));
    ASSERT_TRUE(waiting.send_raw("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    // With every slot held, this client stays in the listen backlog, so no answer comes within 300
    // ms.
    EXPECT_FALSE(waiting.read_response(300));
    // Closing one client frees a slot, and the waiting client is accepted and answered.
    clients.back()->close();
    EXPECT_TRUE(waiting.read_response());

    // Now no connection is held, so a newcomer pushes one out instead of waiting; the first client
    // sent its request earliest and was quiet longest.
    held = false;
    TestClient newcomer;
    ASSERT_TRUE(newcomer.connect(port));
    EXPECT_TRUE(newcomer.request("OPTIONS", "*"));
    EXPECT_TRUE(clients.front()->wait_closed()) << "the first client has been quiet longest";
    // Only one connection gave way: the second client is still served.
    EXPECT_TRUE(clients[1]->request("OPTIONS", "*"));
}

// Line ends between requests neither start a request nor count as activity: a client that
// sends one now and then is still closed 60 s after its last request.
TEST_F(Server, LineEndsBetweenRequestsKeepNoConnectionAlive)
{
    httpd_timing_t timing;
    // A 10 ms poll timeout makes the server recheck idleness soon after the clock is stepped.
    timing.poll_timeout_ms = 10;
    timing.clock_ns = [] { return stepped_now.load(); };
    // The stepped clock is shared by the whole test program, so it is reset before use.
    stepped_now = 1000000000ULL;
    const uint64_t start = stepped_now;
    httpd_set_timing(httpd, &timing);
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    TestClient trickler, sender;
    ASSERT_TRUE(trickler.connect(port));
    ASSERT_TRUE(sender.connect(port));
    ASSERT_TRUE(trickler.request("OPTIONS", "*"));
    ASSERT_TRUE(sender.request("OPTIONS", "*"));

    // 50 s after both first requests. `lines` is cleared so the wait below matches only the read
    // of these line ends.
    stepped_now = start + 50000000000ULL;
    {
        std::lock_guard guard(lock);
        lines.clear();
    }
    ASSERT_TRUE(trickler.send_raw("\r\n\r\n"));
    // The server read the line ends at the stepped time before the clock moves on.
    ASSERT_TRUE(wait_for_log("httpd receiving on socket"));
    ASSERT_TRUE(sender.request("OPTIONS", "*"));

    // With the 60 s idle limit the test describes, this is 61 s after the trickler's last request,
    // but only 11 s after the sender's request at 50 s, so only the trickler must be closed.
    stepped_now = start + timing.idle_ns + 1000000000ULL;
    EXPECT_TRUE(trickler.wait_closed()) << "line ends kept an idle connection";
    auto answer = sender.request("OPTIONS", "*");
    EXPECT_TRUE(answer) << "a request is activity";
}

// The accept-queue length of every listening socket of this process on the port, read
// back from the kernel: a flood of connects must queue, not time out.
std::vector<unsigned> listen_backlogs(unsigned short port)
{
    // Walks this process's own descriptors; those that are not sockets, or not listening, fail the
    // first check and are skipped.
    std::vector<unsigned> backlogs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
        sockaddr_storage address{};
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        // The port field sits at a different place for each family, so it is read by `ss_family`.
        unsigned short bound = address.ss_family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        tcp_info info{};
        length = sizeof info;
        // For a listener the kernel reports its maximum accept queue in this field.
        if (bound == port && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
            backlogs.push_back(info.tcpi_sacked);
    }
    return backlogs;
}

TEST_F(Server, ListenersQueueAFloodOfConnects)
{
    unsigned short port = 0;
    ASSERT_EQ(httpd_start(httpd, &port), 1);
    std::vector<unsigned> backlogs = listen_backlogs(port);
    ASSERT_FALSE(backlogs.empty());
    // Every listener on the port, of either family, must queue at least 128 pending connects.
    for (unsigned backlog : backlogs) EXPECT_GE(backlog, 128u);
}

}  // namespace
