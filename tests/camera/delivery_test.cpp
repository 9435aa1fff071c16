// Delivery through the capture host in a second process, against a real publisher in
// this one: pacing, black frames, stale and mismatched frames, the consumer entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "camera/camera_log.h"
#include "camera/pixel_conversion.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace {

// Multiples of 8 and 2, so every aligned size equals the canvas: NV12 and I420 take 64 * 48 * 3 /
// 2 = 4608 bytes, YUY2 6144, RGB32 and ARGB32 12288.
constexpr int32_t kCanvasWidth = 64;
constexpr int32_t kCanvasHeight = 48;

// One "sample" line of the host, as key/value pairs.
using SampleLine = std::map<std::string, std::string>;

// Splits on whitespace; words without '=' such as the leading "sample" are dropped, and a key that
// repeats keeps its last value.
SampleLine parse(const std::string& line)
{
    SampleLine fields;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (const size_t eq = word.find('='); eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    return fields;
}

// What the host said, up to its end or a line that stops the reading.
struct HostRun {
    // Parsed "sample " lines go to samples; every other line, including the one that ended the
    // reading, goes to other verbatim.
    std::vector<SampleLine> samples;
    std::vector<std::string> other;
    // Stays -1 until the host is waited for.
    int exitCode = -1;
    pid_t pid = -1;  // names the host's log file and its consumer entry
};

class Delivery : public testing::Test {
protected:
    void SetUp() override
    {
        // Packs 64 | (48 << 16) so the host offers types at 64x48.
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                             u"outputSize", uint32_t(kCanvasWidth | (kCanvasHeight << 16)));
    }
    void TearDown() override
    {
        // Stopping here joins the publisher thread even when a test bailed out through an ASSERT
        // before its own stopPublishing.
        stopPublishing();
        // Resets any tick override a failed test may have left set.
        CameraTickSourceSet(nullptr);
    }

    // Reads host lines until `until` (a prefix) or the end.
    static void read(PeerProcess& host, HostRun* run, const std::string& until = "stopped")
    {
        for (;;) {
            // Each line waits up to a minute; an empty result is taken as the end of the host's
            // output.
            const std::string line = host.readLine(60000);
            if (line.empty()) return;
            // rfind with position 0 matches only at the start, so this is a prefix test.
            if (line.rfind("sample ", 0) == 0)
                run->samples.push_back(parse(line));
            else
                run->other.push_back(line);
            // The stopping line is stored before returning, which lets ConsumerEntry check that
            // run.other ends with "running".
            if (line.rfind(until, 0) == 0) return;
        }
    }

    // The prefix goes to PeerProcess::start; the 32-bit cases use it to launch the 32-bit host.
    HostRun runHost(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                    const std::string& program = CAMERA_HOST, const std::string& library = CAMERA_LIBRARY)
    {
        PeerProcess host;
        // The library path is always the host's first argument, ahead of the test's options.
        std::vector<std::string> all{library};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_TRUE(host.start(program, all, prefix));
        HostRun run;
        run.pid = host.pid();
        // Reads until the "stopped" line, then closes the host's input and collects its exit code.
        read(host, &run);
        host.closeInput();
        run.exitCode = host.wait();
        return run;
    }

    // Publishes RGBA frames of the given size at about 60 per second; frame n is grey
    // level 20 + n, so that order shows in the delivered luma. Returns once the first
    // frame is out, so that a host started next never races the publisher's first frame.
    void startPublishing(int32_t width, int32_t height)
    {
        publishing_ = true;
        publisher_ = std::thread([this, width, height] {
            SharedImageMemory memory(4);
            const CameraFrameLayout layout = CameraFrameLayout::rgba(width, height, width * 4);
            std::vector<uint8_t> pixels(layout.payloadBytes());
            auto next = std::chrono::steady_clock::now();
            // At most 200 frames, about 3.3 s at 60 per second; the last grey is 20 + 199 = 219,
            // which still fits a byte.
            for (int n = 0; publishing_ && n < 200; ++n) {
                std::fill(pixels.begin(), pixels.end(), uint8_t(20 + n));
                memory.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs());
                {
                    std::lock_guard<std::mutex> guard(publishedMutex_);
                    // Written under the mutex so that the waiting predicate below sees it.
                    published_ = n + 1;
                }
                publishedChanged_.notify_all();
                // Sleeping to an absolute schedule keeps a late wake-up from shifting every later
                // frame; 16667 µs is 1/60 s rounded.
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
            // After the 200 frames only heartbeats go out, every 50 ms, until the test stops
            // publishing.
            while (publishing_) {
                memory.Heartbeat();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::unique_lock<std::mutex> lock(publishedMutex_);
        // A failing ASSERT here returns from this function only; the thread keeps running until
        // TearDown joins it.
        ASSERT_TRUE(publishedChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return published_ > 0; }))
            << "the publisher never published";
    }
    void stopPublishing()
    {
        publishing_ = false;
        // The thread sees the cleared flag within one frame period or one 50 ms heartbeat sleep.
        if (publisher_.joinable()) publisher_.join();
    }

    CameraTestEnvironment environment_;
    std::thread publisher_;
    std::atomic<bool> publishing_{false};
    std::mutex publishedMutex_;
    std::condition_variable publishedChanged_;
    int published_ = 0;
};

// The pin paces to slots a period apart and never delivers before the slot ahead of its
// own, also when it catches up after being held up; so over any stretch of samples at
// most two go out beyond the periods that passed, however busy the machine is. This
// holds in every stretch, not only over the whole run, so that a burst anywhere shows.
::testing::AssertionResult never_ahead_of_the_slots(const std::vector<SampleLine>& samples)
{
    // 16,666,666 ns per slot.
    constexpr int64_t kPeriodNs = 1'000'000'000 / 60;
    // Every pair of samples is checked, not only neighbours.
    for (size_t i = 0; i < samples.size(); ++i) {
        const int64_t from = std::stoll(samples[i].at("arrived_ns"));
        for (size_t j = i + 1; j < samples.size(); ++j) {
            const int64_t span = std::stoll(samples[j].at("arrived_ns")) - from;
            // Samples i and j lie j - i periods apart with two periods of slack: from sample 0 to
            // sample 10 the span must be at least 8 * 16.67 ms, about 133 ms.
            if (span < (int64_t(j - i) - 2) * kPeriodNs)
                return ::testing::AssertionFailure()
                       << "samples " << i << " to " << j << " came " << span << " ns apart";
        }
    }
    return ::testing::AssertionSuccess();
}

// How slowly the samples came is checked against the host's time-out only: a minute for
// what takes a second. A camera pacing far too slowly (a period in the wrong unit) runs
// into it; anything finer is the machine's load as much as the pin's pacing.
const char* const kMinute = "60000";

// name labels the test; format is the text passed to --format.
struct BlackCase {
    const char* name;
    const char* format;
};

class NoProducer : public Delivery, public testing::WithParamInterface<BlackCase> {};

TEST_P(NoProducer, DeliversBlackAtSixtyPerSecondWithStreamTimes)
{
    // Nothing publishes, so every one of the 30 samples has to be black.
    const HostRun run = runHost({"--format", GetParam().format, "--samples", "30", "--timeout-ms", kMinute});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.samples.size(), 30u);
    for (size_t i = 0; i < run.samples.size(); ++i) {
        const SampleLine& s = run.samples[i];
        EXPECT_EQ(s.at("black"), "1") << i;
        // The media counter runs 0, 1, 2, ... with the sample index.
        EXPECT_EQ(s.at("media"), std::to_string(i));
        EXPECT_EQ(s.at("sync"), "1");
        // Stop minus start is 166666 in 100 ns units, 1/60 s rounded down.
        EXPECT_EQ(std::stoll(s.at("stop")) - std::stoll(s.at("start")), 166666);
        if (i > 0) {
            // Start times may repeat but must never go back.
            EXPECT_GE(std::stoll(s.at("start")), std::stoll(run.samples[i - 1].at("start")));
        }
    }
    EXPECT_TRUE(never_ahead_of_the_slots(run.samples));
}

INSTANTIATE_TEST_SUITE_P(Formats, NoProducer,
                         testing::Values(BlackCase{"Nv12", "NV12"}, BlackCase{"Rgb32", "RGB32"},
                                         BlackCase{"Argb32", "ARGB32"}, BlackCase{"I420", "I420"},
                                         BlackCase{"Yuy2", "YUY2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, HostListsTheFiveOfferedTypesAtTheCanvasSize)
{
    // Only lists the offered types and stops.
    const HostRun run = runHost({"--list"});
    ASSERT_EQ(run.exitCode, 0);
    // The byte counts follow from 64x48: 4608 for the 4:2:0 types, 12288 for the 32-bit RGB types,
    // 6144 for YUY2; the final "stopped" line lands in other too.
    const std::vector<std::string> expected = {
        "type 0 NV12 64x48 interval=166666 bytes=4608",    "type 1 RGB32 64x48 interval=166666 bytes=12288",
        "type 2 ARGB32 64x48 interval=166666 bytes=12288", "type 3 I420 64x48 interval=166666 bytes=4608",
        "type 4 YUY2 64x48 interval=166666 bytes=6144",    "stopped can_unload=1"};
    EXPECT_EQ(run.other, expected);
}

TEST_F(Delivery, PublishedFramesArriveInOrder)
{
    // Returns only after the first frame is out, so the host can see content from its first reads.
    startPublishing(kCanvasWidth, kCanvasHeight);
    const HostRun run = runHost({"--format", "NV12", "--samples", "60", "--timeout-ms", kMinute});
    stopPublishing();
    ASSERT_EQ(run.exitCode, 0);
    int lastLuma = -1, content = 0;
    for (const SampleLine& s : run.samples) {
        // Only samples carrying content take part in the order check.
        if (s.at("black") == "1") continue;
        ++content;
        // The first two hex digits are the sample's first byte, an NV12 luma; a higher grey never
        // gives a lower luma, so published frames going backwards would show as a drop.
        const int luma = std::stoi(s.at("first").substr(0, 2), nullptr, 16);
        EXPECT_GE(luma, lastLuma) << "frames went backwards";
        lastLuma = luma;
    }
    // At least half of the 60 samples must carry content.
    EXPECT_GE(content, 30) << "most samples carry published frames";
    // One sample per 1/60 s slot at most, even though every publication wakes the pin.
    ASSERT_EQ(run.samples.size(), 60u);
    EXPECT_TRUE(never_ahead_of_the_slots(run.samples));
}

int log_lines_with(pid_t pid, const std::string& event)
{
    // Each host process writes its own file named camera-<pid>.log in the log folder.
    std::ifstream in(camera::CameraLog::folder() + "/camera-" + std::to_string(pid) + ".log");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(" " + event + " ") != std::string::npos;
    return count;
}

TEST_F(Delivery, MismatchedSizeGivesBlackAndOneLogLine)
{
    // 56 wide against a 64-wide canvas, so no frame matches the negotiated size.
    startPublishing(kCanvasWidth - 8, kCanvasHeight);
    const HostRun run = runHost({"--format", "I420", "--samples", "20"});
    stopPublishing();
    ASSERT_EQ(run.exitCode, 0);
    for (const SampleLine& s : run.samples) EXPECT_EQ(s.at("black"), "1");
    // Exactly one line for the whole run, although all 20 samples were black.
    EXPECT_EQ(log_lines_with(run.pid, "source-size-changed-reopen-camera"), 1);
}

// The last record of an event in a log file.
std::string last_record(pid_t pid, const std::string& event)
{
    // Returns the last matching line, or an empty string when there is none or the file is
    // missing.
    std::ifstream in(camera::CameraLog::folder() + "/camera-" + std::to_string(pid) + ".log");
    std::string line, found;
    while (std::getline(in, line))
        if (line.find(" " + event + " ") != std::string::npos) found = line;
    return found;
}

// True when every key appears in the record, in this order.
::testing::AssertionResult keys_in_order(const std::string& record, const std::vector<std::string>& keys)
{
    // The search resumes after each found key, so the keys must appear in order without
    // overlapping; a key that occurs inside a value also counts as found.
    size_t at = 0;
    for (const std::string& key : keys) {
        const size_t next = record.find(key, at);
        if (next == std::string::npos) return ::testing::AssertionFailure() << "no " << key << " in " << record;
        at = next + key.size();
    }
    return ::testing::AssertionSuccess();
}

// The keys that open both the upstream and the delivery records.
const std::vector<std::string> kPrefixKeys = {"pin=",
                                              " transport=v7",
                                              " samples=",
                                              " fresh=",
                                              " repeat=",
                                              " inactive_or_mismatch=",
                                              " skipped_publications=",
                                              " delivered_fps=",
                                              " fresh_fps=",
                                              " avg/peak_ms"};

std::vector<std::string> prefixed(std::vector<std::string> keys)
{
    // Prepends the shared keys to the record-specific ones.
    keys.insert(keys.begin(), kPrefixKeys.begin(), kPrefixKeys.end());
    return keys;
}

struct StatisticsCase {
    const char* name;
    bool producer;
};

class Statistics : public Delivery, public testing::WithParamInterface<StatisticsCase> {};

TEST_P(Statistics, AreReportedEveryFiveSecondsAndAtTheEndWithEveryKey)
{
    const bool producer = GetParam().producer;
    if (producer) startPublishing(kCanvasWidth, kCanvasHeight);
    // 340 samples at 60 per second take about 5.7 s, longer than the five-second window, so at
    // least one periodic report precedes the final one.
    const HostRun run = runHost({"--format", "NV12", "--samples", "340", "--timeout-ms", "30000"});
    ASSERT_EQ(run.exitCode, 0);
    // When the ASSERT above fails, TearDown stops the publisher instead.
    stopPublishing();
    const pid_t pid = run.pid;
    // At least one after five seconds (more on a slow machine) and one when the thread ends.
    const int reports = log_lines_with(pid, "camera-delivery-v1");
    EXPECT_GE(reports, 2);
    // The other three records must appear exactly as often as the delivery record.
    EXPECT_EQ(log_lines_with(pid, "camera-upstream-v1"), reports);
    EXPECT_EQ(log_lines_with(pid, "camera-content-v2"), reports);
    EXPECT_EQ(log_lines_with(pid, "camera-quality-v2"), reports);

    EXPECT_TRUE(keys_in_order(
        last_record(pid, "camera-upstream-v1"),
        prefixed({" ready_pick_ms=", " prepare_ms=", " publish_lock_ms=", " publish_copy_ms=", " publish_read_ms=",
                  " ready_deliver_ms=", " ready_return_ms=", " input_deliver_ms="})));
    EXPECT_TRUE(keys_in_order(last_record(pid, "camera-delivery-v1"),
                              prefixed({" allocator_ms=", " pacing_ms=", " read_lock_ms=", " read_copy_ms=",
                                        " convert_ms=", " receive_ms=", " delivery_gap_ms=", " clock_minus_pts_ms="})));
    EXPECT_TRUE(keys_in_order(
        last_record(pid, "camera-content-v2"),
        {"pin=", " content_timed=", " fresh_age_gt_33_66_100ms=", " repeat_age_gt_33_66_100ms=", " max_repeat_streak=",
         " render_complete=unobserved", " avg/peak_ms", " fresh_ready_deliver_ms=", " repeat_ready_deliver_ms=",
         " all_ready_deliver_ms=", " fresh_gap_ms=", " pts_duration_ms=", " sample_end_ahead_ms="}));
    EXPECT_TRUE(keys_in_order(last_record(pid, "camera-quality-v2"),
                              {"pin=", " notifications=", " last_type=", " last_proportion=", " last_late_100ns=",
                               " last_timestamp_100ns=", " render_complete=unobserved"}));

    // The first window is the one that ran five seconds against the producer.
    std::ifstream in(camera::CameraLog::folder() + "/camera-" + std::to_string(pid) + ".log");
    // Reopens the log and keeps only the first delivery record.
    std::string first;
    for (std::string line; std::getline(in, line);)
        if (line.find(" camera-delivery-v1 ") != std::string::npos) {
            first = line;
            break;
        }
    if (!producer) {
        // With no producer nothing counts as fresh or repeated, and the read and conversion
        // timings have no value.
        EXPECT_TRUE(keys_in_order(first, {" fresh=0 repeat=0 ", " read_lock_ms=na read_copy_ms=na convert_ms=na"}));
        EXPECT_EQ(log_lines_with(pid, "camera-slowest-frame-v2"), 0) << "black samples have no ready stamp";
        return;
    }
    // Against the producer the first window must include fresh frames and a measured conversion
    // time.
    EXPECT_EQ(first.find(" fresh=0 "), std::string::npos) << first;
    EXPECT_EQ(first.find(" convert_ms=na"), std::string::npos) << first;
    EXPECT_GE(log_lines_with(pid, "camera-slowest-frame-v2"), 1);
    EXPECT_TRUE(keys_in_order(last_record(pid, "camera-slowest-frame-v2"), {"pin=",
                                                                            " sample=",
                                                                            " sequence=",
                                                                            " fresh=",
                                                                            " clocked=",
                                                                            " pts_valid=",
                                                                            " pts_start_100ns=",
                                                                            " pts_end_100ns=",
                                                                            " graph_clock_100ns=",
                                                                            " input_qpc_ns=",
                                                                            " decoded_qpc_ns=",
                                                                            " ready_qpc_ns=",
                                                                            " picked_qpc_ns=",
                                                                            " prepared_qpc_ns=",
                                                                            " send_qpc_ns=",
                                                                            " publish_locked_qpc_ns=",
                                                                            " published_qpc_ns=",
                                                                            " read_started_qpc_ns=",
                                                                            " read_locked_qpc_ns=",
                                                                            " read_copied_qpc_ns=",
                                                                            " deliver_qpc_ns=",
                                                                            " returned_qpc_ns=",
                                                                            " allocator_ms=",
                                                                            " pacing_ms=",
                                                                            " convert_ms=",
                                                                            " render_complete=unobserved"}));
}

INSTANTIATE_TEST_SUITE_P(Producers, Statistics,
                         testing::Values(StatisticsCase{"NoProducer", false}, StatisticsCase{"Publishing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, TwoCaptureProcessesKeepLogFilesOfTheirOwn)
{
    PeerProcess first, second;
    // Both hosts run at once, with different formats.
    ASSERT_TRUE(first.start(CAMERA_HOST, {CAMERA_LIBRARY, "--format", "NV12", "--samples", "3"}));
    ASSERT_TRUE(second.start(CAMERA_HOST, {CAMERA_LIBRARY, "--format", "YUY2", "--samples", "3"}));
    const pid_t pids[2] = {first.pid(), second.pid()};
    HostRun runs[2];
    read(first, &runs[0]);
    read(second, &runs[1]);
    ASSERT_EQ(first.wait(), 0);
    ASSERT_EQ(second.wait(), 0);
    for (const pid_t pid : pids) {
        const std::string connect = last_record(pid, "connect");
        // Each process's connect record names its own pid, so neither wrote into the other's file.
        EXPECT_NE(connect.find(" pid=" + std::to_string(pid) + " channel=5 connect "), std::string::npos) << connect;
    }
    EXPECT_NE(last_record(pids[0], "connect").find(" NV12 "), std::string::npos);
    EXPECT_NE(last_record(pids[1], "connect").find(" YUY2 "), std::string::npos);
}

// A plain global, because the tick source is set as a function pointer that cannot capture.
uint64_t stale_ms = 0;
uint64_t stale_tick()
{
    return stale_ms;
}

TEST_F(Delivery, HeaderOlderThanTwoSecondsGivesBlack)
{
    {
        SharedImageMemory memory(4);
        const CameraFrameLayout layout = CameraFrameLayout::rgba(kCanvasWidth, kCanvasHeight, kCanvasWidth * 4);
        std::vector<uint8_t> pixels(layout.payloadBytes(), 200);
        // 2500 ms in the past makes the header older than the two-second limit.
        stale_ms = CameraTickMs() - 2500;  // the reader's clock runs on
        CameraTickSourceSet(&stale_tick);
        ASSERT_TRUE(memory.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
        // Restored right after publishing, so only this one publication carries the old tick.
        CameraTickSourceSet(nullptr);
        const HostRun stale = runHost({"--format", "YUY2", "--samples", "5"});
        // Every sample against the stale header must be black.
        for (const SampleLine& s : stale.samples) EXPECT_EQ(s.at("black"), "1");

        // Republished with the real tick.
        ASSERT_TRUE(memory.Publish(layout, pixels.data(), CameraClockNs(), CameraClockNs()));
        // Kept fresh however long the host takes to start.
        std::atomic<bool> beating{true};
        std::thread heartbeat([&] {
            // A heartbeat only beats a frame memory it has opened.
            SharedImageMemory beat(4);
            beat.Open();
            while (beating) {
                // Beats every 100 ms so the header stays within the two-second limit while the
                // host starts.
                beat.Heartbeat();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const HostRun fresh = runHost({"--format", "YUY2", "--samples", "5"});
        beating = false;
        heartbeat.join();
        ASSERT_FALSE(fresh.samples.empty());
        // Only the last sample is checked, since samples before the host's first read can still be
        // black.
        EXPECT_EQ(fresh.samples.back().at("black"), "0");
        // Clears the publication so that later tests start without a frame.
        memory.Clear();
    }
}

std::vector<CameraUsageMemory::Entry> entries_of(pid_t pid)
{
    // Snapshot copies the whole table; only entries whose pid matches are kept, and a failed
    // snapshot gives an empty list.
    CameraUsageMemory table(4);
    CameraUsageMemory::Entries entries{};
    std::vector<CameraUsageMemory::Entry> found;
    if (table.Snapshot(&entries))
        for (const auto& e : entries)
            if (e.pid == uint32_t(pid)) found.push_back(e);
    return found;
}

struct EntryCase {
    const char* name;
    const char* format;
    uint32_t code;
    uint32_t width;
    // unloadRunning adds --unload-running; thirtyTwoBit runs the 32-bit host and library.
    bool unloadRunning;
    bool thirtyTwoBit = false;
};

class ConsumerEntry : public Delivery, public testing::WithParamInterface<EntryCase> {};

TEST_P(ConsumerEntry, PresentWhileRunningGoneAfterward)
{
    const EntryCase& c = GetParam();
    // An empty host path means no 32-bit build exists.
    if (c.thirtyTwoBit && std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    PeerProcess host;
    std::vector<std::string> args{
        c.thirtyTwoBit ? CAMERA_LIBRARY32 : CAMERA_LIBRARY, "--format", c.format, "--samples", "3", "--hold"};
    if (c.unloadRunning) args.push_back("--unload-running");
    if (c.thirtyTwoBit)
        ASSERT_TRUE(host.start(CAMERA_HOST32, args, {"qemu-i386", "-L", "/"}));
    else
        ASSERT_TRUE(host.start(CAMERA_HOST, args));
    HostRun run;
    // Reading stops at "running" while the host is still holding, so the entry can be inspected
    // mid-run.
    read(host, &run, "running");
    ASSERT_FALSE(run.other.empty());
    ASSERT_EQ(run.other.back(), "running");
    const auto running = entries_of(host.pid());
    // Exactly one entry for this process, carrying the negotiated format, the canvas size and 60
    // frames per second.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].state, 2u);
    EXPECT_EQ(running[0].format, c.code);
    EXPECT_EQ(running[0].width, c.width);
    EXPECT_EQ(running[0].height, uint32_t(kCanvasHeight));
    EXPECT_EQ(running[0].fps, 60u);

    host.closeInput();  // lets the host go on
    read(host, &run);
    // The pid is taken before wait, for the check after the host has exited.
    const pid_t pid = host.pid();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(run.other.back(), "stopped can_unload=1");
    // The entry must be gone after exit, both when stopped and when released while running.
    EXPECT_TRUE(entries_of(pid).empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsumerEntry,
                         testing::Values(EntryCase{"Stopped", "NV12", 0x3231564Eu, 64, false},
                                         EntryCase{"ReleasedWhileRunning", "YUY2", 0x32595559u, 64, true},
                                         EntryCase{"Argb", "ARGB32", 0x20u, 64, false},
                                         EntryCase{"ThirtyTwoBitReleasedWhileRunning", "I420", 0x30323449u, 64, true,
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, ThirtyTwoBitFilterReadsWhatThisProcessPublishes)
{
    if (std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    startPublishing(kCanvasWidth, kCanvasHeight);
    // The 32-bit host reads a publication made by this process.
    const HostRun run = runHost({"--format", "NV12", "--samples", "20", "--timeout-ms", "30000"},
                                {"qemu-i386", "-L", "/"}, CAMERA_HOST32, CAMERA_LIBRARY32);
    stopPublishing();
    ASSERT_EQ(run.exitCode, 0);
    int content = 0;
    for (const SampleLine& s : run.samples) content += s.at("black") == "0";
    EXPECT_GE(content, 5);
    const std::string downstream = last_record(run.pid, "camera-downstream-v2");
    // The downstream record must name the 32-bit host process and its bitness.
    EXPECT_NE(downstream.find(" process=\"camera_capture_host32\" bits=32 "), std::string::npos) << downstream;
}

TEST_F(Delivery, ThirtyTwoBitLibraryRegistersOnlyItsOwnIdentifier)
{
    if (std::string(CAMERA_HOST32).empty()) GTEST_SKIP() << "no 32-bit build";
    const std::u16string own = u"CLSID\\{8FE84A64-D837-4E03-9227-B1D92A540025}";
    const std::u16string other = u"CLSID\\{8FE84A64-D837-4E03-9227-B1D92A540015}";
    const std::u16string sibling = u"CLSID\\{8FE84A64-D837-4E03-9227-B1D92A540020}";
    // Keys written beforehand, to see which ones registration keeps and which it removes.
    registry_write_string(RegistryHive::ClassesRoot, other, u"", u"the 64-bit camera");
    registry_write_string(RegistryHive::ClassesRoot, sibling, u"", u"left over");

    PeerProcess host;
    ASSERT_TRUE(host.start(CAMERA_HOST32, {CAMERA_LIBRARY32, "--register"}, {"qemu-i386", "-L", "/"}));
    // An hr of zero is S_OK.
    EXPECT_EQ(host.readLine(), "DllRegisterServer hr=0x00000000");
    ASSERT_EQ(host.wait(), 0);
    std::u16string value;
    EXPECT_TRUE(registry_read_string(RegistryHive::ClassesRoot, own + u"\\InprocServer32", u"", &value));
    // The InprocServer32 default value must name the 32-bit library.
    EXPECT_NE(value.find(u"CorvaneCamera32.so"), std::u16string::npos);
    EXPECT_TRUE(registry_key_exists(RegistryHive::ClassesRoot, other)) << "the other library's camera stays";
    // The sibling key must be gone after registration while the other key stays.
    EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, sibling));
}

}  // namespace
