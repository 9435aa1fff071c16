// The AirPlay host: what each library slot does, the five-second diagnostics with a clock
// the test moves, the start failures, and a sender mirroring H.264 and H.265 through the
// real library into a channel (in a network namespace of the test's own, where the mDNS
// port is free and nothing leaves the machine).

#include "sources/airplay_receiver.h"
#include "sources/channel_sources.h"
#include "sources/stream_engine.h"
#include "sources/stream_traffic.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/loopback_udp.h"
#include "tests/airplay/mdns_records.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/stream_setup.h"
#include "tests/airplay/test_client.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/namespace_suite.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/test_streams.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <set>
#include <cstring>
#include <netinet/in.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "tests/support/case_name.h"

namespace {

// Tests the AirPlay receiver host in two layers. The unit cases build an AirPlayReceiver through
// Host, whose callbacks append to lists and whose monotonic and wall clocks read fields the test
// sets, then call the library callback table directly to check each slot, the five-second
// diagnostic window and the start failures. The end-to-end cases re-run themselves inside a
// private loopback network namespace and start a StreamEngine channel. They read its TCP port from
// a diagnostic, then drive a test client through pairing, FairPlay, timing and mirror setup,
// checking pictures by PSNR and the mDNS listing by record TTL. kMs is nanoseconds per
// millisecond, the unit both clocks use.
constexpr int64_t kMs = 1'000'000;

// Everything the host tells the engine, in order.
struct Host {
    // Each callback string is kept in arrival order, so a test can compare a whole list or just
    // its last entry.
    QStringList statuses, pins, diagnostics;
    int disconnects = 0;
    int pictures = 0;
    StreamTraffic traffic;
    // Read by the receiver's monotonic clock on every call; the window cases set it before each
    // unit, so the clock stands still inside a call and decode-callback times come out as 0.0 ms.
    int64_t nowNs = 1'000 * kMs;
    // The local wall clock in milliseconds; the synchronised window case measures the sender's
    // offset against it.
    int64_t wallMs = 1'700'000'000'000;
    // A CPU-only decoder that counts every picture it emits; the reset cases read that count to
    // see whether a reference frame survived.
    VideoDecoder decoder{[this](const VideoFrame&, int) { ++pictures; }, VideoAcceleration::CpuOnly};

    // The receiver gets references to this Host's decoder and traffic, so the Host must outlive
    // it; with no FairPlay module, which the unit cases never need.
    std::unique_ptr<AirPlayReceiver> make(const fairplay_module_t* fairplay = nullptr)
    {
        AirPlayReceiver::Options options;
        options.fairplay = fairplay;
        options.monotonicNs = [this] { return nowNs; };
        options.wallMs = [this] { return wallMs; };
        return std::make_unique<AirPlayReceiver>(
            decoder, [this](const QString& s) { statuses << s; }, [this](const QString& s) { pins << s; },
            [this] { ++disconnects; }, [this](const QString& s) { diagnostics << s; }, traffic, options);
    }
};

// Members initialise in order: the receiver is made from the Host declared before it, and the
// table is copied from that receiver, so reordering these lines would read uninitialised members.
class AirPlayHost : public ::testing::Test {
protected:
    fixtures::ScopedMachine machine{platform::gpu::defaultMachine()};
    Host host;
    std::unique_ptr<AirPlayReceiver> receiver = host.make();
    raop_host_callbacks_t table = receiver->callbacks();
};

TEST_F(AirPlayHost, TableFillsExactlyTheSlotsTheLibraryCallsOrTheHostServes)
{
    // The table is read as 37 pointers: slot 0 is the context handed back to every callback (the
    // receiver), slots 1 to 36 are functions; the static_assert stops compilation if the struct
    // ever holds another count.
    void* entries[37];
    static_assert(sizeof entries == sizeof(raop_host_callbacks_t));
    std::memcpy(entries, &table, sizeof entries);
    EXPECT_EQ(entries[0], receiver.get());
    // Slots the library calls without a check must never be null; the others are filled
    // only where the host has something to do.
    const std::set<int> filled = {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13, 14, 17,
                                  21, 22, 23, 25, 28, 29, 30, 31, 32, 33, 35, 36};
    // The check runs both ways: an empty slot in the set or a filled slot outside it fails, and
    // the slot number is printed.
    for (int slot = 1; slot <= 36; ++slot) EXPECT_EQ(entries[slot] != nullptr, filled.count(slot) == 1) << slot;

    // The fixed answers the host gives without a running stream: the volume and resume values
    // below, admission of every client, and every client known, even with null arguments.
    EXPECT_EQ(table.volume_query(&*receiver), -144.0);
    EXPECT_EQ(table.hls_resume_position(&*receiver), 0.0);
    bool admit = false;
    table.admit_client(&*receiver, nullptr, nullptr, nullptr, &admit);
    EXPECT_TRUE(admit);
    EXPECT_TRUE(table.client_known(&*receiver, nullptr));
    playback_info_s info;
    // The 0xAB pattern would survive in any byte the callback left alone; the first 72 bytes must
    // all come back zero.
    std::memset(&info, 0xAB, sizeof info);
    table.hls_playback_info(&*receiver, &info, nullptr, nullptr);
    const std::vector<char> zeros(72, 0);
    EXPECT_EQ(std::memcmp(&info, zeros.data(), 72), 0);
    EXPECT_FALSE(receiver->finished()) << "never started";
}

TEST_F(AirPlayHost, ResetsOfTheStreamEmptyTheChannelAndTheDecoder)
{
    // Each case fires one library event; resets says whether it should drop the stream (one
    // disconnect, decoder emptied) or leave it running.
    struct Case {
        const char* label;
        std::function<void()> fire;
        bool resets;
    } cases[] = {
        {"connection reset", [&] { table.connection_reset(&*receiver, 1); }, true},
        {"video reset", [&] { table.video_reset(&*receiver, RESET_TYPE_RTP_SHUTDOWN); }, true},
        {"mirror ended", [&] { table.mirror_running(&*receiver, false); }, true},
        {"mirror started", [&] { table.mirror_running(&*receiver, true); }, false},
        {"pause", [&] { table.mirror_paused(&*receiver); }, false},
    };
    // Default options: unit 0 starts the picture chain and unit 1 is a P frame that needs it.
    const TestStream stream = encodeTestStream({});
    auto push = [&](int index) {
        const QByteArray& data = stream.units[size_t(index)].data;
        host.decoder.push(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), false, 0);
    };
    for (const Case& c : cases) {
        // A decoder with a picture going: after a reset the next P frame makes no picture.
        push(0);
        // The counters are snapshotted before each event, so every case is judged by its own
        // difference.
        const int disconnects = host.disconnects, pictures = host.pictures;
        c.fire();
        EXPECT_EQ(host.disconnects - disconnects, c.resets ? 1 : 0) << c.label;
        // After a reset the decoder has lost unit 0's reference, so this P frame yields no
        // picture; otherwise it yields exactly one.
        push(1);
        EXPECT_EQ(host.pictures - pictures, c.resets ? 0 : 1) << c.label;
        // Emptied by hand after every case so the next one starts from a fresh decoder, whichever
        // way this one went.
        host.decoder.reset();
    }
}

TEST_F(AirPlayHost, CodecPinAndTrafficSlots)
{
    struct CodecCase {
        video_codec_e codec;
        unsigned short width, height;
        const char* status;
    } codecs[] = {{VIDEO_CODEC_H265, 1920, 1080, "无线原始码流：HEVC · 1920 × 1080"},
                  {VIDEO_CODEC_H264, 1170, 2532, "无线原始码流：H.264 · 1170 × 2532"},
                  {VIDEO_CODEC_UNKNOWN, 0, 65535, "无线原始码流：H.264 · 0 × 65535"}};
    // The status names the codec and size. An unknown codec is reported as H.264, and the width
    // and height pass through unchanged, down to 0 and up to 65535.
    for (const CodecCase& c : codecs) {
        EXPECT_EQ(table.codec_report(&*receiver, c.codec, c.width, c.height, 1, 2, 3, 4), 0);
        EXPECT_EQ(host.statuses.last(), QString::fromUtf8(c.status));
    }
    host.statuses.clear();
    // A non-empty PIN goes to the PIN callback alone; the empty one that follows clears it and
    // also posts the pairing-ended status.
    char pin[] = "0427";
    table.pin_display(&*receiver, pin);
    EXPECT_EQ(host.pins, QStringList{QStringLiteral("0427")});
    EXPECT_TRUE(host.statuses.isEmpty());
    char empty[] = "";
    table.pin_display(&*receiver, empty);
    EXPECT_EQ(host.pins.last(), QString());
    EXPECT_EQ(host.statuses, QStringList{QStringLiteral("无线配对已结束 · 等待手机连接")});

    // Two counts of 4'000'000'000 sum to 8'000'000'000, above the 4'294'967'295 a 32-bit total
    // could hold.
    table.bytes_received(&*receiver, 4000000000u);
    table.bytes_received(&*receiver, 4000000000u);
    EXPECT_EQ(host.traffic.receivedBytes.load(), 8000000000ull) << "64-bit totals";
    // Connection changes without an advertisement are harmless.
    table.connection_state(&*receiver, true);
    table.connection_state(&*receiver, false);
}

TEST_F(AirPlayHost, UnitsWithoutBytesAreCountedAsNothingAndNeverPushed)
{
    // The first unit has a negative length and adds nothing. The second has null data but still
    // adds its 100 to videoBytes. Neither may reach the decoder, and an empty status list stands
    // for that.
    video_decode_struct unit{};
    unsigned char byte = 0;
    unit.data = &byte;
    unit.data_len = -1;
    table.video_output(&*receiver, nullptr, &unit);
    unit.data = nullptr;
    unit.data_len = 100;
    table.video_output(&*receiver, nullptr, &unit);
    EXPECT_EQ(host.traffic.videoBytes.load(), 100u) << "the count follows the length the library gave";
    EXPECT_TRUE(host.statuses.isEmpty()) << "nothing reached the decoder";
}

// One video_output call of a window case: atMs sets the host's clock, and the nanosecond fields
// are copied into the decode struct as they stand.
struct Unit {
    int64_t atMs;         // the host's monotonic time when it arrives
    uint64_t startNs;     // first byte of the packet
    uint64_t completeNs;  // packet complete
    uint64_t handoverNs;  // decryption and framing done
    // Bytes waiting on the socket; the report shows the window's peak in KiB, so 2048 prints as
    // 2.0 and 1536 as 1.5.
    uint32_t backlog;
    uint64_t localNs;  // sender time on the local wall clock; 0 unsynchronised
};

// One sequence of units and the complete list of diagnostic lines expected once they have all been
// delivered, two lines per window that closed.
struct WindowCase {
    const char* label;
    std::vector<Unit> units;
    std::vector<const char*> diagnostics;  // what the last unit's window reports
};

// Lets gtest print a parameter by its label instead of dumping its bytes.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.label;
}

class AirPlayWindow : public AirPlayHost, public ::testing::WithParamInterface<WindowCase> {};

// The units go in one by one and the diagnostics must then equal the expected list exactly: a
// missing, doubled or early report fails.
TEST_P(AirPlayWindow, ReportsOnceAfterFiveSecondsOfTraffic)
{
    // A unit the decoder holds back (no parameter sets yet): the push succeeds at once.
    unsigned char data[] = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03};
    for (const Unit& u : GetParam().units) {
        // The window is timed by the host's monotonic clock, not by the packet stamps, which are
        // set separately below.
        host.nowNs = u.atMs * kMs;
        video_decode_struct unit{};
        unit.data = data;
        unit.data_len = int(sizeof data);
        unit.packet_start_ns = u.startNs;
        unit.packet_complete_ns = u.completeNs;
        unit.handover_ns = u.handoverNs;
        unit.socket_backlog = u.backlog;
        unit.ntp_time_local = u.localNs;
        table.video_output(&*receiver, nullptr, &unit);
    }
    QStringList expected;
    for (const char* line : GetParam().diagnostics) expected << QString::fromUtf8(line);
    EXPECT_EQ(host.diagnostics, expected);
    EXPECT_TRUE(host.statuses.isEmpty()) << host.statuses.join(QLatin1Char('\n')).toStdString();
}

// A large base for the packet stamps, far from the host clock's values, so the two time sources
// cannot be confused.
constexpr uint64_t S = 1'000'000'000'000ull;  // some monotonic time of the packets

// Six units over 5000 ms give 6 / 5 = 1.2 packets/s. First byte to complete is 1, 3, 2, 2, 2, 2
// ms, averaging 12 / 6 = 2.00 with a peak of 3. Completions 1002, 999, 1000, 1000 and 1000 ms
// apart average 5001 / 5 = 1000.20, peak 1002. In the synchronised case the offset is
// 1'700'000'000'000 − 1'699'999'999'900 = 100 ms; the stamp's trailing 999'999 ns do not pull it
// to 99. Its first unit's zero stamps give no completion interval.
INSTANTIATE_TEST_SUITE_P(
    Cases, AirPlayWindow,
    ::testing::Values(
        WindowCase{"no report within the first 4999 ms",
                   {{0, S, S + 1 * kMs, S + 2 * kMs, 0, 0}, {4999, S + 1, S + 2, S + 3, 0, 0}},
                   {}},
        WindowCase{"six units over five seconds, unsynchronised",
                   {{0, S, S + 1 * kMs, S + 1 * kMs + 500'000, 0, 0},
                    {1000, S + 1000 * kMs, S + 1003 * kMs, S + 1003 * kMs + 500'000, 2048, 0},
                    {2000, S + 2000 * kMs, S + 2002 * kMs, S + 2002 * kMs + 500'000, 512, 0},
                    {3000, S + 3000 * kMs, S + 3002 * kMs, S + 3002 * kMs + 500'000, 0, 0},
                    {4000, S + 4000 * kMs, S + 4002 * kMs, S + 4002 * kMs + 500'000, 0, 0},
                    {5000, S + 5000 * kMs, S + 5002 * kMs, S + 5002 * kMs + 500'000, 0, 0}},
                   {"无线性能：1.2 包/秒 · 解码回调平均 0.0 ms / 峰值 0.0 ms · NTP 时间戳偏差 未同步（非拍屏延时）",
                    "无线分段 v1（均值/峰值 ms）：首字节→收齐 2.00/3.00 · 解密/封装 0.50/0.50 · 收齐间隔 "
                    "1000.20/1002.00 · TCP 待读峰值 2.0 KiB · NTP RTT 参考 0.00 ms（不等于视频单程耗时）"}},
        WindowCase{
            "synchronised clock shows the offset; no completion interval without a previous one",
            {{0, 0, 0, 0, 0, 0}, {5000, S, S + 4 * kMs, S + 4 * kMs, 1536, 1'699'999'999'900ull * 1'000'000 + 999'999}},
            {"无线性能：0.4 包/秒 · 解码回调平均 0.0 ms / 峰值 0.0 ms · NTP 时间戳偏差 100 ms（非拍屏延时）",
             "无线分段 v1（均值/峰值 ms）：首字节→收齐 2.00/4.00 · 解密/封装 0.00/0.00 · 收齐间隔 无样本 · TCP "
             "待读峰值 1.5 KiB · NTP RTT 参考 0.00 ms（不等于视频单程耗时）"}},
        WindowCase{"the next window starts afresh",
                   {{0, S, S, S, 0, 0},
                    {5000, S, S, S, 4096, 0},
                    {9999, S, S + 1 * kMs, S + 1 * kMs, 0, 0},
                    {10001, S, S + 3 * kMs, S + 3 * kMs, 0, 0}},
                   {"无线性能：0.4 包/秒 · 解码回调平均 0.0 ms / 峰值 0.0 ms · NTP 时间戳偏差 未同步（非拍屏延时）",
                    "无线分段 v1（均值/峰值 ms）：首字节→收齐 0.00/0.00 · 解密/封装 0.00/0.00 · 收齐间隔 0.00/0.00 · "
                    "TCP 待读峰值 4.0 KiB · NTP RTT 参考 0.00 ms（不等于视频单程耗时）",
                    "无线性能：0.4 包/秒 · 解码回调平均 0.0 ms / 峰值 0.0 ms · NTP 时间戳偏差 未同步（非拍屏延时）",
                    "无线分段 v1（均值/峰值 ms）：首字节→收齐 2.00/3.00 · 解密/封装 0.00/0.00 · 收齐间隔 "
                    "1.50/2.00 · TCP 待读峰值 0.0 KiB · NTP RTT 参考 0.00 ms（不等于视频单程耗时）"}}),
    CaseName());

// A start that must fail: the receiver name, the device identity text, and the exact error
// expected.
struct StartCase {
    const char* label;
    const char* name;
    const char* identity;
    const char* error;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.label;
}

class AirPlayStartFailure : public AirPlayHost, public ::testing::WithParamInterface<StartCase> {};

// The error must name the failing step with its code. The pairing key file already exists, so the
// key is written before discovery is set up, and no status is posted.
TEST_P(AirPlayStartFailure, NamesTheStepAndItsCode)
{
    QTemporaryDir folder;
    const StartCase& c = GetParam();
    QString error;
    const QString keyPath = AirPlayReceiver::keyPath(folder.path(), 0);
    EXPECT_FALSE(receiver->start(QString::fromUtf8(c.name), QString::fromLatin1(c.identity), keyPath, error));
    EXPECT_EQ(error, QString::fromUtf8(c.error));
    EXPECT_TRUE(QFile::exists(keyPath)) << "the pairing key was made before discovery failed";
    EXPECT_TRUE(host.statuses.isEmpty());
}

// Identities of three or seven bytes fail with code 1; the name ".local" fails with code 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, AirPlayStartFailure,
    ::testing::Values(StartCase{"identity of three bytes", "客厅", "AA:BB:CC", "无线发现初始化失败 (1)，请检查网络"},
                      StartCase{"identity of seven bytes", "客厅", "AA:BB:CC:DD:EE:FF:00",
                                "无线发现初始化失败 (1)，请检查网络"},
                      StartCase{"name .local", ".local", "AA:BB:CC:DD:EE:FF", "无线发现初始化失败 (6)，请检查网络"}),
    CaseName());

TEST(AirPlayKeyPath, ChannelZeroInTheDataFolderOthersInTheirOwn)
{
    EXPECT_EQ(AirPlayReceiver::keyPath(QStringLiteral("/d"), 0), QStringLiteral("/d/airplay.key"));
    EXPECT_EQ(AirPlayReceiver::keyPath(QStringLiteral("/d"), 1), QStringLiteral("/d/channels/1/airplay.key"));
    EXPECT_EQ(AirPlayReceiver::keyPath(QStringLiteral("/d"), 3), QStringLiteral("/d/channels/3/airplay.key"));
}

// ---- End to end ----

// A timing peer that answers the receiver's requests while it lives.
class TimingPeer {
public:
    // The thread polls in 20 ms slices so that stop_ is seen soon after the destructor sets it.
    TimingPeer()
    {
        fd_ = loopback_udp_open(&port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1) continue;
                unsigned char request[64];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got =
                    recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
                // Only 32-byte requests are answered; datagrams of any other size are dropped.
                if (got != 32) continue;
                const std::string reply = timing_reply(request, 0);
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
    }
    // The thread is stopped and joined before the socket closes, so the loop never polls a
    // descriptor that has been closed.
    ~TimingPeer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits for a response on the mDNS group with a PTR record of the AirPlay service with
// that TTL (goodbye 0, announcement 4500), skipping others; false when none came within
// the bound.
bool await_airplay_ttl(MdnsQuerier& group, uint32_t ttl, int waitMs = 10000)
{
    // Responses are read in 100 ms slices until the bound runs out; 12 is the DNS PTR record type.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < waitMs) {
        const MdnsResponse response = group.next(100);
        if (const MdnsRecord* record = response.find("_airplay._tcp.local", 12); record && record->ttl == ttl)
            return true;
    }
    return false;
}

// Splits an Annex-B access unit into its NAL units.
std::vector<Bytes> nal_units(const QByteArray& unit)
{
    // The scan runs over a std::string copy. Each NAL runs from just after its start code to the
    // next start code, and the last one runs to the end. A unit with no start code gives an empty
    // list.
    std::vector<Bytes> out;
    const std::string bytes(unit.constData(), size_t(unit.size()));
    size_t at = 0;
    // Finds the next 00 00 01 at or after from. A zero just before it, but still inside the
    // searched range, makes it a four-byte code starting one byte earlier. For 00 00 00 01 AA 00
    // 00 01 BB this gives a four-byte code at 0, the NAL AA, a three-byte code at 5, then BB.
    auto next_start = [&](size_t from, size_t& codeLength) {
        for (size_t i = from; i + 3 <= bytes.size(); ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
                codeLength = 3;
                if (i > from && bytes[i - 1] == 0) return codeLength = 4, i - 1;
                return i;
            }
        }
        return std::string::npos;
    };
    size_t code = 0;
    at = next_start(0, code);
    while (at != std::string::npos) {
        const size_t begin = at + code;
        size_t nextCode = 0;
        const size_t end = next_start(begin, nextCode);
        out.push_back(bytes.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        at = end;
        code = nextCode;
    }
    return out;
}

// The CPU image when the frame has one, otherwise one read back from the GPU frame, otherwise a
// null image; the read-back error text is discarded.
QImage picture_of(const VideoFrame& frame)
{
    if (!frame.image.isNull()) return frame.image;
    QString error;
    return frame.gpuFrame ? frame.gpuFrame->readImage(error) : QImage();
}

TEST(AirPlayOverLoopback, RunsInItsOwnNetworkNamespace)
{
    // Re-runs the named suite inside a fresh loopback-only namespace; when that namespace cannot
    // be made, the test is skipped instead of failed.
    const auto outcome = namespace_suite::run(namespace_suite::loopbackNetwork(), {"AirPlayEndToEndInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

class AirPlayEndToEndInNamespace : public ::testing::Test {
protected:
    // Starts channel 1 in AirPlay mode with the test FairPlay module. Engine signals are connected
    // through context, so they are cut when the fixture dies. Setup waits until a diagnostic
    // carries the TCP port the test client needs.
    void SetUp() override
    {
        if (!namespace_suite::entered(namespace_suite::loopbackNetwork().name))
            GTEST_SKIP() << "runs only in the namespace that AirPlayOverLoopback.RunsInItsOwnNetworkNamespace makes";
        testGuiApplication();
        AirPlayReceiver::Options options;
        options.fairplay = fairplay_test_module();
        engine = std::make_unique<StreamEngine>(nullptr, 1, channel_sources(options));
        QObject::connect(engine.get(), &StreamEngine::statusChanged, &context,
                         [this](const QString& s) { statuses << s; });
        QObject::connect(engine.get(), &StreamEngine::diagnostic, &context,
                         [this](const QString& s) { diagnostics << s; });
        QObject::connect(engine.get(), &StreamEngine::ended, &context, [this] { ended = true; });
        // The channel's key lives in channels/1 under the temporary folder, and that folder must
        // exist before the engine starts.
        keyPath = AirPlayReceiver::keyPath(folder.path(), 1);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(keyPath).path()));
        ASSERT_TRUE(engine->start(StreamEngine::AirPlay, QStringLiteral("Corvane 客厅"),
                                  QStringLiteral("0A:1B:2C:3D:4E:5F"), keyPath, PhoneDevice(),
                                  VideoAcceleration::CpuOnly, {}, LocalCameraConfig()));
        const QRegularExpression portText(QStringLiteral("TCP 端口=(\\d+)"));
        ASSERT_TRUE(pumpUntil([&] {
            for (const QString& d : diagnostics)
                if (auto match = portText.match(d); match.hasMatch()) port = (unsigned short)match.captured(1).toUInt();
            return port != 0;
        })) << statuses.join(QLatin1Char('\n')).toStdString();
    }
    void TearDown() override
    {
        // A test may already have stopped and destroyed the engine; then there is nothing left to
        // stop.
        if (!engine) return;
        engine->stop();
        EXPECT_TRUE(pumpUntil([&] { return ended; }));
    }

    // Pairs, runs FairPlay, sets up timing and a mirror stream; returns the mirror port.
    unsigned short openMirror(TestClient& client, const TimingPeer& timing)
    {
        if (!client.connect(port)) return 0;
        if (client.pair_setup()->status != 200 || client.pair_verify_step1()->status != 200 ||
            client.pair_verify_step2()->status != 200)
            return 0;
        if (client.fp_setup({0x46, 0x50, 0x4c, 0x59, 3, 1, 1, 0, 0, 0, 0, 4, 2, 0, 0, 0})->status != 200) return 0;
        if (client.fp_setup(std::vector<unsigned char>(164, 7))->status != 200) return 0;
        SetupRequest first;
        first.timing_port = timing.port();
        const auto reply = setup_request_send(client, first);
        if (!reply || reply->status != 200) return 0;
        return setup_mirror_stream(client);
    }
    // Returns the status of the mirror teardown request.
    int teardown(TestClient& client) { return setup_teardown_mirror(client); }
    // Sends the stream and checks every picture that reaches the channel.
    void mirror(MirrorSender& sender, const TestStream& stream, bool hevc)
    {
        std::vector<Bytes> first = nal_units(stream.units[0].data);
        Bytes vps, sps, pps;
        std::vector<Bytes> rest;
        for (const Bytes& nal : first) {
            // The NAL type is bits 1 to 6 of the first byte for H.265 and bits 0 to 4 for H.264.
            // The values 32, 33 and 34 are H.265 VPS, SPS and PPS; 7 and 8 are H.264 SPS and PPS,
            // and -1 never matches, so H.264 has no VPS.
            const int type = hevc ? (uint8_t(nal[0]) >> 1) & 0x3F : uint8_t(nal[0]) & 0x1F;
            if (type == (hevc ? 32 : -1))
                vps = nal;
            else if (type == (hevc ? 33 : 7))
                sps = nal;
            else if (type == (hevc ? 34 : 8))
                pps = nal;
            else
                rest.push_back(nal);
        }
        ASSERT_FALSE(sps.empty());
        ASSERT_FALSE(pps.empty());
        ASSERT_TRUE(sender.send_codec(hevc ? mirror_hvc1_payload(vps, sps, pps) : mirror_avcc_payload(sps, pps),
                                      kTestMirrorFirstStamp));
        uint64_t sequence = 0;
        // The current sequence is read first, so each wait looks for a picture newer than any that
        // came before.
        engine->latestVideoFrame(&sequence);
        for (size_t i = 0; i < stream.units.size(); ++i) {
            // Each unit's stamp is 1 << 28 after the one before it.
            const uint64_t stamp = kTestMirrorFirstStamp + (uint64_t(i) << 28);
            ASSERT_TRUE(
                sender.send_video(mirror_length_prefixed(i == 0 ? rest : nal_units(stream.units[i].data)), stamp));
            uint64_t now = sequence;
            VideoFrame latest;
            ASSERT_TRUE(pumpUntil([&] {
                latest = engine->latestVideoFrame(&now);
                return now > sequence;
            })) << "picture "
                << i << "\n"
                << statuses.join(QLatin1Char('\n')).toStdString();
            sequence = now;
            EXPECT_GT(psnr(picture_of(latest), stream.sources[i]), 30.0) << "picture " << i;
        }
    }

    // Members are destroyed in reverse order, so the engine goes first, while the folder holding
    // its key still exists.
    fixtures::ScopedMachine machine{platform::gpu::defaultMachine()};
    QTemporaryDir folder;
    QString keyPath;
    QObject context;
    QStringList statuses, diagnostics;
    bool ended = false;
    unsigned short port = 0;
    std::unique_ptr<StreamEngine> engine;
};

// Each codec runs a full cycle. Connecting withdraws the listing (a TTL 0 goodbye), a second
// sender gets 409, and the stream is mirrored. Teardown relists the receiver at TTL 4500, posts
// the disconnected status and clears the picture. Statuses are cleared so the next round sees only
// its own.
TEST_F(AirPlayEndToEndInNamespace, MirrorsH264AndH265IntoTheChannelAndHidesWhileOccupied)
{
    EXPECT_TRUE(QFile::exists(keyPath)) << "the identity key lies in the channel's folder";
    MdnsQuerier group;
    const QString ready = QStringLiteral("无线接收已就绪 · 在 iPhone 屏幕镜像中选择「Corvane 客厅」");
    EXPECT_TRUE(statuses.contains(ready));

    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "H.265" : "H.264");
        TestStreamOptions options;
        options.hevc = hevc;
        options.width = 128;
        options.height = 96;
        options.frames = 6;
        const TestStream stream = encodeTestStream(options);

        TimingPeer timing;
        TestClient client;
        const unsigned short dataPort = openMirror(client, timing);
        ASSERT_NE(dataPort, 0);
        EXPECT_TRUE(await_airplay_ttl(group, 0)) << "a connected phone hides the receiver (goodbye)";

        // A second sender is refused while the first is connected.
        TestClient second;
        ASSERT_TRUE(second.connect(port));
        auto refused = second.request("OPTIONS", "*");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409);
        second.close();

        // The stream key is derived from the pairing's shared secret, so this sender works only
        // with the session that openMirror built.
        MirrorSender sender(reinterpret_cast<const unsigned char*>(setup_stream_key(client.shared_secret()).data()),
                            kTestMirrorConnectionId);
        ASSERT_TRUE(sender.connect(dataPort));
        mirror(sender, stream, hevc);
        // The expected 1920 × 1080 differs from the 128 × 96 encoded pictures, so the reported
        // size does not come from the decoded stream.
        EXPECT_TRUE(statuses.contains(hevc ? QStringLiteral("无线原始码流：HEVC · 1920 × 1080")
                                           : QStringLiteral("无线原始码流：H.264 · 1920 × 1080")));

        EXPECT_EQ(teardown(client), 200);
        client.close();
        EXPECT_TRUE(await_airplay_ttl(group, 4500)) << "the receiver is listed again after the phone left";
        EXPECT_TRUE(pumpUntil([&] { return statuses.contains(QStringLiteral("手机画面已断开 · 等待重新连接")); }));
        EXPECT_FALSE(engine->frameInfo().hasPicture) << "the picture is gone";
        statuses.clear();
    }
    // Received bytes include the control exchanges as well as the video, so they must exceed the
    // video count.
    EXPECT_GT(engine->traffic().videoBytes.load(), 0u);
    EXPECT_GT(engine->traffic().receivedBytes.load(), engine->traffic().videoBytes.load());
    EXPECT_FALSE(ended);
}

// Stopping the engine mid-mirror must end the run, send a goodbye and close the phone's
// connection. The engine is then destroyed here, so TearDown returns at once.
TEST_F(AirPlayEndToEndInNamespace, StoppingTheChannelWhileMirroringEndsTheRunAndWithdrawsTheService)
{
    MdnsQuerier group;
    TimingPeer timing;
    TestClient client;
    ASSERT_NE(openMirror(client, timing), 0);
    ASSERT_TRUE(await_airplay_ttl(group, 0));
    engine->stop();
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(await_airplay_ttl(group, 0)) << "the withdrawal says goodbye";
    EXPECT_TRUE(client.wait_closed()) << "the phone's connection was closed";
    engine.reset();
}

// Two rounds: a sender that gives up with the PIN still shown, and one that pairs using the shown
// PIN. In both the PIN must be cleared and the pairing-over status posted.
TEST_F(AirPlayEndToEndInNamespace, PairingPinReachesTheChannelAndClearsWhenPairingEnds)
{
    QStringList pins;
    QObject pinContext;  // after `pins`, so the connection goes first: the tear-down clears the PIN again
    QObject::connect(engine.get(), &StreamEngine::pinChanged, &pinContext, [&](const QString& pin) { pins << pin; });
    const QString pairingOver = QStringLiteral("无线配对已结束 · 等待手机连接");
    const QString disconnected = QStringLiteral("手机画面已断开 · 等待重新连接");
    const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    for (bool pairs : {false, true}) {
        SCOPED_TRACE(pairs ? "paired with the shown PIN" : "sender gave up");
        pins.clear();
        statuses.clear();
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        auto started = client.pin_start();
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 200);
        ASSERT_TRUE(pumpUntil([&] { return !pins.isEmpty(); }));
        // The round takes the first PIN it sees; the previous round's final clearing has already
        // arrived before pins was emptied.
        const QString pin = pins.first();
        EXPECT_TRUE(fourDigits.match(pin).hasMatch()) << pin.toStdString();
        EXPECT_FALSE(statuses.contains(pairingOver));
        if (pairs) {
            // The text the channel shows is the password the receiver checks.
            SrpClient srp("AA:BB:CC:DD:EE:FF", pin.toStdString());
            auto one = client.pin_step(pin_step1_body("AA:BB:CC:DD:EE:FF"));
            ASSERT_TRUE(one);
            ASSERT_EQ(one->status, 200);
            auto items = plist_data_items(one->body);
            // The salt and server public key from step one feed the client's SRP computation with
            // the PIN as password.
            ASSERT_TRUE(srp.compute(items["salt"], items["pk"]));
            auto two = client.pin_step(pin_step2_body(srp.A(), srp.proof()));
            ASSERT_TRUE(two);
            ASSERT_EQ(two->status, 200) << "the PIN shown in the channel is the one that pairs";
            SrpBytes epk, tag;
            // The client's Ed25519 public key is sealed under the SRP session key for the third
            // step, which outputs the epk and the tag.
            SrpClient::seal(srp.session_key(), client.ed25519_public(), 1, epk, tag);
            auto three = client.pin_step(pin_step3_body(epk, tag));
            ASSERT_TRUE(three);
            ASSERT_EQ(three->status, 200);
            // Cleared by the finished pairing, while the sender is still connected.
            ASSERT_TRUE(pumpUntil([&] { return pins.size() >= 2; }));
        } else {
            client.close();  // the pairing connection closes with the PIN still shown
            ASSERT_TRUE(pumpUntil([&] { return pins.size() >= 2; }));
        }
        // The entry after the PIN must be the empty string that clears it, on either path.
        EXPECT_EQ(pins.at(1), QString()) << "the PIN is cleared";
        EXPECT_TRUE(pumpUntil([&] { return statuses.contains(pairingOver); }))
            << statuses.join(QLatin1Char('\n')).toStdString();
        client.close();
        // The closed connection's reset clears the PIN once more, after "pairing over": the
        // next round takes the first PIN it sees for its own, so that clearing must be in.
        ASSERT_TRUE(pumpUntil([&] { return statuses.contains(disconnected); }))
            << statuses.join(QLatin1Char('\n')).toStdString();
    }
    // Neither round may end the channel itself.
    EXPECT_FALSE(ended);
}

}  // namespace
