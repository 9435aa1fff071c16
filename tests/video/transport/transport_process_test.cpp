#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/named_mutex.h"
#include "tests/video/transport/transport_pattern.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace {

const std::string kPeer = CORVANE_TRANSPORT_PEER;
const std::string kPeer32 = CORVANE_TRANSPORT_PEER32;

void keepPattern(const CameraFrameLayout& layout, const uint8_t* pixels, void* user) {
    auto* seen = static_cast<std::pair<uint32_t, bool>*>(user);
    seen->first = transport_pattern_number(pixels);
    seen->second = transport_pattern_check(pixels, layout.payloadBytes());
}

bool haveProgram(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

std::string findQemu() {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (haveProgram(std::string(dir) + "qemu-i386")) return std::string(dir) + "qemu-i386";
    return {};
}

// True once the peer has ended (it stays a zombie for wait() to collect).
bool peerEnded(PeerProcess& peer) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(peer.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The same scenarios run against a 64-bit peer and, through qemu, a 32-bit one.
struct PeerKind {
    const char* name;
    bool bits32;
};
void PrintTo(const PeerKind& c, std::ostream* os) { *os << c.name; }

class TransportProcessTest : public testing::TestWithParam<PeerKind> {
protected:
    void SetUp() override {
        if (!GetParam().bits32) {
            program_ = kPeer;
            return;
        }
        const std::string qemu = findQemu();
        if (qemu.empty()) GTEST_SKIP() << "qemu-i386 is not installed";
        if (!haveProgram(kPeer32)) GTEST_SKIP() << "no 32-bit build of the peer at " << kPeer32;
        program_ = kPeer32;
        prefix_ = {qemu, "-L", "/"};
    }

    bool start(PeerProcess& peer, const std::vector<std::string>& args) { return peer.start(program_, args, prefix_); }

    TransportNamespace ns_;
    std::string program_;
    std::vector<std::string> prefix_;
};

TEST_P(TransportProcessTest, FramesPublishedByThePeerReadWholeHere) {
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"publish", "3", "37", "21", "1"}));
    ASSERT_EQ(peer.readLine(), "published 3");
    SharedImageMemory reader;
    std::pair<uint32_t, bool> seen{0, false};
    FrameReadTiming t{};
    ASSERT_EQ(reader.Read(keepPattern, &seen, &t, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(seen.first, 3u);
    EXPECT_TRUE(seen.second);
    EXPECT_EQ(t.sequence, 3);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kRepeat);
    // The peer clears its frame as it ends.
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);
}

TEST_P(TransportProcessTest, FramesPublishedHereReadWholeInThePeer) {
    SharedImageMemory publisher;
    const CameraFrameLayout layout = CameraFrameLayout::nv12(64, 48, true);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 1);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"read", "1", "20000"}));
    // The frame goes stale after 2000 ms without a heartbeat, and a peer started under
    // emulation on a loaded machine may take that long to get going: keep it current, as
    // the composer does, until the peer answers.
    std::string line;
    const int64_t deadline = clock_monotonic_ns() + 20'000'000'000;
    while (line.empty() && clock_monotonic_ns() < deadline && !peerEnded(peer)) {
        ASSERT_TRUE(publisher.Heartbeat());
        line = peer.readLine(100);
    }
    if (line.empty()) line = peer.readLine(0);
    EXPECT_EQ(line, "read 1 0");
    EXPECT_EQ(peer.wait(), 0);
}

TEST_P(TransportProcessTest, APeerConsumerIsListedAndWokenByEachPublication) {
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"consumer", "2", "1080", "1920"}));
    const std::string registered = peer.readLine();
    ASSERT_EQ(registered.rfind("registered 0 ", 0), 0u) << registered;

    CameraUsageMemory::Entries entries{};
    SharedImageMemory publisher;
    ASSERT_TRUE(publisher.usage().Snapshot(&entries));
    EXPECT_EQ(entries[0].pid, uint32_t(peer.pid()));
    EXPECT_EQ(entries[0].state, 2u);
    EXPECT_EQ(entries[0].width, 1080u);
    EXPECT_EQ(entries[0].height, 1920u);
    EXPECT_TRUE(CameraUsageMemory::Alive(entries[0]));

    const CameraFrameLayout layout = CameraFrameLayout::rgba(8, 8, 32);
    std::vector<uint8_t> pixels(layout.payloadBytes(), 1);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    EXPECT_EQ(peer.readLine(), "event");

    // Ending the peer removes its entry.
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(publisher.usage().Snapshot(&entries));
    EXPECT_EQ(entries[0].pid, 0u);
}

TEST_P(TransportProcessTest, AConsumerKilledWithoutCleanUpIsNotAliveAndItsSlotIsReused) {
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"consumer", "2", "640", "480"}));
    ASSERT_EQ(peer.readLine().rfind("registered 0 ", 0), 0u);
    peer.kill();
    peer.wait();
    CameraUsageMemory::Entries entries{};
    SharedImageMemory publisher;
    ASSERT_TRUE(publisher.usage().Snapshot(&entries));
    ASSERT_NE(entries[0].pid, 0u) << "a killed consumer cannot remove its entry";
    EXPECT_FALSE(CameraUsageMemory::Alive(entries[0]));
    // Publishing still works with the dead entry in the table.
    const CameraFrameLayout layout = CameraFrameLayout::rgba(8, 8, 32);
    std::vector<uint8_t> pixels(layout.payloadBytes(), 1);
    EXPECT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    CameraUsageMemory next;
    ASSERT_TRUE(next.Register(2, 640, 480, 60, 0x3231564Eu));
    EXPECT_EQ(next.Slot(), 0);
}

TEST_P(TransportProcessTest, AFrameMutexHolderKilledWhileHoldingIsRecovered) {
    PeerProcess holder;
    ASSERT_TRUE(start(holder, {"hold"}));
    ASSERT_EQ(holder.readLine(), "holding");
    SharedImageMemory publisher;
    const CameraFrameLayout layout = CameraFrameLayout::rgba(16, 16, 64);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 9);
    EXPECT_FALSE(publisher.Publish(layout, pixels.data(), 0, 0)) << "the live holder keeps the mutex";

    holder.kill();
    holder.wait();
    // Each attempt waits at most 100 ms; the first one after the holder's death wins.
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    SharedImageMemory reader;
    std::pair<uint32_t, bool> seen{0, false};
    ASSERT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(seen.first, 9u);
    EXPECT_TRUE(seen.second);
}

TEST_P(TransportProcessTest, AReaderRacingAFastPublisherNeverSeesATornFrame) {
    // Large enough that a copy takes a while; bounded in count, and in time by the peer.
    PeerProcess reader;
    ASSERT_TRUE(start(reader, {"read", GetParam().bits32 ? "20" : "200", "60000"}));
    SharedImageMemory publisher;
    const CameraFrameLayout layout = CameraFrameLayout::nv12(640, 480, true);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    std::string line;
    uint32_t published = 0;
    for (uint32_t n = 1; line.empty() && n < 1'000'000; ++n) {
        transport_pattern_fill(pixels.data(), pixels.size(), n);
        // A reader slowed down (a loaded machine, or emulation) may hold the frame mutex past
        // the bounded wait; that publication is skipped, as it would be in the composer.
        if (publisher.Publish(layout, pixels.data(), 0, 0)) ++published;
        line = reader.readLine(0);
    }
    if (line.empty()) line = reader.readLine();
    EXPECT_GT(published, 0u);
    EXPECT_EQ(line.substr(0, 5), "read ");
    EXPECT_EQ(line.substr(line.rfind(' ')), " 0") << line;
    EXPECT_EQ(reader.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, TransportProcessTest,
                         testing::Values(PeerKind{"bits64", false}, PeerKind{"bits32", true}),
                         [](const testing::TestParamInfo<PeerKind>& info) { return std::string(info.param.name); });

}  // namespace
