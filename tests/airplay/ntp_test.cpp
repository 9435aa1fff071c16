// The timing client: timestamp conversions, the sample bookkeeping and filter, and the
// thread against a scripted timing peer on loopback.

#include "airplay/logger.h"
#include "airplay/raop.h"
#include "airplay/raop_ntp.h"
#include "tests/airplay/loopback_udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64_t ONE_SECOND = 1ULL << 32;

TEST(NtpTime, TimestampConversionTakesOffTheEpochOnlyForNtp)
{
    struct Case {
        uint64_t timestamp;
        int protocol;
        uint64_t ns;
    } cases[] = {
        {0x83AA7E8080000000ULL, 0, 500000000ULL},
        {0x83AA7E8000000000ULL, 0, 0},
        {0x0000000180000000ULL, 1, 1500000000ULL},
        {0x0000000240000000ULL, 3, 2250000000ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raop_ntp_timestamp_to_ns(c.timestamp, c.protocol), c.ns) << std::hex << c.timestamp;
}

TEST(NtpTime, DifferenceOfTimestampsIsSigned)
{
    EXPECT_DOUBLE_EQ(ntp_diff_to_seconds(3 * ONE_SECOND, ONE_SECOND), 2.0);
    EXPECT_DOUBLE_EQ(ntp_diff_to_seconds(ONE_SECOND, ONE_SECOND + ONE_SECOND / 2), -0.5);
}

TEST(NtpTime, SyncParamsAreZeroBeforeAnEstimateAndNullIsIgnored)
{
    raop_ntp_get_sync_params(nullptr, nullptr, nullptr);
    logger_t* logger = logger_init();
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 7000, &protocol);
    ASSERT_NE(ntp, nullptr);
    int64_t offset = 99;
    double delay = 99.0;
    raop_ntp_get_sync_params(ntp, &offset, &delay);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(delay, 0.0);
    raop_ntp_get_sync_params(ntp, nullptr, &delay);
    EXPECT_EQ(raop_ntp_convert_remote_time(ntp, 12345), 0u);
    EXPECT_EQ(raop_ntp_get_remote_time(ntp), 0u);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

TEST(NtpTime, InitRefusesBadAddresses)
{
    logger_t* logger = logger_init();
    int protocol = 0;
    EXPECT_EQ(raop_ntp_init(logger, nullptr, "127.0.0.1", 5, 7000, &protocol), nullptr);
    EXPECT_EQ(raop_ntp_init(logger, nullptr, "not-an-address", 4, 7000, &protocol), nullptr);
    logger_destroy(logger);
}

TEST(NtpTime, FixedOffsetIsSetOnceAndMovesEveryLaterTimestamp)
{
    logger_t* logger = logger_init();
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 7000, &protocol);
    uint64_t first = raop_ntp_adjust_remote_timestamp_offset(ntp, 1000 * ONE_SECOND, 0);
    uint64_t local = raop_ntp_local_timestamp();
    EXPECT_LT(ntp_diff_to_seconds(local, first), 1.0);
    EXPECT_GE(ntp_diff_to_seconds(local, first), 0.0);
    uint64_t later = raop_ntp_adjust_remote_timestamp_offset(ntp, 1003 * ONE_SECOND, 0);
    EXPECT_EQ(later - first, 3 * ONE_SECOND);
    // The shift takes 70 years off before the same constant is added.
    uint64_t shifted = raop_ntp_adjust_remote_timestamp_offset(ntp, 1000 * ONE_SECOND + RAOP_NTP_EPOCH_SHIFT, 1);
    EXPECT_EQ(shifted, first);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

struct Samples {
    raop_ntp_sample_t s[RAOP_NTP_SAMPLE_COUNT];
    int index = 0;
    Samples() { raop_ntp_reset_samples(s); }
};

TEST(NtpFilter, RepliesAreMatchedByOriginOnceAndDuplicatesDropped)
{
    Samples samples;
    uint64_t base = 5000 * ONE_SECOND;
    samples.s[0].t1 = base;
    samples.s[1].t1 = base + ONE_SECOND;
    samples.index = 1;
    // A reply to the older request still counts, and fills the current entry.
    EXPECT_EQ(raop_ntp_record_reply(samples.s, &samples.index, base, base + 10, base + 20, base + ONE_SECOND / 100), 1);
    EXPECT_EQ(samples.index, 2);
    EXPECT_EQ(samples.s[0].t1, 0u);
    EXPECT_EQ(samples.s[1].t4, base + ONE_SECOND / 100);
    // The same reply again: its origin no longer matches and its t3 repeats.
    EXPECT_EQ(raop_ntp_record_reply(samples.s, &samples.index, base, base + 10, base + 20, base + ONE_SECOND), -1);
    // An unknown origin is not used.
    EXPECT_EQ(raop_ntp_record_reply(samples.s, &samples.index, base + 7, base + 30, base + 40, base + ONE_SECOND), 0);
    EXPECT_EQ(samples.index, 2);
}

TEST(NtpFilter, SampleValues)
{
    struct Case {
        const char* name;
        double round_trip;
        double sender_time;
        double sender_ahead;
        double delay;
    } cases[] = {
        {"ordinary exchange", 0.010, 0.002, 0.0, 0.008},
        {"tiny delay is floored", 0.0009, 0.0005, 0.0, 0.001},
        {"sender clock ahead", 0.010, 0.002, 0.25, 0.008},
    };
    for (const auto& c : cases) {
        Samples samples;
        uint64_t t1 = 7000 * ONE_SECOND;
        samples.s[0].t1 = t1;
        double half = (c.round_trip - c.sender_time) / 2;
        auto at = [&](double seconds) { return t1 + static_cast<uint64_t>(seconds * static_cast<double>(ONE_SECOND)); };
        uint64_t t2 = at(half + c.sender_ahead);
        uint64_t t3 = at(half + c.sender_time + c.sender_ahead);
        uint64_t t4 = at(c.round_trip);
        ASSERT_EQ(raop_ntp_record_reply(samples.s, &samples.index, t1, t2, t3, t4), 1) << c.name;
        EXPECT_NEAR(samples.s[0].delay, c.delay, 1e-6) << c.name;
        EXPECT_NEAR(samples.s[0].offset, c.sender_ahead, 1e-6) << c.name;
        EXPECT_NEAR(samples.s[0].dispersion, c.round_trip * 1.5e-5 + 0.002, 1e-9) << c.name;
    }
}

TEST(NtpFilter, BestSampleRootDistanceAndSmoothing)
{
    uint64_t t4 = 9000 * ONE_SECOND;
    struct Case {
        const char* name;
        double delays[3];
        double offsets[3];
        bool have_previous;
        double previous;
        double offset;
        bool synced;
    } cases[] = {
        {"smallest delay wins", {0.3, 0.1, 0.2}, {1.0, 2.0, 3.0}, false, 0.0, 2.0, true},
        {"moves 5 percent towards the best",
         {0.1, 0.5, 0.5},
         {1.0, 0.0, 0.0},
         true,
         2.0,
         0.05 * 1.0 + 0.95 * 2.0,
         true},
        {"root distance exactly 1.5 is synced", {2.5, 9, 9}, {0.5, 0, 0}, true, 0.0, 0.025, true},
        {"root distance above 1.5 is not synced", {3.2, 9, 9}, {0.5, 0, 0}, true, 0.0, 0.5, false},
    };
    for (const auto& c : cases) {
        Samples samples;
        for (int i = 0; i < 3; ++i) {
            samples.s[i].t4 = t4;
            samples.s[i].delay = c.delays[i];
            samples.s[i].offset = c.offsets[i];
            samples.s[i].dispersion = 0.5;
        }
        raop_ntp_estimate_t estimate{};
        ASSERT_TRUE(raop_ntp_filter(samples.s, t4, c.have_previous, c.previous, &estimate)) << c.name;
        EXPECT_NEAR(estimate.offset, c.offset, 1e-9) << c.name;
        EXPECT_EQ(estimate.synced, c.synced) << c.name;
    }
}

TEST(NtpFilter, AgedSamplesDropOutAndNothingIsPublishedWithoutCandidates)
{
    Samples samples;
    raop_ntp_estimate_t estimate{};
    EXPECT_FALSE(raop_ntp_filter(samples.s, 100 * ONE_SECOND, false, 0.0, &estimate));
    samples.s[0].t4 = 100 * ONE_SECOND;
    samples.s[0].delay = 0.01;
    samples.s[0].dispersion = 0.01;
    // 16 s of dispersion is reached after a little over a million seconds.
    EXPECT_FALSE(raop_ntp_filter(samples.s, (100 + 1100000) * ONE_SECOND, false, 0.0, &estimate));
    EXPECT_EQ(samples.s[0].dispersion, 16.0);
}

// A timing peer on loopback that answers requests with a clock a fixed amount ahead.
class TimingPeer {
public:
    TimingPeer() { fd_ = loopback_udp_open(&port_); }
    ~TimingPeer() { close(fd_); }
    unsigned short port() const { return port_; }

    // Waits for the next request; false on time-out or a malformed one.
    bool receive(int wait_ms = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) return false;
        from_length_ = sizeof from_;
        ssize_t got = recvfrom(fd_, request_, sizeof request_, 0, reinterpret_cast<sockaddr*>(&from_), &from_length_);
        return got == 32 && request_[0] == 0x80 && request_[1] == 0xd2;
    }

    // Answers the last request with a reply of the given size from a clock 2 s ahead: the
    // 32 bytes of a reply cut short, or followed by zero bytes.
    bool reply(int size)
    {
        std::string reply = timing_reply(request_, 2 * ONE_SECOND);
        reply.resize(static_cast<size_t>(size), '\0');
        return sendto(fd_, reply.data(), static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from_),
                      from_length_) == size;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    unsigned char request_[64] = {};
    sockaddr_in from_{};
    socklen_t from_length_ = sizeof from_;
};

TEST(NtpClient, PublishesAnEstimateFromFullRepliesOnly)
{
    TimingPeer peer;
    logger_t* logger = logger_init();
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, peer.port(), &protocol);
    ASSERT_NE(ntp, nullptr);
    unsigned short local_port = 0;
    raop_ntp_start(ntp, &local_port);
    EXPECT_NE(local_port, 0);
    EXPECT_EQ(raop_ntp_get_port(ntp), local_port);

    // Replies shorter than 32 bytes are ignored: the next request comes, and still no
    // estimate exists.
    ASSERT_TRUE(peer.receive());
    for (int size : {0, 1, 8, 24, 31}) {
        ASSERT_TRUE(peer.reply(size)) << size;
        ASSERT_TRUE(peer.receive()) << size;
        EXPECT_EQ(raop_ntp_get_remote_time(ntp), 0u) << size;
    }
    // The next request shows that the thread has handled the full reply. A reply that comes
    // after the thread stopped waiting for it (a loaded machine) is rightly not taken, so the
    // peer answers again, a bounded number of times.
    // Its first 32 bytes count; what follows them (here up to more than the 128 bytes that
    // are read) is not looked at.
    for (int replies = 0; replies < 20 && raop_ntp_get_remote_time(ntp) == 0; ++replies) {
        ASSERT_TRUE(peer.reply(replies % 2 ? 32 : 300));
        ASSERT_TRUE(peer.receive());
    }
    EXPECT_NE(raop_ntp_get_remote_time(ntp), 0u);
    int64_t offset = 0;
    double delay = 0.0;
    raop_ntp_get_sync_params(ntp, &offset, &delay);
    EXPECT_GE(delay, 0.001);
    // The fixed offset absorbed the peer's 2 s lead; what is left is about half a round trip,
    // which stays far below the lead however slow the machine.
    EXPECT_LT(std::llabs(offset), 1000000000LL);
    raop_ntp_stop(ntp);
    raop_ntp_stop(ntp);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

// The descriptor of this process's UDP socket bound to `port`, or -1.
int udp_socket_on(unsigned short port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t type_length = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
            type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

// Holds the timing thread once in the log line it writes between sending a request and
// waiting for the reply, until released.
struct RequestGate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

    static void log(void* context, int, const char* message)
    {
        auto* gate = static_cast<RequestGate*>(context);
        if (!std::strstr(message, "raop_ntp request")) return;
        std::unique_lock<std::mutex> hold(gate->lock);
        if (gate->released) return;
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(hold, [gate] { return gate->released; });
    }
};

TEST(NtpClient, AStopEndsTheWaitForAReply)
{
    TimingPeer peer;
    RequestGate gate;
    logger_t* logger = logger_init();
    logger_set_level(logger, LOGGER_DEBUG);
    logger_set_callback(logger, RequestGate::log, &gate);
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, peer.port(), &protocol);
    ASSERT_NE(ntp, nullptr);
    unsigned short local_port = 0;
    raop_ntp_start(ntp, &local_port);
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate.held; }));
    }
    // Before the thread waits for the reply to the request it sent, its socket becomes one
    // without a receive time-out and without a sender: only the stop can end that wait.
    const int client = udp_socket_on(local_port);
    ASSERT_GE(client, 0);
    unsigned short endless_port = 0;
    const int endless = loopback_udp_open(&endless_port);
    ASSERT_GE(endless, 0);
    ASSERT_EQ(dup2(endless, client), client);
    close(endless);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.released = true;
    }
    gate.changed.notify_all();

    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&] {
        raop_ntp_stop(ntp);
        stopped.set_value();
    });
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the stop waited for the sender's reply";
    if (!ended) {
        // The datagram that ends the wait, so that the thread can be joined.
        unsigned short port = 0;
        const int sender = loopback_udp_open(&port);
        loopback_udp_send(sender, endless_port, std::string(32, '\0'));
        close(sender);
    }
    stopper.join();
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

TEST(NtpClient, GlobalInitSucceeds)
{
    EXPECT_NE(ntp_global_init(), 0);
}

}  // namespace
