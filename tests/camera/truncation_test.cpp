// Another program truncates the canvas camera's frame object while frames flow, as any
// program of the user can. Every side lives through it: a publisher at 60 frames per
// second, a reader with the frame mutex, a reader in place, and a capture program with
// the real camera filter, each in a process of its own; and each has pictures again
// within 10 frames after the attack ends: the publisher within 10 of its tries, a reader
// within 10 of its tries that had a new frame to take, and the capture program within 10
// of its samples after the publisher's first frame. So a publisher that the scheduler holds
// back under load counts against none of the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/support/ipc_object_size.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace {

constexpr int kCanvasWidth = 64;
constexpr int kCanvasHeight = 48;
constexpr int kFramesToComeBack = 10;
// A canvas that does not change is published again at least this often, so a picture comes
// back with the next such publication at the latest.
constexpr int kFramesToComeBackStill = int(SharedImageMemory::kRepaintAfterMs * 60 / 1000) + kFramesToComeBack;
constexpr int kLineTimeoutMs = 60000;

struct Attack {
    const char* name;
    int perSecond;              // truncations a second; 0: as fast as the truncating program can
    int durationMs;             // 0: one truncation
    bool thirtyTwoBit = false;  // the capture program and its camera built 32-bit (run under qemu)
    int keptBytes = 0;          // what a truncation leaves of the object: 4096 keeps the header's page
    int width = kCanvasWidth;   // the canvas
    int height = kCanvasHeight;
    bool still = false;  // the canvas does not change: the publisher heartbeats it and paints it again now and then
};

void PrintTo(const Attack& attack, std::ostream* os)
{
    *os << attack.name;
}

// The value of `key=` in a line of words, or "" when it has none.
std::string field(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return {};
}

// The number after `prefix` in `line`, or -1 when the line is something else.
long long numberAfter(const std::string& line, const std::string& prefix)
{
    if (line.rfind(prefix, 0) != 0) return -1;
    return std::stoll(line.substr(prefix.size()));
}

class CaptureUnderAttack : public testing::Test {
protected:
    void SetUp() override
    {
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                             u"outputSize", uint32_t(kCanvasWidth | (kCanvasHeight << 16)));
        ::setenv("TRANSPORT_PEER_PUBLICATIONS", (environment_.root() / "publications").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TRANSPORT_PEER_PUBLICATIONS"); }

    // Starts a transport peer and waits until it has its first picture.
    void startFlowing(PeerProcess& peer, const std::vector<std::string>& args)
    {
        ASSERT_TRUE(peer.start(TRANSPORT_PEER, args));
        ASSERT_EQ(peer.readLine(kLineTimeoutMs), "flowing") << args[0];
    }

    // Reads the host's lines up to one that starts with `prefix`; that line.
    static std::string hostLine(PeerProcess& host, const std::string& prefix,
                                std::vector<std::string>* samples = nullptr)
    {
        for (;;) {
            const std::string line = host.readLine(kLineTimeoutMs);
            if (line.empty() || line.rfind(prefix, 0) == 0) return line;
            if (samples && line.rfind("sample ", 0) == 0) samples->push_back(line);
        }
    }

    // Stops the capture program, checks that it ends as told, and returns its samples that
    // arrived after `afterNs`.
    static std::vector<std::string> stopAndCollect(PeerProcess& host, int64_t afterNs)
    {
        std::vector<std::string> samples, after;
        EXPECT_TRUE(host.send("stop"));
        EXPECT_EQ(hostLine(host, "stopped", &samples).rfind("stopped", 0), 0u) << "the capture program died";
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
        for (const std::string& sample : samples)
            if (std::stoll(field(sample, "arrived_ns")) > afterNs) after.push_back(sample);
        return after;
    }

    // How many of `samples` come up to the first picture: that count, or -1 when none came.
    static int firstPicture(const std::vector<std::string>& samples)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            if (field(samples[i], "black") == "0") return int(i) + 1;
        return -1;
    }

    // Stops the capture program, checks that it ends as told, and counts its samples that
    // arrived after `afterNs` up to the first picture: that count, or -1 when none came.
    static int stopAndFindFirstPicture(PeerProcess& host, int64_t afterNs)
    {
        return firstPicture(stopAndCollect(host, afterNs));
    }

    CameraTestEnvironment environment_;
};

class Truncation : public CaptureUnderAttack, public testing::WithParamInterface<Attack> {};

TEST_P(Truncation, NoSideDiesAndEachHasPicturesAgainWithinTenFrames)
{
    const Attack& attack = GetParam();
    if (attack.thirtyTwoBit && std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    // A still canvas gets no new frame after the attack until its heartbeat asks for one, or
    // until it is old enough to be painted again.
    const int framesToComeBack = attack.still ? kFramesToComeBackStill : kFramesToComeBack;
    registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                         u"outputSize", uint32_t(attack.width | (attack.height << 16)));
    PeerProcess publisher, lockedReader, inPlaceReader, host;
    std::vector<std::string> stream{"stream", std::to_string(attack.width), std::to_string(attack.height)};
    if (attack.still) stream.push_back("still");
    startFlowing(publisher, stream);
    startFlowing(lockedReader, {"watch", "locked"});
    startFlowing(inPlaceReader, {"watch", "in-place"});
    const std::string library = attack.thirtyTwoBit ? CAMERA_LIBRARY32 : CAMERA_LIBRARY;
    const std::vector<std::string> hostArgs{library, "--format",     "NV12",  "--keep",
                                            "64",    "--timeout-ms", "60000", "--until-input"};
    if (attack.thirtyTwoBit)
        ASSERT_TRUE(host.start(CAMERA_HOST32, hostArgs, {"qemu-i386", "-L", "/"}));
    else
        ASSERT_TRUE(host.start(CAMERA_HOST, hostArgs));
    ASSERT_EQ(hostLine(host, "running"), "running");
    ASSERT_TRUE(host.send("wait 10"));
    ASSERT_GE(numberAfter(hostLine(host, "have "), "have "), 10);

    PeerProcess shrinker;
    ASSERT_TRUE(shrinker.start(TRANSPORT_PEER, {"shrink", std::to_string(attack.perSecond),
                                                std::to_string(attack.durationMs), std::to_string(attack.keptBytes)}));
    const long long truncations = numberAfter(shrinker.readLine(kLineTimeoutMs), "shrunk ");
    ASSERT_EQ(shrinker.wait(), 0);
    ASSERT_GE(truncations, 1);
    const int64_t attackEndNs = clock_monotonic_ns();

    struct Side {
        const char* name;
        PeerProcess& process;
    };
    const Side peers[] = {
        {"publisher", publisher}, {"locked reader", lockedReader}, {"in-place reader", inPlaceReader}};
    for (const Side& side : peers) ASSERT_TRUE(side.process.send("m")) << side.name << " is gone";
    int64_t publisherBackNs = attackEndNs;
    for (const Side& side : peers) {
        const std::string line = side.process.readLine(kLineTimeoutMs);
        const long long back = numberAfter(line, "back ");
        ASSERT_NE(back, -1) << side.name << " is gone; its last words: \"" << line << "\"";
        EXPECT_NE(back, 0) << side.name << " had no picture within 600 frames after " << truncations << " truncations";
        EXPECT_LE(back, framesToComeBack) << side.name << " after " << truncations << " truncations";
        if (&side.process == &publisher && back > 0) publisherBackNs = std::stoll(field(line, "at_ns"));
    }
    ASSERT_TRUE(host.send("wait " + std::to_string(framesToComeBack)));
    hostLine(host, "have ");

    // Every side ends as it was told to, none by a signal; no reader took a damaged
    // picture for a whole one.
    for (const Side& side : peers) {
        side.process.closeInput();
        const std::string done = side.process.readLine(kLineTimeoutMs);
        ASSERT_EQ(done.rfind("done ", 0), 0u) << side.name << ": " << done;
        std::istringstream counts(done.substr(5));
        unsigned long long pictures = 0, torn = 0;
        counts >> pictures >> torn;
        if (attack.keptBytes == 0)
            EXPECT_EQ(torn, 0u) << side.name;
        else
            // The header's page survives such a truncation, and whichever side restores the
            // object first grows it back with zeros behind a header that still reads as
            // current: a reader may take those zeros for the frame, until the publisher's
            // next frame rewrites it. A known limit of the shared layout, which has nothing
            // to tell such an object from a whole one; it costs a reader one frame at most
            // for each truncation, never more.
            EXPECT_LE(torn, (unsigned long long)truncations) << side.name;
        EXPECT_EQ(side.process.wait(), 0) << side.name;
    }
    // The capture program's samples after the publisher's first frame after the attack: a
    // picture within the first ten.
    const int firstPicture = stopAndFindFirstPicture(host, std::max(attackEndNs, publisherBackNs));
    EXPECT_GE(firstPicture, 1) << "the camera stayed black after " << truncations << " truncations";
    EXPECT_LE(firstPicture, framesToComeBack);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, Truncation,
    testing::Values(Attack{"Once", 0, 0}, Attack{"FiveASecondForEightSeconds", 5, 8000},
                    Attack{"AsFastAsItCanForTwoSeconds", 0, 2000},
                    Attack{"AsFastAsItCanForTwoSecondsInA32BitCaptureProgram", 0, 2000, true},
                    Attack{"HeaderPageKeptFiveASecondForFourSeconds", 5, 4000, false, 4096},
                    Attack{"HeaderPageKeptAsFastAsItCanInA32BitCaptureProgram", 0, 2000, true, 4096},
                    Attack{"FullSizeFrameHeaderPageKeptFiveASecondForFourSeconds", 5, 4000, false, 4096, 1080, 1920},
                    Attack{"StillCanvasOnce", 0, 0, false, 0, kCanvasWidth, kCanvasHeight, true},
                    Attack{"StillCanvasHeaderPageKeptOnce", 0, 0, false, 4096, kCanvasWidth, kCanvasHeight, true},
                    Attack{"StillFullSizeCanvasHeaderPageKeptOnce", 0, 0, false, 4096, 1080, 1920, true}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// Whether `condition` holds within `timeoutMs`, looking every 10 ms.
bool within(int timeoutMs, const std::function<bool()>& condition)
{
    const int64_t deadline = clock_monotonic_ns() + int64_t(timeoutMs) * 1'000'000;
    for (;;) {
        if (condition()) return true;
        if (clock_monotonic_ns() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Sets a named object's size to `bytes`, as any program of the user can.
struct RecordsCase {
    const char* name;
    bool thirtyTwoBit;
};

void PrintTo(const RecordsCase& c, std::ostream* os)
{
    *os << c.name;
}

// The capture program in both builds, named for the test cases.
const RecordsCase kBothBuilds[] = {{"InA64BitCaptureProgram", false}, {"InA32BitCaptureProgram", true}};

std::string buildName(const testing::TestParamInfo<RecordsCase>& info)
{
    return info.param.name;
}

class TruncatedRecords : public CaptureUnderAttack, public testing::WithParamInterface<RecordsCase> {};

// The small records the camera waits and locks on (the two mutexes, its frame-ready event
// and the consumer table) emptied while it streams: it lives, lists itself again and goes
// on showing the canvas. A 32-bit camera under the emulator learns the fault addresses that
// it is told, which lie off the real ones.
TEST_P(TruncatedRecords, LeaveTheCameraAliveListedAndShowingPictures)
{
    const RecordsCase& c = GetParam();
    if (c.thirtyTwoBit && std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    PeerProcess publisher, host;
    startFlowing(publisher, {"stream", std::to_string(kCanvasWidth), std::to_string(kCanvasHeight)});
    const std::vector<std::string> hostArgs{c.thirtyTwoBit ? CAMERA_LIBRARY32 : CAMERA_LIBRARY,
                                            "--format",
                                            "NV12",
                                            "--keep",
                                            "64",
                                            "--timeout-ms",
                                            "60000",
                                            "--until-input"};
    if (c.thirtyTwoBit)
        ASSERT_TRUE(host.start(CAMERA_HOST32, hostArgs, {"qemu-i386", "-L", "/"}));
    else
        ASSERT_TRUE(host.start(CAMERA_HOST, hostArgs));
    ASSERT_EQ(hostLine(host, "running"), "running");
    CameraUsageMemory launcher;
    CameraUsageMemory::Entry own{};
    const auto listed = [&] {
        CameraUsageMemory::Entries entries{};
        if (!launcher.Snapshot(&entries)) return false;
        for (const auto& e : entries)
            if (e.pid == uint32_t(host.pid()) && e.state == CameraUsageMemory::kStateRunning) own = e;
        return own.pid != 0;
    };
    ASSERT_TRUE(within(10000, listed)) << "the running camera never registered";
    ASSERT_TRUE(host.send("wait 10"));
    ASSERT_GE(numberAfter(hostLine(host, "have "), "have "), 10);

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::usageMutex(CameraObjectNames::kCanvasCamera, &name));
    ipc_set_object_size(IpcObjectKind::Mutex, name, 0);
    ASSERT_TRUE(CameraObjectNames::frameMutex(CameraObjectNames::kCanvasCamera, &name));
    ipc_set_object_size(IpcObjectKind::Mutex, name, 0);
    ASSERT_TRUE(CameraObjectNames::frameReadyEvent(CameraObjectNames::kCanvasCamera, own.pid, own.token, &name));
    ipc_set_object_size(IpcObjectKind::Event, name, 0);
    ASSERT_TRUE(CameraObjectNames::usageMapping(CameraObjectNames::kCanvasCamera, &name));
    ipc_set_object_size(IpcObjectKind::Mapping, name, 0);
    const int64_t attackEndNs = clock_monotonic_ns();

    own = {};
    EXPECT_TRUE(within(10000, listed)) << "the camera stayed out of the emptied table";
    ASSERT_TRUE(host.send("wait " + std::to_string(kFramesToComeBack)));
    ASSERT_NE(hostLine(host, "have "), "") << "the capture program died";
    const int firstPicture = stopAndFindFirstPicture(host, attackEndNs);
    EXPECT_GE(firstPicture, 1) << "the camera stayed black";
    EXPECT_LE(firstPicture, kFramesToComeBack);
    publisher.closeInput();
    EXPECT_EQ(publisher.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, TruncatedRecords, testing::ValuesIn(kBothBuilds), buildName);

class UnloadedCamera : public CaptureUnderAttack {};

// The camera's bus error handler lives in the camera library, which a capture program
// unloads once no object of it lives. A bus error of the program's own afterwards must
// still reach the program's own handler, not jump into unmapped code.
TEST_F(UnloadedCamera, LeavesTheCaptureProgramsOwnBusErrorsToItsOwnHandler)
{
    constexpr int kOwnBusErrorHandled = 86;  // the capture host's handler saw its own fault
    PeerProcess publisher, host;
    startFlowing(publisher, {"stream", std::to_string(kCanvasWidth), std::to_string(kCanvasHeight)});
    ASSERT_TRUE(host.start(CAMERA_HOST, {CAMERA_LIBRARY, "--format", "NV12", "--samples", "10", "--keep", "16",
                                         "--timeout-ms", "60000", "--bus-error-after-unload"}));
    std::vector<std::string> samples;
    EXPECT_EQ(hostLine(host, "stopped", &samples), "stopped can_unload=1");
    EXPECT_EQ(samples.size(), 10u) << "the camera never streamed, so its guard never came in";
    const int status = host.waitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kOwnBusErrorHandled)
        << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
    publisher.closeInput();
    EXPECT_EQ(publisher.wait(), 0);
}

class RemovedFrameObject : public CaptureUnderAttack {
protected:
    // Starts a capture program that streams NV12 until told to stop.
    static void startCamera(PeerProcess& host)
    {
        ASSERT_TRUE(host.start(CAMERA_HOST, {CAMERA_LIBRARY, "--format", "NV12", "--keep", "16", "--timeout-ms",
                                             "60000", "--until-input"}));
        ASSERT_EQ(hostLine(host, "running"), "running");
    }
};

// A clean-up of the user's shared memory (the login manager's at logout, a script) removes
// the frame object's name while the launcher shows a canvas that does not change. The
// launcher went on into the orphan: every camera opened afterwards stayed black, and the
// one that held the old object kept a picture that went stale. Both show the canvas again,
// also once the orphan's last picture would have gone stale.
TEST_F(RemovedFrameObject, CamerasOpenedBeforeAndAfterShowTheCanvasAgain)
{
    PeerProcess publisher, before, after;
    startFlowing(publisher, {"stream", std::to_string(kCanvasWidth), std::to_string(kCanvasHeight), "still"});
    startCamera(before);
    ASSERT_TRUE(before.send("wait 10"));
    ASSERT_GE(numberAfter(hostLine(before, "have "), "have "), 10);

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(CameraObjectNames::kCanvasCamera, &name));
    const int64_t removedNs = clock_monotonic_ns();
    ASSERT_TRUE(ipc_remove(IpcObjectKind::Mapping, name));
    startCamera(after);
    // Past the 2 s after which the orphan's picture, no longer kept fresh, would be black.
    const int64_t staleNs = removedNs + int64_t(SharedImageHeader::kStaleAfterMs + 500) * 1'000'000;
    ASSERT_TRUE(within(30000, [&] { return clock_monotonic_ns() > staleNs; }));
    for (PeerProcess* host : {&before, &after}) {
        ASSERT_TRUE(host->send("wait 10"));
        ASSERT_GE(numberAfter(hostLine(*host, "have "), "have "), 10);
    }

    struct Camera {
        const char* name;
        std::vector<std::string> samples;
    } cameras[] = {{"camera opened before", stopAndCollect(before, removedNs)},
                   {"camera opened after", stopAndCollect(after, removedNs)}};
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.name);
        ASSERT_FALSE(camera.samples.empty());
        const int first = firstPicture(camera.samples);
        EXPECT_GE(first, 1) << "black after the removal";
        EXPECT_LE(first, kFramesToComeBack);
        const std::string& last = camera.samples.back();
        EXPECT_GT(std::stoll(field(last, "arrived_ns")), staleNs);
        EXPECT_EQ(field(last, "black"), "0") << "black once the old picture went stale";
    }
    publisher.closeInput();
    EXPECT_EQ(publisher.readLine(kLineTimeoutMs).rfind("done ", 0), 0u);
    EXPECT_EQ(publisher.wait(), 0);
}

class CleanedUpSharedMemory : public CaptureUnderAttack, public testing::WithParamInterface<RecordsCase> {
protected:
    // Starts a capture program that streams NV12 until told to stop.
    static void startCamera(PeerProcess& host, bool thirtyTwoBit)
    {
        const std::vector<std::string> args{thirtyTwoBit ? CAMERA_LIBRARY32 : CAMERA_LIBRARY,
                                            "--format",
                                            "NV12",
                                            "--keep",
                                            "16",
                                            "--timeout-ms",
                                            "60000",
                                            "--until-input"};
        if (thirtyTwoBit)
            ASSERT_TRUE(host.start(CAMERA_HOST32, args, {"qemu-i386", "-L", "/"}));
        else
            ASSERT_TRUE(host.start(CAMERA_HOST, args));
        ASSERT_EQ(hostLine(host, "running"), "running");
    }

    // The running entry of `host` in the table that `launcher` reads.
    static bool listed(CameraUsageMemory& launcher, const PeerProcess& host, CameraUsageMemory::Entry* found = nullptr)
    {
        CameraUsageMemory::Entries entries{};
        if (!launcher.Snapshot(&entries)) return false;
        for (const auto& e : entries)
            if (e.pid == uint32_t(host.pid()) && e.state == CameraUsageMemory::kStateRunning) {
                if (found) *found = e;
                return true;
            }
        return false;
    }
};

// A clean-up of the user's shared memory (the login manager's at logout, `rm` of the
// objects by a script) removes every camera object while the launcher and a camera
// stream. The launcher went on reading the orphan consumer table, the running camera kept
// its entry there, and a camera opened afterwards was listed in a table nobody read: the
// launcher draws only for listed cameras, so every camera stayed black. Both cameras are
// listed again in the table the launcher reads, the running one can be signalled again,
// and both go on delivering and show the canvas.
TEST_P(CleanedUpSharedMemory, ListsTheCamerasOpenedBeforeAndAfterAndBothShowTheCanvas)
{
    const RecordsCase& c = GetParam();
    if (c.thirtyTwoBit && std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    PeerProcess publisher, before, after;
    startFlowing(publisher, {"stream", std::to_string(kCanvasWidth), std::to_string(kCanvasHeight)});
    startCamera(before, c.thirtyTwoBit);
    CameraUsageMemory launcher;  // reads the table from before the clean-up on, as the launcher does
    CameraUsageMemory::Entry own{};
    ASSERT_TRUE(within(10000, [&] { return listed(launcher, before, &own); })) << "the camera never registered";
    ASSERT_TRUE(before.send("wait 10"));
    ASSERT_GE(numberAfter(hostLine(before, "have "), "have "), 10);

    ipc_remove_namespace_objects();
    const int64_t cleanedNs = clock_monotonic_ns();
    startCamera(after, false);
    EXPECT_TRUE(within(10000, [&] { return listed(launcher, before); })) << "the camera opened before is not listed";
    EXPECT_TRUE(within(10000, [&] { return listed(launcher, after); })) << "the camera opened after is not listed";
    std::u16string eventName;
    ASSERT_TRUE(CameraObjectNames::frameReadyEvent(CameraObjectNames::kCanvasCamera, own.pid, own.token, &eventName));
    EXPECT_TRUE(within(10000, [&] {
        IpcNamedEvent event;
        return event.openExisting(eventName, nullptr);
    })) << "nobody can signal the camera opened before";

    struct Camera {
        const char* name;
        PeerProcess& host;
    } cameras[] = {{"camera opened before", before}, {"camera opened after", after}};
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.name);
        ASSERT_TRUE(camera.host.send("wait 10"));
        ASSERT_GE(numberAfter(hostLine(camera.host, "have "), "have "), 10) << "the camera stopped delivering";
        const std::vector<std::string> samples = stopAndCollect(camera.host, cleanedNs);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(field(samples.back(), "black"), "0") << "black after the clean-up";
    }
    publisher.closeInput();
    EXPECT_EQ(publisher.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, CleanedUpSharedMemory, testing::ValuesIn(kBothBuilds), buildName);

class EmptiedConsumerTable : public CaptureUnderAttack {};

// The launcher publishes only for the consumers it finds in the table: a camera that an
// emptied table lost would stay black until the capture program opened it again.
TEST_F(EmptiedConsumerTable, ListsTheRunningCameraAgainWithinSeconds)
{
    PeerProcess host;
    ASSERT_TRUE(host.start(
        CAMERA_HOST, {CAMERA_LIBRARY, "--format", "NV12", "--keep", "16", "--timeout-ms", "60000", "--until-input"}));
    ASSERT_EQ(hostLine(host, "running"), "running");
    CameraUsageMemory launcher;
    const auto listed = [&] {
        CameraUsageMemory::Entries entries{};
        if (!launcher.Snapshot(&entries)) return false;
        for (const auto& e : entries)
            if (e.pid == uint32_t(host.pid()) && e.state == CameraUsageMemory::kStateRunning &&
                e.width == kCanvasWidth && e.height == kCanvasHeight)
                return true;
        return false;
    };
    ASSERT_TRUE(within(10000, listed)) << "the running camera never registered";
    // Well into streaming, past what the pin does when it starts.
    ASSERT_TRUE(host.send("wait 70"));
    ASSERT_GE(numberAfter(hostLine(host, "have "), "have "), 70);

    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::usageMapping(CameraObjectNames::kCanvasCamera, &name));
    ipc_set_object_size(IpcObjectKind::Mapping, name, 0);

    EXPECT_TRUE(within(10000, listed)) << "the camera stayed out of the emptied table";
    ASSERT_TRUE(host.send("stop"));
    EXPECT_EQ(hostLine(host, "stopped").rfind("stopped", 0), 0u) << "the capture program died";
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
