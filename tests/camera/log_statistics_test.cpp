// The filter's diagnostic records, its log file and the delivery statistics.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <cctype>
#include <sstream>
#include <string>

#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/debug_output.h"
#include "camera/delivery_statistics.h"
#include "tests/camera/camera_test_environment.h"

using namespace camera;

namespace {

// One row of the parameterised format test: `name` becomes the test-name suffix, `code` is the
// subtype passed to the formatter, and `expectedTail` is the text that must follow the fixed `hr=`
// field.
struct RecordCase {
    const char* name;
    uint32_t code;
    int32_t width, height;
    const char* expectedTail;
};

class Record : public testing::TestWithParam<RecordCase> {};

// The timestamp prefix is checked one character at a time: a 'd' in the pattern accepts any digit,
// and every other character must match exactly. The rest of the line is then compared whole, so
// any extra or missing space fails the test.
TEST_P(Record, HasTheFixedLineFormat)
{
    const RecordCase& c = GetParam();
    const std::string line =
        camera_log_format_record("connect", int32_t(0x8004020D), c.code, c.width, c.height, 166666, "pin=1", 4);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ " in UTC, then the fixed fields.
    const std::string stamp = "dddd-dd-ddTdd:dd:dd.dddZ ";
    ASSERT_GT(line.size(), stamp.size());
    for (size_t i = 0; i < stamp.size(); ++i)
        ASSERT_TRUE(stamp[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == stamp[i])
            << line;
    // The `hr` value 0x8004020D is expected as eight lowercase hex digits, and the record ends in
    // CRLF.
    EXPECT_EQ(line.substr(stamp.size()),
              "pid=" + std::to_string(::getpid()) + " channel=5 connect hr=0x8004020d " + c.expectedTail + "\r\n");
}

// Stride and byte counts follow the layout of each format. For NV12 at 1080x1920 the stride is
// 1080 and the size is 1080*1920*3/2 = 3110400. I420 at 8x2 gives 8*2*3/2 = 24. YUY2 uses 2 bytes
// per pixel, so 16 per row and 32 in all. Both 32-bit formats use 32 per row and 64 in all. The
// unknown code 0 is expected to be sized like the 32-bit formats.
INSTANTIATE_TEST_SUITE_P(
    Formats, Record,
    testing::Values(RecordCase{"Nv12", kCodeNv12, 1080, 1920,
                               "NV12 1080x1920 interval_100ns=166666 stride=1080 bytes=3110400 pin=1"},
                    RecordCase{"I420", kCodeI420, 8, 2, "I420 8x2 interval_100ns=166666 stride=8 bytes=24 pin=1"},
                    RecordCase{"Yuy2", kCodeYuy2, 8, 2, "YUY2 8x2 interval_100ns=166666 stride=16 bytes=32 pin=1"},
                    RecordCase{"Rgb32", kCodeRgb32, 8, 2, "RGB32 8x2 interval_100ns=166666 stride=32 bytes=64 pin=1"},
                    RecordCase{"Argb32", kCodeArgb32, 8, 2,
                               "ARGB32 8x2 interval_100ns=166666 stride=32 bytes=64 pin=1"},
                    RecordCase{"Unknown", 0, 8, 2, "Unknown 8x2 interval_100ns=166666 stride=32 bytes=64 pin=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty detail, the separating space before the detail is still written, so the line ends
// in " \r\n".
TEST(Record, EmptyDetailEndsWithASpace)
{
    const std::string line = camera_log_format_record("connect", 0, kCodeNv12, 4, 4, 1, "", 4);
    EXPECT_EQ(line.substr(line.size() - 3), " \r\n");
}

// Captures the debugger channel for the life of the object.
class DebugCapture {
public:
    // Routes all debugger-channel text into `text_` for as long as the object lives. The
    // destructor installs an empty sink, so later output no longer touches the destroyed object.
    DebugCapture()
    {
        debug_output_set_sink([this](std::string_view text) { text_ += text; });
    }
    ~DebugCapture() { debug_output_set_sink({}); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFile : public testing::Test {
protected:
    // Every field except the detail is fixed, so tests can control record length and content
    // through `detail` alone.
    void write(CameraLog& log, const std::string& detail, bool flush = false)
    {
        log.write("connect", 0, kCodeNv12, 8, 8, 166666, detail, 4, flush);
    }
    CameraTestEnvironment environment_;
    DebugCapture debug_;
};

// A 2100-character detail overflows the line buffer. The whole record must vanish from both the
// queue and the debugger channel, and a short record written afterwards must still be accepted.
TEST_F(LogFile, RecordTooLongForTheLineBufferIsDroppedEntirely)
{
    CameraLog log;
    write(log, std::string(2100, 'x'));
    EXPECT_TRUE(log.queued().empty());
    EXPECT_TRUE(debug_.text().empty());
    write(log, "short");
    EXPECT_EQ(log.queued().size(), 1u);
    EXPECT_NE(debug_.text().find("short"), std::string::npos);
}

// Of 257 records only the newest 256 stay queued, so `line=0` is evicted. The trailing "\r" in the
// search keeps "line=1" from also matching line=10 through line=199.
TEST_F(LogFile, QueueKeepsTheNewest256AndAFlushWritesThem)
{
    CameraLog log;
    for (int i = 0; i < 257; ++i) write(log, "line=" + std::to_string(i));
    const auto queued = log.queued();
    ASSERT_EQ(queued.size(), 256u);
    EXPECT_NE(queued.front().find("line=1\r"), std::string::npos);
    EXPECT_TRUE(log.flushQueued());
    EXPECT_TRUE(log.queued().empty());
    const std::string file = read_file(CameraLog::filePath());
    // One newline per record shows the flush wrote all 256 queued lines and nothing else.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 256);
    EXPECT_EQ(file.find("line=0\r"), std::string::npos);
    EXPECT_NE(CameraLog::filePath().find("/CorvaneLauncher/CorvaneLauncher/logs/camera-" + std::to_string(::getpid()) +
                                         ".log"),
              std::string::npos);
}

// The existing file is pre-filled with 4,194,000 bytes, and the test then appends a 1,000-byte
// record, for 4,195,000 bytes in total. The test expects this total to empty the file before the
// write, leaving only the new record.
TEST_F(LogFile, FileNearTheLimitIsEmptiedBeforeTheAppend)
{
    CameraLog log;
    std::filesystem::create_directories(CameraLog::folder());
    {
        std::ofstream old(CameraLog::filePath(), std::ios::binary);
        old << std::string(4'194'000, 'q');
    }
    // One record of exactly 1,000 bytes.
    const size_t shell = camera_log_format_record("connect", 0, kCodeNv12, 8, 8, 166666, "", 4).size();
    write(log, std::string(1000 - shell, 'n'), true);
    const std::string file = read_file(CameraLog::filePath());
    EXPECT_EQ(file.size(), 1000u);
    EXPECT_EQ(file.find("qqqq"), std::string::npos);

    // The second append must keep the first 1,000 bytes unchanged. This shows the file is emptied
    // only when an append would cross the limit.
    write(log, "appended", true);
    EXPECT_NE(read_file(CameraLog::filePath()).find("appended"), std::string::npos);
    EXPECT_EQ(read_file(CameraLog::filePath()).substr(0, 1000), file);
}

// The data home is pointed at a directory under the root that cannot be used. The flushing write
// must therefore leave the record queued, and `flushQueued` must report failure.
TEST_F(LogFile, WithoutAUsableDataHomeTheLinesStayQueued)
{
    CameraLog log;
    ::setenv("XDG_DATA_HOME", ("/" + std::string(170, 'd')).c_str(), 1);
    write(log, "kept", true);
    EXPECT_EQ(log.queued().size(), 1u);
    EXPECT_FALSE(log.flushQueued());
}

// `add` takes nanoseconds: 10 ms and 20 ms give an average of 15 and a peak of 20, each printed
// with three decimals. With no samples, the text is "na".
TEST(TimingStatText, AverageAndPeakInMilliseconds)
{
    TimingStat stat;
    EXPECT_EQ(stat.text(), "na");
    stat.add(10'000'000);
    stat.add(20'000'000);
    EXPECT_EQ(stat.text(), "15.000/20.000");
}

// A sample with content, `ageMs` old at delivery.
SampleTiming sample(bool fresh, int64_t deliverNs, int64_t ageMs)
{
    SampleTiming t{};
    t.content = true;
    t.fresh = fresh;
    t.deliverNs = deliverNs;
    t.returnedNs = deliverNs + 1'000'000;
    t.read.readyNs = deliverNs - ageMs * 1'000'000;
    t.read.pickedNs = t.read.readyNs;
    return t;
}

// Returns the first line whose event name is bounded by spaces, or an empty string when no such
// line exists.
std::string record_of(const std::deque<std::string>& lines, const std::string& event)
{
    for (const std::string& line : lines)
        if (line.find(" " + event + " ") != std::string::npos) return line;
    return {};
}

TEST(Statistics, AllBlackWindowReportsNoContent)
{
    CameraTestEnvironment environment;
    DebugCapture quiet;
    CameraLog log;
    DeliveryStatistics s;
    s.reset();
    for (int i = 0; i < 3; ++i) {
        // A value-initialised sample has `content` and `fresh` false and zero timings. Each one
        // therefore counts as inactive_or_mismatch, and every timing statistic reads "na".
        SampleTiming t{};
        t.deliverNs = 1'000'000'000 + i * 16'666'666;
        t.returnedNs = t.deliverNs + 100;
        s.record(t);
    }
    s.report(log, reinterpret_cast<void*>(0x10), 0, kCodeNv12, 8, 8, 166666, 4);
    const auto lines = log.queued();
    const std::string delivery = record_of(lines, "camera-delivery-v1");
    EXPECT_NE(delivery.find("samples=3 fresh=0 repeat=0 inactive_or_mismatch=3"), std::string::npos) << delivery;
    EXPECT_NE(delivery.find("read_lock_ms=na read_copy_ms=na convert_ms=na"), std::string::npos) << delivery;
    const std::string content = record_of(lines, "camera-content-v2");
    EXPECT_NE(content.find("content_timed=0 "), std::string::npos) << content;
    EXPECT_NE(
        content.find("fresh_ready_deliver_ms=na repeat_ready_deliver_ms=na all_ready_deliver_ms=na fresh_gap_ms=na"),
        std::string::npos)
        << content;
    // Without content samples, no slowest-frame record is produced.
    EXPECT_EQ(record_of(lines, "camera-slowest-frame-v2"), "");
    EXPECT_EQ(s.samples(), 0u) << "the report opens a new window";
}

TEST(Statistics, AgesStreaksAndTheSlowestSamples)
{
    CameraTestEnvironment environment;
    DebugCapture quiet;
    CameraLog log;
    DeliveryStatistics s;
    s.reset();
    int64_t now = 10'000'000'000;
    s.record(sample(true, now, 120));  // counts in all three fresh age counters
    // Seven repeats 20 ms old exceed none of the 33/66/100 ms thresholds. With the fresh sample
    // this gives content_timed=8 and a repeat streak of 7.
    for (int i = 0; i < 7; ++i) s.record(sample(false, now += 16'666'666, 20));
    EXPECT_EQ(s.maxRepeatStreak(), 7u);
    s.report(log, reinterpret_cast<void*>(0x10), 0, kCodeNv12, 8, 8, 166666, 4);
    auto lines = log.queued();
    const std::string content = record_of(lines, "camera-content-v2");
    EXPECT_NE(content.find("content_timed=8 fresh_age_gt_33_66_100ms=1/1/1 repeat_age_gt_33_66_100ms=0/0/0 "
                           "max_repeat_streak=7"),
              std::string::npos)
        << content;
    int slowest = 0;
    // The report is expected to emit two slowest-frame records.
    for (const std::string& line : lines) slowest += line.find(" camera-slowest-frame-v2 ") != std::string::npos;
    EXPECT_EQ(slowest, 2);
    const std::string upstream = record_of(lines, "camera-upstream-v1");
    const std::vector<std::string> keys = {
        "ready_pick_ms=",   "prepare_ms=",       "publish_lock_ms=", "publish_copy_ms=",
        "publish_read_ms=", "ready_deliver_ms=", "ready_return_ms=", "input_deliver_ms="};
    // `at` advances past each match, so the keys must appear in exactly this order after
    // "avg/peak_ms".
    size_t at = upstream.find("avg/peak_ms");
    for (const std::string& key : keys) {
        const size_t next = upstream.find(" " + key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }

    // The streak goes on across the report.
    s.record(sample(false, now += 16'666'666, 20));
    EXPECT_GE(s.maxRepeatStreak(), 7u);
    EXPECT_EQ(s.maxRepeatStreak(), 8u);
}

}  // namespace
