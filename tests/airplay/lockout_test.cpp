// Hostile hosts on the network try to lock senders out: one connection that renews itself
// after a single request, or twelve that keep every slot with a line end now and then. A
// sender polling the receiver is still served, and a paired sender keeps the receiver.

#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kOptions[] = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
// A whole request that is refused without an answer and types nothing.
constexpr char kUntyped[] = "OPTIONS * RTSP/1.0\r\nCSeq: -1\r\n\r\n";
constexpr char kUntypedLog[] = "log:rejecting request with invalid CSeq value -1";

// Connections from 127.0.0.2 that each send one request and then a line end every tick, or
// (`rapid`) the request again as soon as it is answered; a connection the receiver closes is
// opened again at once.
class Holders {
public:
    Holders(unsigned short port, int count, const char* request, milliseconds tick, bool rapid = false)
        : port_(port), fds_(count, -1), request_(request), tick_(tick), rapid_(rapid)
    {
        if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~Holders()
    {
        char byte = 0;
        if (write(stop_[1], &byte, 1) != 1) ADD_FAILURE() << "holders not stopped";
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
        close(stop_[0]);
        close(stop_[1]);
    }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;

    // Waits until the receiver has answered at least `count` of their requests (refused
    // ones alone when `refused_only`).
    bool wait_answers(int count, bool refused_only = false, milliseconds bound = milliseconds(10000))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, bound, [&] { return refused_ + (refused_only ? 0 : served_) >= count; });
    }
    int reconnects() const { return reconnects_; }

private:
    int open_one()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port_);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string hello = request_ + "\r\n";
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
            send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
            if (fd >= 0) close(fd);
            return -1;
        }
        return fd;
    }
    void count_answers(const char* data, ssize_t length)
    {
        std::string text(data, static_cast<size_t>(length));
        std::lock_guard guard(lock_);
        for (size_t at = 0; (at = text.find("RTSP/1.0 ", at)) != std::string::npos; at += 9) {
            if (text.compare(at + 9, 3, "409") == 0) ++refused_;
            if (text.compare(at + 9, 3, "200") == 0) ++served_;
        }
        changed_.notify_all();
    }
    void run()
    {
        for (int& fd : fds_) fd = open_one();
        Clock::time_point next_tick = Clock::now() + tick_;
        for (;;) {
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}};
            for (int fd : fds_) watched.push_back({fd, POLLIN, 0});
            auto wait = std::chrono::duration_cast<milliseconds>(next_tick - Clock::now()).count();
            poll(watched.data(), watched.size(), wait > 0 ? static_cast<int>(wait) : 0);
            if (watched[0].revents) return;
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] >= 0 && !watched[i + 1].revents) continue;
                char buffer[2048];
                ssize_t got = fds_[i] < 0 ? 0 : recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) {
                    count_answers(buffer, got);
                    if (rapid_) send(fds_[i], request_.data(), request_.size(), MSG_NOSIGNAL);
                    continue;
                }
                if (got < 0 && errno == EAGAIN) continue;
                if (fds_[i] >= 0) close(fds_[i]);
                fds_[i] = open_one();
                ++reconnects_;
            }
            if (Clock::now() >= next_tick) {
                for (int fd : fds_)
                    if (fd >= 0) send(fd, "\r\n", 2, MSG_NOSIGNAL);
                next_tick += tick_;
            }
        }
    }

    unsigned short port_;
    std::vector<int> fds_;
    std::string request_;
    milliseconds tick_;
    bool rapid_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int served_ = 0, refused_ = 0;
    std::atomic<int> reconnects_{0};
};

// A sender looking for the receiver: OPTIONS from a fresh connection every 0.5 s until one
// is answered 200. The number of tries, or 0 when none was served within the bound.
int tries_until_served(unsigned short port, milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    int tries = 0;
    for (Clock::time_point tick = Clock::now(); tick < deadline; tick += milliseconds(500)) {
        ++tries;
        TestClient sender;
        if (!sender.connect(port) || !sender.send_raw(kOptions)) continue;
        auto left = std::chrono::duration_cast<milliseconds>(tick + milliseconds(500) - Clock::now()).count();
        auto answer = sender.read_response(left > 0 ? static_cast<int>(left) : 0);
        if (answer && answer->status == 200) return tries;
        // The sender's own pace: it asks again at its next tick.
        std::this_thread::sleep_until(tick + milliseconds(500));
    }
    return 0;
}

// A real sender on one fresh connection: OPTIONS, pair-setup and both pair-verify steps,
// each answered 200 and all within the bound. Empty on success, else what went wrong.
std::string pair_within(unsigned short port, milliseconds bound)
{
    const Clock::time_point start = Clock::now();
    TestClient sender;
    if (!sender.connect(port)) return "no connection";
    using Step = std::pair<const char*, std::function<std::optional<TestResponse>()>>;
    const Step steps[] = {{"OPTIONS", [&] { return sender.request("OPTIONS", "*"); }},
                          {"pair-setup", [&] { return sender.pair_setup(); }},
                          {"pair-verify step 1", [&] { return sender.pair_verify_step1(); }},
                          {"pair-verify step 2", [&] { return sender.pair_verify_step2(); }}};
    for (const auto& [name, run] : steps) {
        auto answer = run();
        if (!answer) return std::string(name) + ": no answer, the connection was closed";
        if (answer->status != 200) return std::string(name) + ": status " + std::to_string(answer->status);
    }
    if (Clock::now() - start > bound) return "paired, but too late";
    return "";
}

struct HolderCase {
    const char* name;
    int holders;
    const char* request;
    bool rapid = false;
};

void PrintTo(const HolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lockout : public ::testing::TestWithParam<HolderCase> {
protected:
    void SetUp() override
    {
        raop = start_test_receiver(&host, ReceiverOptions{}, &port);
        ASSERT_NE(raop, nullptr);
    }
    void TearDown() override
    {
        raop_destroy(raop);
        host.receiver_gone = true;
    }
    // Waits until the receiver has taken `count` of the holders' requests: answered ones (or
    // refused ones alone), or for requests it does not answer, those it logged.
    bool wait_taken(Holders& holders, int count, bool refused_only)
    {
        if (GetParam().request != kUntyped) return holders.wait_answers(count, refused_only);
        std::unique_lock guard(host.lock);
        return host.changed.wait_for(guard, milliseconds(10000), [&] {
            return std::count(host.events.begin(), host.events.end(), kUntypedLog) >= count;
        });
    }
    RecordingHost host;
    raop_t* raop = nullptr;
    unsigned short port = 0;
};

TEST_P(Lockout, PollingSenderIsServedWithinTenSeconds)
{
    const int count = GetParam().holders;
    Holders holders(port, count, GetParam().request, milliseconds(5000));
    // Every holder is in place and its request was taken before the sender comes.
    ASSERT_TRUE(wait_taken(holders, count, false));
    int tries = tries_until_served(port, milliseconds(10000));
    EXPECT_GT(tries, 0) << "the sender was locked out; holders reconnected " << holders.reconnects() << " times";
}

// A real sender completes the whole handshake on its connection however the holders
// behave: unpaired clients neither displace it nor each other, and a host that reconnects
// as fast as it is pushed out only pushes out its own connections.
TEST_P(Lockout, SenderCompletesPairingWithinTenSeconds)
{
    const HolderCase& c = GetParam();
    Holders holders(port, c.holders, c.request, milliseconds(5000), c.rapid);
    ASSERT_TRUE(wait_taken(holders, c.holders, false));
    EXPECT_EQ(pair_within(port, milliseconds(10000)), "") << "holders reconnected " << holders.reconnects() << " times";
}

// A sender that paired keeps the receiver: the holders are refused and its connection,
// however quiet, never gives way to them.
TEST_P(Lockout, PairedSenderKeepsTheReceiver)
{
    const int count = GetParam().holders;
    TestClient sender;
    ASSERT_TRUE(sender.connect(port));
    ASSERT_EQ(sender.request("OPTIONS", "*")->status, 200);
    ASSERT_EQ(sender.pair_setup()->status, 200);
    ASSERT_EQ(sender.pair_verify_step1()->status, 200);
    ASSERT_EQ(sender.pair_verify_step2()->status, 200);
    {
        Holders holders(port, count, GetParam().request, milliseconds(5000));
        EXPECT_TRUE(wait_taken(holders, count, true));
    }
    auto answer = sender.request("OPTIONS", "*");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Holders, Lockout,
                         ::testing::Values(HolderCase{"OneHolderThatRenewsItself", 1, kOptions},
                                           HolderCase{"OneHolderRepeatingOptionsAsFastAsItCan", 1, kOptions, true},
                                           HolderCase{"TwelveHoldersSendingLineEnds", 12, kOptions},
                                           HolderCase{"TwelveUntypedHoldersSendingLineEnds", 12, kUntyped}),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return info.param.name; });

}  // namespace
