#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/mman.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/named_mutex.h"
#include "video/transport/camera_clock.h"
#include "tests/video/transport/transport_pattern.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace {

const std::string kPeer = CORVANE_TRANSPORT_PEER;
const std::string kPeer32 = CORVANE_TRANSPORT_PEER32;

void keepPattern(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* seen = static_cast<std::pair<uint32_t, bool>*>(user);
    seen->first = transport_pattern_number(pixels);
    seen->second = transport_pattern_check(pixels, layout.payloadBytes());
}

// Reads the current frame, which must be new, whole and carry pattern number `n`. The
// read's timing comes back for further checks.
FrameReadTiming readWholeFrame(SharedImageMemory& reader, uint32_t n)
{
    std::pair<uint32_t, bool> seen{0, false};
    FrameReadTiming t{};
    EXPECT_EQ(reader.Read(keepPattern, &seen, &t, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(seen.first, n);
    EXPECT_TRUE(seen.second) << "a torn frame";
    return t;
}

bool haveProgram(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

std::string findQemu()
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (haveProgram(std::string(dir) + "qemu-i386")) return std::string(dir) + "qemu-i386";
    return {};
}

// True once the peer has ended (it stays a zombie for wait() to collect).
bool peerEnded(PeerProcess& peer)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(peer.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// How to start the peer of one kind: the 64-bit build directly, the 32-bit one through
// qemu. Empty `problem` when it can run.
struct PeerLauncher {
    std::string program;
    std::vector<std::string> prefix;
    std::string problem;
};

PeerLauncher peerLauncher(bool bits32)
{
    if (!bits32) return {kPeer, {}, {}};
    const std::string qemu = findQemu();
    if (qemu.empty()) return {{}, {}, "qemu-i386 is not installed (apt-get install qemu-user)"};
    if (!haveProgram(kPeer32)) return {{}, {}, "no 32-bit build of the peer at " + kPeer32};
    return {kPeer32, {qemu, "-L", "/"}, {}};
}

// A build that made the 32-bit peer must run it: a quiet skip would hide the very tests
// that show the 32- and 64-bit programs agree.
#ifdef CORVANE_TRANSPORT_PEER32_BUILT
#define CORVANE_NEED_PEER32(problem) GTEST_FAIL() << (problem)
#else
#define CORVANE_NEED_PEER32(problem) GTEST_SKIP() << (problem)
#endif

// The frame mapping as any process sees it, for looking at the header directly.
class RawFrameMapping {
public:
    SharedImageHeader* header()
    {
        if (!mapping_.isOpen()) {
            std::u16string name;
            CameraObjectNames::frameMapping(CameraObjectNames::kCanvasCamera, &name);
            mapping_.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting,
                          nullptr);
        }
        return static_cast<SharedImageHeader*>(mapping_.data());
    }

private:
    IpcFileMapping mapping_;
};

uint64_t fakeTick = 0;
uint64_t readFakeTick()
{
    return fakeTick;
}

// The same scenarios run against a 64-bit peer and, through qemu, a 32-bit one.
struct PeerKind {
    const char* name;
    bool bits32;
};
void PrintTo(const PeerKind& c, std::ostream* os)
{
    *os << c.name;
}

class TransportProcessTest : public testing::TestWithParam<PeerKind> {
protected:
    void SetUp() override
    {
        launcher_ = peerLauncher(GetParam().bits32);
        if (!launcher_.problem.empty()) CORVANE_NEED_PEER32(launcher_.problem);
    }
    void TearDown() override { CameraTickSourceSet(nullptr); }

    bool start(PeerProcess& peer, const std::vector<std::string>& args)
    {
        return peer.start(launcher_.program, args, launcher_.prefix);
    }

    TransportNamespace ns_;
    PeerLauncher launcher_;
};

TEST_P(TransportProcessTest, ThePeersPublicationsHeartbeatsAndClearsReachThisProcess)
{
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"publish", "3", "37", "21", "1"}));
    ASSERT_EQ(peer.readLine(), "published 3");
    SharedImageMemory reader;
    RawFrameMapping raw;
    std::pair<uint32_t, bool> seen{0, false};
    EXPECT_EQ(readWholeFrame(reader, 3).sequence, 3);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kRepeat);

    // Both processes keep time on one clock: the peer's stamp is recent by ours.
    ASSERT_NE(raw.header(), nullptr);
    const uint64_t stamped = raw.header()->tickMs;
    const uint64_t now = CameraTickMs();
    EXPECT_LE(stamped, now);
    EXPECT_LT(now - stamped, 60'000u);
    // Age judged to the millisecond against that stamp: 2000 ms still reads, 2001 does not.
    fakeTick = stamped + 2000;
    CameraTickSourceSet(readFakeTick);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kRepeat);
    fakeTick = stamped + 2001;
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);
    CameraTickSourceSet(nullptr);

    // An old-looking frame comes back with the peer's heartbeat, unchanged.
    raw.header()->tickMs = 1;
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);
    ASSERT_TRUE(peer.send("h"));
    ASSERT_EQ(peer.readLine(), "heartbeat");
    EXPECT_EQ(readWholeFrame(reader, 3).sequence, 3) << "a heartbeat publishes nothing";

    ASSERT_TRUE(peer.send("p"));
    ASSERT_EQ(peer.readLine(), "published 4");
    FrameReadTiming t = readWholeFrame(reader, 4);
    EXPECT_EQ(t.sequence, 4);
    EXPECT_EQ(t.skipped, 0);

    ASSERT_TRUE(peer.send("c"));
    ASSERT_EQ(peer.readLine(), "cleared");
    EXPECT_EQ(raw.header()->sequence, 5u);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);

    ASSERT_TRUE(peer.send("p"));
    ASSERT_EQ(peer.readLine(), "published 5");
    EXPECT_EQ(readWholeFrame(reader, 5).sequence, 6);

    // The peer clears its frame as it ends.
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(raw.header()->sequence, 7u);
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);
}

TEST_P(TransportProcessTest, FramesPublishedHereReadWholeInThePeer)
{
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
        // A beat that finds the peer holding the mutex past 100 ms is skipped, as the
        // composer's is; the next one keeps the frame current.
        publisher.Heartbeat();
        line = peer.readLine(100);
    }
    if (line.empty()) line = peer.readLine(0);
    EXPECT_EQ(line, "read 1 0");
    EXPECT_EQ(peer.wait(), 0);
}

TEST_P(TransportProcessTest, APeerConsumerIsListedAndWokenByEachPublication)
{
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

TEST_P(TransportProcessTest, AConsumerKilledWithoutCleanUpIsNotAliveAndItsSlotIsReused)
{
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

TEST_P(TransportProcessTest, AFrameMutexHolderKilledWhileHoldingIsRecovered)
{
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
    readWholeFrame(reader, 9);
}

TEST_P(TransportProcessTest, APublisherKilledInsideItsCopyLeavesNoTornFrameAndItsMutexIsRecovered)
{
    SharedImageMemory publisher, reader;
    const CameraFrameLayout layout = CameraFrameLayout::rgba(16, 16, 64);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 1);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    readWholeFrame(reader, 1);

    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"publish-and-die", "1024", "16"}));
    EXPECT_EQ(peer.readLine(), "") << "the peer was to die inside its copy";
    EXPECT_EQ(peer.wait(), 3);

    // The next reader takes the abandoned mutex at once and finds no frame rather than
    // half of one.
    std::pair<uint32_t, bool> seen{0, false};
    FrameReadTiming t{};
    SharedImageMemory another;
    EXPECT_EQ(another.Read(keepPattern, &seen, &t, 0), SharedImageMemory::kNoFrame);
    EXPECT_NE(t.readLockedNs, 0) << "the frame mutex was not recovered";
    EXPECT_EQ(reader.Read(keepPattern, &seen, nullptr, 0), SharedImageMemory::kNoFrame);

    // The publisher goes on: its next frame reads whole, with nothing of the dead one.
    transport_pattern_fill(pixels.data(), pixels.size(), 2);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 0, 0));
    readWholeFrame(reader, 2);
    RawFrameMapping raw;
    ASSERT_NE(raw.header(), nullptr);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(raw.header()) + sizeof(SharedImageHeader);
    const size_t deadBytes = size_t(1024) * 16 * 4;
    size_t leftovers = 0;
    for (size_t i = pixels.size(); i < deadBytes; ++i) leftovers += payload[i] != 0;
    EXPECT_EQ(leftovers, 0u) << "bytes of the dead publication behind the new frame";
}

// The memory the frame object holds, as du counts it (its apparent size is the whole
// mapping, whatever it holds).
uint64_t frameObjectBlocksBytes()
{
    std::u16string name;
    CameraObjectNames::frameMapping(CameraObjectNames::kCanvasCamera, &name);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(ok) << "no frame object";
    EXPECT_EQ(uint64_t(st.st_size), SharedImageHeader::kMappingBytes);
    return uint64_t(st.st_blocks) * 512;
}

// A name may stay in /dev/shm for good (removing one that another program is about to open
// is unsafe), its memory must not: once the publisher and every reader are gone, the frame
// object keeps at most its header page, also when the publisher was killed and could not
// clear. A reader that leaves while others stay takes nothing from them.
TEST_P(TransportProcessTest, TheLastUserOfTheFrameMemoryTakesItsPagesAlong)
{
    const uint64_t frameBytes = CameraFrameLayout::nv12(1080, 1920, true).payloadBytes();
    PeerProcess peer;
    ASSERT_TRUE(start(peer, {"publish", "1", "1080", "1920", "1"}));
    ASSERT_EQ(peer.readLine(), "published 1");
    // The frame stays current however long the copies below take on a loaded machine.
    fakeTick = CameraTickMs();
    CameraTickSourceSet(&readFakeTick);
    auto staying = std::make_unique<SharedImageMemory>();
    {
        SharedImageMemory leaving;
        readWholeFrame(leaving, 1);
    }
    readWholeFrame(*staying, 1);
    EXPECT_GE(frameObjectBlocksBytes(), frameBytes);

    ::kill(peer.pid(), SIGKILL);  // no clear
    peer.wait();
    EXPECT_GE(frameObjectBlocksBytes(), frameBytes) << "a reader still has the memory open";
    staying.reset();
    EXPECT_LE(frameObjectBlocksBytes(), uint64_t(::sysconf(_SC_PAGESIZE))) << "the frame stayed in /dev/shm";
    SharedImageMemory next;
    EXPECT_EQ(next.Read(nullptr, nullptr, nullptr, 0), SharedImageMemory::kNoFrame)
        << "a frame without its pages passed for one";
}

TEST_P(TransportProcessTest, AReaderRacingAFastPublisherNeverSeesATornFrame)
{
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

// Both builds of the peer at once, beside this 64-bit process.
class MixedBitnessTest : public testing::Test {
protected:
    void SetUp() override
    {
        peer64_ = peerLauncher(false);
        peer32_ = peerLauncher(true);
        if (!peer32_.problem.empty()) CORVANE_NEED_PEER32(peer32_.problem);
    }

    static bool start(PeerProcess& peer, const PeerLauncher& launcher, const std::vector<std::string>& args)
    {
        return peer.start(launcher.program, args, launcher.prefix);
    }

    TransportNamespace ns_;
    PeerLauncher peer64_;
    PeerLauncher peer32_;
};

TEST_F(MixedBitnessTest, AFrameMutexLeftByAKilledHolderOfOneBuildIsTakenByTheOther)
{
    const std::pair<const PeerLauncher*, const PeerLauncher*> rounds[] = {{&peer64_, &peer32_}, {&peer32_, &peer64_}};
    uint32_t n = 0;
    for (const auto& [holderBuild, takerBuild] : rounds) {
        SCOPED_TRACE(holderBuild == &peer64_ ? "64-bit holder, 32-bit taker" : "32-bit holder, 64-bit taker");
        PeerProcess holder;
        ASSERT_TRUE(start(holder, *holderBuild, {"hold"}));
        ASSERT_EQ(holder.readLine(), "holding");
        holder.kill();
        holder.wait();
        // The taker's publication waits at most 100 ms for the mutex, and succeeds.
        PeerProcess taker;
        ASSERT_TRUE(start(taker, *takerBuild, {"publish", "1", "16", "16", "0"}));
        EXPECT_EQ(taker.readLine(), "published 1");
        SharedImageMemory reader;
        const FrameReadTiming t = readWholeFrame(reader, 1);
        EXPECT_GT(uint32_t(t.sequence), n);
        n = uint32_t(t.sequence);
        taker.closeInput();
        EXPECT_EQ(taker.wait(), 0);
    }
}

TEST_F(MixedBitnessTest, ConsumersAndReadersOfBothBuildsShareOnePublisher)
{
    PeerProcess consumer64, consumer32;
    ASSERT_TRUE(start(consumer64, peer64_, {"consumer", "2", "1080", "1920"}));
    ASSERT_TRUE(start(consumer32, peer32_, {"consumer", "2", "1080", "1920"}));
    ASSERT_EQ(consumer64.readLine().rfind("registered ", 0), 0u);
    ASSERT_EQ(consumer32.readLine().rfind("registered ", 0), 0u);

    SharedImageMemory publisher;
    CameraUsageMemory::Entries entries{};
    ASSERT_TRUE(publisher.usage().Snapshot(&entries));
    int listed = 0;
    for (const auto& e : entries) {
        if (e.pid == uint32_t(consumer64.pid()) || e.pid == uint32_t(consumer32.pid())) {
            ++listed;
            EXPECT_EQ(e.state, 2u);
            EXPECT_EQ(e.width, 1080u);
            EXPECT_TRUE(CameraUsageMemory::Alive(e));
        }
    }
    EXPECT_EQ(listed, 2);
    // One publication wakes each consumer through its own event.
    const CameraFrameLayout small = CameraFrameLayout::rgba(8, 8, 32);
    std::vector<uint8_t> pixels(small.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 1);
    ASSERT_TRUE(publisher.Publish(small, pixels.data(), 0, 0));
    EXPECT_EQ(consumer64.readLine(), "event");
    EXPECT_EQ(consumer32.readLine(), "event");
    consumer64.closeInput();
    consumer32.closeInput();
    EXPECT_EQ(consumer64.wait(), 0);
    EXPECT_EQ(consumer32.wait(), 0);

    // Readers of both builds copy whole frames while this process publishes flat out.
    PeerProcess reader64, reader32;
    ASSERT_TRUE(start(reader64, peer64_, {"read", "100", "60000"}));
    ASSERT_TRUE(start(reader32, peer32_, {"read", "20", "60000"}));
    const CameraFrameLayout layout = CameraFrameLayout::nv12(640, 480, true);
    pixels.assign(layout.payloadBytes(), 0);
    std::string line64, line32;
    const int64_t deadline = clock_monotonic_ns() + 120'000'000'000;
    for (uint32_t n = 2; (line64.empty() || line32.empty()) && clock_monotonic_ns() < deadline; ++n) {
        transport_pattern_fill(pixels.data(), pixels.size(), n);
        publisher.Publish(layout, pixels.data(), 0, 0);  // a read holding the mutex may skip one
        if (line64.empty()) line64 = reader64.readLine(0);
        if (line32.empty()) line32 = reader32.readLine(0);
    }
    if (line64.empty()) line64 = reader64.readLine();
    if (line32.empty()) line32 = reader32.readLine();
    ASSERT_EQ(line64.rfind("read ", 0), 0u) << line64;
    ASSERT_EQ(line32.rfind("read ", 0), 0u) << line32;
    EXPECT_EQ(line64.substr(line64.rfind(' ')), " 0") << line64;
    EXPECT_EQ(line32.substr(line32.rfind(' ')), " 0") << line32;
    EXPECT_EQ(reader64.wait(), 0);
    EXPECT_EQ(reader32.wait(), 0);
}

}  // namespace
