// The Android receiver on its real UDP port, with phones written here from the wire's
// description. Everything runs in a network namespace of the test's own: the fixed ports
// are free there and nothing leaves the machine. Loopback delivery is synchronous, so a
// datagram sent before a poll is read by it, and an answer is waiting once poll returns.

#include "sources/android_receiver.h"
#include "sources/stream_engine.h"
#include "sources/stream_traffic.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/namespace_suite.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/test_streams.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include "tests/support/case_name.h"

namespace {

// Tests the Android receiver on its fixed UDP port inside a private loopback network namespace.
// Phone objects are UDP sockets that build AndroidWire packets, send them to the receiver and
// collect its answers. The fixture's clock is an atomic the test moves, and the receiver is polled
// right after each send, so discovery and connect limits, keep-alive expiry, Bye handling,
// fragment reassembly, key-frame requests and hostile or mutated datagrams can be checked step by
// step. The engine case runs a StreamEngine in Android mode and reads answers from its thread with
// await. kStartNs is where the fixture's clock begins.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStartNs = 10'000 * kMs;

// The CPU image when present, otherwise the GPU frame read back, otherwise a null image.
QImage picture_of(const VideoFrame& frame)
{
    if (!frame.image.isNull()) return frame.image;
    QString error;
    return frame.gpuFrame ? frame.gpuFrame->readImage(error) : QImage();
}

// Sixteen bytes counting up from seed, so phones built with different seeds carry different
// session ids.
QByteArray session_id(char seed)
{
    QByteArray id;
    for (int i = 0; i < 16; ++i) id.append(char(seed + i));
    return id;
}

// A phone: a UDP socket on loopback that talks to the receiver's port.
class Phone {
public:
    explicit Phone(uint16_t receiverPort, char seed = 'a') : session(session_id(seed)), receiverPort_(receiverPort)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        const int bytes = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    ~Phone() { close(fd_); }

    void send(const QByteArray& datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(receiverPort_);
        sendto(fd_, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // A header with this phone's session id and the fragment fields all zero, followed by the
    // payload.
    QByteArray packet(AndroidWire::Type type, const QByteArray& payload = {}) const
    {
        return AndroidWire::packet(type, session, 0, 0, 0, 0, 0, payload);
    }
    void sendConnect() const { send(packet(AndroidWire::Connect)); }
    // The fragments of one access unit, in order.
    std::vector<QByteArray> fragments(uint32_t id, const QByteArray& unit, uint32_t timestampUs) const
    {
        std::vector<QByteArray> out;
        const uint32_t size = uint32_t(unit.size());
        const uint16_t count = uint16_t((size + 1159) / 1160);
        for (uint16_t i = 0; i < count; ++i)
            out.push_back(AndroidWire::packet(AndroidWire::VideoFragment, session, id, size, i, count, timestampUs,
                                              unit.mid(qsizetype(i) * 1160, 1160)));
        return out;
    }
    // Every datagram that has arrived, without waiting.
    std::vector<QByteArray> replies() const
    {
        std::vector<QByteArray> out;
        char buffer[2048];
        for (;;) {
            const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0) break;
            out.emplace_back(buffer, qsizetype(got));
        }
        return out;
    }
    // The next datagram, waiting for it at most `ms` (for a receiver on another thread).
    QByteArray await(int ms = 10000) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        char buffer[2048];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        return got < 0 ? QByteArray() : QByteArray(buffer, qsizetype(got));
    }

    uint16_t port = 0;
    QByteArray session;

private:
    int fd_ = -1;
    uint16_t receiverPort_;
};

// Parses the receiver's answers; the result of read is not checked.
AndroidWire::Header header_of(const QByteArray& datagram)
{
    AndroidWire::Header header;
    AndroidWire::Header::read(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()), header);
    return header;
}

std::vector<int> types_of(const std::vector<QByteArray>& datagrams)
{
    std::vector<int> types;
    for (const QByteArray& d : datagrams) types.push_back(header_of(d).type);
    return types;
}

QByteArray payload_of(const QByteArray& datagram)
{
    return datagram.mid(AndroidWire::kHeaderSize);
}

// Each (frames, keyInterval) stream is encoded once per process and cached; std::map never moves
// its elements, so returned references stay valid. Empty units mark an entry not yet encoded.
const TestStream& stream(int frames, int keyInterval)
{
    static std::map<std::pair<int, int>, TestStream> streams;
    auto& s = streams[{frames, keyInterval}];
    if (s.units.empty()) {
        TestStreamOptions options;
        options.width = 160;
        options.height = 96;
        options.frames = frames;
        options.keyInterval = keyInterval;
        s = encodeTestStream(options);
    }
    return s;
}

class AndroidReceiverInNamespace : public ::testing::Test {
protected:
    // Channel 1 listens on 48101, and the later cases show the same pattern (channel 2 on 48102,
    // channel 3 on 48103). The test port variable is unset whatever the environment held, and the
    // start-up statuses are cleared so tests see only their own.
    void SetUp() override
    {
        if (!namespace_suite::entered(namespace_suite::loopbackNetwork().name))
            GTEST_SKIP() << "runs only in the namespace that AndroidOverLoopback.RunsInItsOwnNetworkNamespace makes";
        unsetenv("CORVANE_ANDROID_TEST_PORT");
        decoder = std::make_unique<VideoDecoder>([this](const VideoFrame& frame, int) { frames.push_back(frame); },
                                                 VideoAcceleration::CpuOnly);
        receiver = makeReceiver();
        QString error;
        ASSERT_TRUE(receiver->start(1, QStringLiteral("客厅"), error)) << error.toStdString();
        statuses.clear();
    }
    // The clock lambda reads the fixture's atomic, so moving now moves the receiver's time.
    std::unique_ptr<AndroidReceiver> makeReceiver()
    {
        return std::make_unique<AndroidReceiver>(
            *decoder, traffic, [this](const QString& s) { statuses << s; }, [this] { ++disconnects; },
            [this] { return now.load(); });
    }
    uint16_t port() const { return receiver->port(); }
    // Connects the phone and forgets the answers.
    void connect(const Phone& phone)
    {
        phone.sendConnect();
        receiver->poll();
        ASSERT_TRUE(receiver->connected());
        phone.replies();
    }
    // One poll follows all the sends, so the unit is reassembled in a single pass. The timestamp
    // field is pts / 1000; frames come back carrying it times 1000 as timestampNs. skipFragment
    // drops one piece to simulate loss.
    void sendUnit(const Phone& phone, uint32_t id, const TestStream::Unit& unit, int skipFragment = -1)
    {
        const auto parts = phone.fragments(id, unit.data, uint32_t(unit.pts / 1000));
        for (size_t i = 0; i < parts.size(); ++i)
            if (int(i) != skipFragment) phone.send(parts[i]);
        receiver->poll();
    }

    fixtures::ScopedMachine machine{platform::gpu::defaultMachine()};
    std::atomic<int64_t> now{kStartNs};
    StreamTraffic traffic;
    std::vector<VideoFrame> frames;
    QStringList statuses;
    int disconnects = 0;
    std::unique_ptr<VideoDecoder> decoder;
    std::unique_ptr<AndroidReceiver> receiver;
};

TEST(AndroidOverLoopback, RunsInItsOwnNetworkNamespace)
{
    // One namespace run covers all three suites that need the fixed ports.
    const auto outcome =
        namespace_suite::run(namespace_suite::loopbackNetwork(),
                             {"AndroidReceiverInNamespace", "AndroidConnectInNamespace", "AndroidEngineInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

// A second receiver refuses channels 4 and -1 without touching error. Channel 1, already bound,
// fails with the strerror text for EADDRINUSE. A third receiver on channel 2 binds 48102 and posts
// its ready status exactly once.
TEST_F(AndroidReceiverInNamespace, ListensOnTheChannelPortAndReportsAPortInUse)
{
    EXPECT_EQ(port(), 48101);
    AndroidReceiver second(
        *decoder, traffic, [](const QString&) {}, [] {});
    QString error = QStringLiteral("unchanged");
    EXPECT_FALSE(second.start(4, QStringLiteral("x"), error));
    EXPECT_FALSE(second.start(-1, QStringLiteral("x"), error));
    EXPECT_EQ(error, QStringLiteral("unchanged"));
    EXPECT_FALSE(second.start(1, QStringLiteral("x"), error));
    EXPECT_EQ(error, QStringLiteral("安卓接收端口 48101 无法监听：") + QString::fromLocal8Bit(strerror(EADDRINUSE)));

    QStringList readyStatus;
    AndroidReceiver third(
        *decoder, traffic, [&](const QString& s) { readyStatus << s; }, [] {});
    ASSERT_TRUE(third.start(2, QStringLiteral("书房"), error));
    EXPECT_EQ(third.port(), 48102);
    ASSERT_EQ(readyStatus.size(), 1);
    // Only loopback is up in the namespace, so no address is listed.
    EXPECT_EQ(readyStatus[0],
              QStringLiteral("安卓摄像头接收已就绪 · 书房 · 在安卓客户端点击此接收名称连接 · 电脑地址 "));
}

// Any socket's Discover gets an Announce with a zero session id and a JSON payload whose busy flag
// follows the session. At most 16 are answered per window. The test expects a window to cover less
// than 100 ms: a Discover 1 ns short of 100 ms after the window opened gets no answer, while one
// exactly 100 ms later opens a new window and is answered.
TEST_F(AndroidReceiverInNamespace, DiscoverIsAnsweredIdleThenBusyAtMostSixteenTimesPerWindow)
{
    Phone phone(port()), other(port(), 'z');
    other.send(other.packet(AndroidWire::Discover, QByteArray("anything")));
    receiver->poll();
    auto answers = other.replies();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(header_of(answers[0]).type, AndroidWire::Announce);
    EXPECT_EQ(answers[0].mid(8, 16), QByteArray(16, '\0'));
    EXPECT_EQ(payload_of(answers[0]), QByteArray(R"({"busy":false,"channel":2,"direct":true,"name":"客厅"})"));

    connect(phone);
    now += 100 * kMs;  // a new window
    for (int i = 0; i < 17; ++i) other.send(other.packet(AndroidWire::Discover));
    receiver->poll();
    answers = other.replies();
    ASSERT_EQ(answers.size(), 16u) << "the 17th Discover within 100 ms is not answered";
    EXPECT_EQ(payload_of(answers[0]), QByteArray(R"({"busy":true,"channel":2,"direct":true,"name":"客厅"})"));

    now += 100 * kMs - 1;
    other.send(other.packet(AndroidWire::Discover));
    receiver->poll();
    EXPECT_TRUE(other.replies().empty()) << "still the same window";
    now += 1;
    other.send(other.packet(AndroidWire::Discover));
    receiver->poll();
    EXPECT_EQ(other.replies().size(), 1u);
}

// One Connect request and the answer expected to it.
struct ConnectCase {
    const char* label;
    bool sessionOpen;  // the first phone is connected before
    bool samePhone;    // the request comes from the connected phone (address and port)
    bool sameSession;  // with the open session's id
    int length;        // bytes of the request
    bool zeroSession;
    int answer;          // type of the answer
    const char* reason;  // payload of a Reject
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.label;
}

class AndroidConnectInNamespace : public AndroidReceiverInNamespace,
                                  public ::testing::WithParamInterface<ConnectCase> {};

// The payload is length − 40 bytes, so a length of 40 means a bare header. The answer always
// echoes the requested session id. A Reject carries its reason and changes no status. An Accept is
// a bare 40-byte header, and only a newly opened session posts the connected status.
TEST_P(AndroidConnectInNamespace, IsAcceptedOrRefusedWithTheReason)
{
    const ConnectCase& c = GetParam();
    Phone first(port(), 'a'), second(port(), 'q');
    if (c.sessionOpen) connect(first);
    statuses.clear();
    const Phone& from = c.samePhone ? first : second;
    QByteArray id = c.zeroSession ? QByteArray(16, '\0') : c.sameSession ? first.session : second.session;
    QByteArray request = AndroidWire::packet(AndroidWire::Connect, id, 0, 0, 0, 0, 0, QByteArray(c.length - 40, 'x'));
    from.send(request);
    receiver->poll();
    const auto answers = from.replies();
    ASSERT_EQ(answers.size(), 1u);
    const AndroidWire::Header header = header_of(answers[0]);
    EXPECT_EQ(header.type, c.answer);
    EXPECT_EQ(answers[0].mid(8, 16), id) << "the answer carries the requested session id";
    if (c.answer == AndroidWire::Reject) {
        EXPECT_EQ(QString::fromUtf8(payload_of(answers[0])), QString::fromUtf8(c.reason));
        EXPECT_TRUE(statuses.isEmpty());
    } else {
        EXPECT_EQ(answers[0].size(), 40);
        EXPECT_TRUE(receiver->connected());
        // A repeated request of the open session is answered and changes nothing else.
        EXPECT_EQ(statuses,
                  c.sessionOpen ? QStringList() : QStringList{QStringLiteral("安卓摄像头已连接 · 127.0.0.1")});
    }
    EXPECT_EQ(receiver->connected(), c.sessionOpen || c.answer == AndroidWire::Accept);
}

// While a session is open, a different phone or session is refused as busy even when its request
// has the wrong length; only the open session's own phone and id, at 40 bytes, is accepted again.
INSTANTIATE_TEST_SUITE_P(
    Cases, AndroidConnectInNamespace,
    ::testing::Values(
        ConnectCase{"idle, valid", false, false, false, 40, false, AndroidWire::Accept, nullptr},
        ConnectCase{"idle, 41 bytes", false, false, false, 41, false, AndroidWire::Reject,
                    "请更新安卓客户端后点击接收名称连接"},
        ConnectCase{"idle, zero session id", false, false, false, 40, true, AndroidWire::Reject, "连接请求无效"},
        ConnectCase{"busy, second phone", true, false, false, 40, false, AndroidWire::Reject,
                    "接收端已占用，请选择其他接收名称"},
        ConnectCase{"busy, second phone with 41 bytes", true, false, false, 41, false, AndroidWire::Reject,
                    "接收端已占用，请选择其他接收名称"},
        ConnectCase{"busy, the same phone repeats", true, true, true, 40, false, AndroidWire::Accept, nullptr},
        ConnectCase{"busy, the same phone with another session", true, true, false, 40, false, AndroidWire::Reject,
                    "接收端已占用，请选择其他接收名称"},
        ConnectCase{"busy, the same phone with 41 bytes", true, true, true, 41, false, AndroidWire::Reject,
                    "接收端已占用，请选择其他接收名称"}),
    CaseName());

// Connects of 41 bytes are rejected, but they still count toward a limit of five answers per
// window. A Connect exactly 1000 ms after the window opened is still inside it. One 1 ns later is
// accepted.
TEST_F(AndroidReceiverInNamespace, SixthConnectWithinOneSecondGetsNoAnswer)
{
    Phone phone(port());
    const QByteArray tooLong = AndroidWire::packet(AndroidWire::Connect, phone.session, 0, 0, 0, 0, 0, "x");
    for (int i = 0; i < 6; ++i) phone.send(tooLong);
    receiver->poll();
    EXPECT_EQ(phone.replies().size(), 5u);
    now += 1000 * kMs;
    phone.send(tooLong);
    receiver->poll();
    EXPECT_TRUE(phone.replies().empty()) << "exactly one second is still the same window";
    now += 1;
    phone.sendConnect();
    receiver->poll();
    EXPECT_EQ(types_of(phone.replies()), std::vector<int>{AndroidWire::Accept});
}

// Only fragments, keep-alives and Bye from the peer's own address and port refresh the session.
// Its last counted packet is at 2900 ms; 2000 + 1000 ms later, exactly 3000 ms after it, the
// session holds, and 1 ns more ends it with one disconnect and the disconnected status.
TEST_F(AndroidReceiverInNamespace, KeepAliveFromThePeerIsEchoedAndKeepsTheSessionOnlyFromThePeer)
{
    Phone phone(port());
    connect(phone);
    now += 2900 * kMs;
    phone.send(phone.packet(AndroidWire::KeepAlive));
    receiver->poll();
    auto echoes = phone.replies();
    ASSERT_EQ(types_of(echoes), std::vector<int>{AndroidWire::KeepAlive});
    EXPECT_EQ(echoes[0].mid(8, 16), phone.session);

    // Another port of the same address, with the right session id: dropped, no refresh.
    Phone impostor(port());
    impostor.session = phone.session;
    now += 2000 * kMs;
    impostor.send(impostor.packet(AndroidWire::KeepAlive));
    // Types other than fragments, keep-alives and Bye do not count either.
    phone.send(phone.packet(AndroidWire::Accept));
    phone.send(phone.packet(AndroidWire::KeyFrameRequest));
    receiver->poll();
    EXPECT_TRUE(impostor.replies().empty());
    EXPECT_TRUE(receiver->connected());

    now += 1000 * kMs;  // exactly 3 s since the peer's last counted packet
    receiver->poll();
    EXPECT_TRUE(receiver->connected());
    now += 1;
    receiver->poll();
    EXPECT_FALSE(receiver->connected());
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(statuses.last(), QStringLiteral("安卓摄像头已断开 · 等待重新连接"));
    EXPECT_TRUE(phone.replies().empty()) << "silence ends the session without a Bye";
}

// A Bye from another phone is ignored, while the peer's Bye ends the session without an answer.
// Destroying the receiver while a session is open sends that peer a Bye carrying its session id.
TEST_F(AndroidReceiverInNamespace, ByeEndsTheSessionAndDestructionSaysBye)
{
    Phone phone(port()), other(port(), 'k');
    connect(phone);
    other.send(other.packet(AndroidWire::Bye));
    receiver->poll();
    EXPECT_TRUE(receiver->connected()) << "a Bye from someone else is dropped";
    phone.send(phone.packet(AndroidWire::Bye));
    receiver->poll();
    EXPECT_FALSE(receiver->connected());
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(phone.replies().empty());

    connect(other);
    receiver.reset();
    const auto last = other.replies();
    ASSERT_EQ(types_of(last), std::vector<int>{AndroidWire::Bye});
    EXPECT_EQ(last[0].mid(8, 16), other.session);
}

// One hostile or malformed datagram, built against the connected phone.
struct Hostile {
    const char* label;
    std::function<void(const Phone& phone, uint16_t receiverPort, uint32_t nextId)> send;
};

// Copies the datagram, then overwrites one byte; the cases use offset 0 for the magic, 4 for the
// version and 5 for the type, matching their labels.
QByteArray with_byte(QByteArray datagram, int offset, char value)
{
    datagram[offset] = value;
    return datagram;
}

// A fragment with timestamp 5 and a payload of 0x01 bytes.
QByteArray fragment(const Phone& phone, uint32_t id, uint32_t size, uint16_t index, uint16_t count, int payload)
{
    return AndroidWire::packet(AndroidWire::VideoFragment, phone.session, id, size, index, count, 5,
                               QByteArray(payload, '\x01'));
}

std::vector<Hostile> hostile_datagrams()
{
    // Wraps a builder so that the datagram is sent from the connected phone itself.
    auto from_peer = [](std::function<QByteArray(const Phone&, uint32_t)> build) {
        return [build](const Phone& phone, uint16_t, uint32_t id) { phone.send(build(phone, id)); };
    };
    return {
        {"39 bytes", from_peer([](const Phone& p, uint32_t) { return p.packet(AndroidWire::KeepAlive).left(39); })},
        {"empty", from_peer([](const Phone&, uint32_t) { return QByteArray(); })},
        {"1201 bytes", from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 1161, 0, 1, 1161); })},
        {"60000 bytes", from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 59960, 0, 1, 59960); })},
        {"wrong magic",
         from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 0, 'X'); })},
        {"version 0", from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 4, 0); })},
        {"version 2", from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 4, 2); })},
        {"type 0", from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 5, 0); })},
        {"type 10", from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 5, 10); })},
        {"type 255",
         from_peer([](const Phone& p, uint32_t) { return with_byte(p.packet(AndroidWire::Bye), 5, char(255)); })},
        {"Announce from the peer", from_peer([](const Phone& p, uint32_t) { return p.packet(AndroidWire::Announce); })},
        {"Reject from the peer",
         from_peer([](const Phone& p, uint32_t) { return p.packet(AndroidWire::Reject, "nein"); })},
        {"Bye with another session id", from_peer([](const Phone&, uint32_t) {
             return AndroidWire::packet(AndroidWire::Bye, session_id('x'), 0, 0, 0, 0, 0, {});
         })},
        {"Bye from another port",
         [](const Phone& p, uint16_t port, uint32_t) {
             // The impostor socket lives only inside this call; loopback has already delivered its
             // datagram before it closes.
             Phone impostor(port);
             impostor.session = p.session;
             impostor.send(impostor.packet(AndroidWire::Bye));
         }},
        {"fragment from another port",
         [](const Phone& p, uint16_t port, uint32_t id) {
             Phone impostor(port);
             impostor.session = p.session;
             impostor.send(fragment(impostor, id, 100, 0, 1, 100));
         }},
        {"Connect of a second phone", [](const Phone&, uint16_t port, uint32_t) { Phone(port, 'm').sendConnect(); }},
        {"Connect of the open session from another port",
         [](const Phone& p, uint16_t port, uint32_t) {
             Phone impostor(port);
             impostor.session = p.session;
             impostor.sendConnect();
         }},
        {"Discover", from_peer([](const Phone& p, uint32_t) { return p.packet(AndroidWire::Discover); })},
        {"frame size 0", from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 0, 0, 0, 0); })},
        {"frame size 2 MiB + 1",
         from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2097153, 0, 1809, 1160); })},
        {"fragment count off by one",
         from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2000, 0, 3, 1160); })},
        {"index beyond the count",
         from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2000, 2, 2, 840); })},
        {"index 65535", from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2000, 65535, 2, 840); })},
        {"payload longer than announced",
         from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2000, 1, 2, 841); })},
        {"payload shorter than announced",
         from_peer([](const Phone& p, uint32_t id) { return fragment(p, id, 2000, 1, 2, 839); })},
        {"an id long gone", from_peer([](const Phone& p, uint32_t id) { return fragment(p, id - 2, 10, 0, 1, 10); })},
    };
}

// There is one key frame and every later unit is a P frame, so a dropped or corrupted unit would
// break the chain. After each hostile datagram the session must hold, and the next real unit must
// decode with its timestamp and a PSNR above 30 dB. Only the assembled real units may count as
// video bytes.
TEST_F(AndroidReceiverInNamespace, HostileDatagramsCrashNothingAndCorruptNoFrame)
{
    const std::vector<Hostile> cases = hostile_datagrams();
    const TestStream& s = stream(int(cases.size()) + 1, 1000);
    Phone phone(port());
    connect(phone);
    statuses.clear();
    sendUnit(phone, 100, s.units[0]);
    ASSERT_EQ(frames.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const uint32_t id = 101 + uint32_t(i);
        cases[i].send(phone, port(), id);
        receiver->poll();
        ASSERT_TRUE(receiver->connected());
        sendUnit(phone, id, s.units[i + 1]);
        ASSERT_EQ(frames.size(), i + 2) << "the next frame of the phone was lost";
        EXPECT_EQ(frames.back().layout.timestampNs, int64_t(uint32_t(s.units[i + 1].pts / 1000)) * 1000);
        EXPECT_GT(psnr(picture_of(frames.back()), s.sources[i + 1]), 30.0);
    }
    EXPECT_TRUE(statuses.isEmpty()) << "no decoder error, no disconnection: "
                                    << statuses.join(QLatin1Char('\n')).toStdString();
    uint64_t unitBytes = 0;
    for (size_t i = 0; i <= cases.size(); ++i) unitBytes += uint64_t(s.units[i].data.size());
    EXPECT_EQ(traffic.videoBytes.load(), unitBytes) << "only the assembled units count as video";
}

TEST_F(AndroidReceiverInNamespace, LostFragmentAsksForAKeyFrameAndThePictureReturnsAtTheNext)
{
    // Unit 1 loses a fragment, and unit 2's arrival reveals the gap. The decoder holds its
    // pictures and one KeyFrameRequest goes out; key frame 3 brings the picture back. The clock
    // stays at the time of that request until the 100 ms steps, so 200 ms later a gap asks
    // nothing, and 251 ms after it a waiting P frame asks again.
    const TestStream& s = stream(9, 3);  // key frames 0, 3 and 6
    Phone phone(port());
    connect(phone);
    sendUnit(phone, 1, s.units[0]);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(phone.replies().empty());

    sendUnit(phone, 2, s.units[1], 0);  // its only or first fragment is lost
    sendUnit(phone, 3, s.units[2]);     // completes with a gap: the decoder must wait
    EXPECT_EQ(frames.size(), 1u) << "a picture after lost data would be corrupt";
    EXPECT_EQ(types_of(phone.replies()), std::vector<int>{AndroidWire::KeyFrameRequest});

    sendUnit(phone, 4, s.units[3]);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GT(psnr(picture_of(frames.back()), s.sources[3]), 30.0);
    EXPECT_TRUE(phone.replies().empty());
    sendUnit(phone, 5, s.units[4]);
    EXPECT_EQ(frames.size(), 3u);

    // Within 250 ms of the last request a gap asks for nothing; later a picture that still
    // waits for its key frame asks again.
    now += 100 * kMs;
    sendUnit(phone, 6, s.units[5]);
    EXPECT_EQ(frames.size(), 4u);
    now += 100 * kMs;
    sendUnit(phone, 8, s.units[7]);  // 7 never sent: a gap at 200 ms after the last request
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_TRUE(phone.replies().empty()) << "at most one request per 250 ms";
    now += 51 * kMs;
    sendUnit(phone, 9, s.units[8]);  // a P frame while the decoder waits: asks again
    EXPECT_EQ(types_of(phone.replies()), std::vector<int>{AndroidWire::KeyFrameRequest});
}

// A 640 × 480 key frame spans several fragments. The rest arrive 51 ms after the first, and the
// test expects that to count as a gap: no frame, no video bytes, one KeyFrameRequest. Every
// fragment datagram still counts in full toward received bytes.
TEST_F(AndroidReceiverInNamespace, FragmentsSpreadOverMoreThan50MsAreAGapAndAskForAKeyFrame)
{
    TestStreamOptions options;
    options.width = 640;
    options.height = 480;
    options.frames = 2;
    const TestStream big = encodeTestStream(options);
    Phone phone(port());
    connect(phone);
    const auto parts = phone.fragments(1, big.units[0].data, 1);
    ASSERT_GE(parts.size(), 2u) << "the key frame fits one fragment";
    phone.send(parts[0]);
    receiver->poll();
    now += 51 * kMs;
    for (size_t i = 1; i < parts.size(); ++i) phone.send(parts[i]);
    receiver->poll();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(types_of(phone.replies()), std::vector<int>{AndroidWire::KeyFrameRequest});
    EXPECT_EQ(traffic.videoBytes.load(), 0u);
    uint64_t datagramBytes = 0;
    for (const QByteArray& d : parts) datagramBytes += uint64_t(d.size());
    EXPECT_EQ(traffic.receivedBytes.load(), datagramBytes) << "whole fragment datagrams, headers included";
}

TEST_F(AndroidReceiverInNamespace, BoundedMutationOfEveryKindOfDatagram)
{
    // A fixed-seed mutation run through the receiver's whole datagram handling, with the
    // sanitizers watching: a session, fragments of a real stream, probes and control.
    const TestStream& s = stream(4, 2);
    Phone phone(port());
    connect(phone);
    std::vector<QByteArray> seeds = {phone.packet(AndroidWire::Discover), phone.packet(AndroidWire::Connect),
                                     phone.packet(AndroidWire::KeepAlive), phone.packet(AndroidWire::Bye)};
    for (size_t i = 0; i < s.units.size(); ++i)
        for (const QByteArray& part : phone.fragments(uint32_t(i + 1), s.units[i].data, 9)) seeds.push_back(part);
    // A linear congruential generator with a fixed seed makes every run the same; >> 7 discards
    // its weakest low bits.
    uint32_t state = 4242;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 7;
    };
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    constexpr int kRounds = 20000;
    for (int round = 0; round < kRounds; ++round) {
        QByteArray datagram = seeds[next() % seeds.size()];
        for (int e = int(next() % 4); e >= 0 && !datagram.isEmpty(); --e) {
            const uint32_t where = next() % uint32_t(datagram.size());
            // The edits are: overwrite any byte, truncate, append up to 1299 bytes, overwrite one
            // of bytes 24 to 39 (the header after the session id), or set the type byte to 0
            // through 10.
            switch (next() % 5) {
                case 0:
                    datagram[qsizetype(where)] = char(next());
                    break;
                case 1:
                    datagram.truncate(qsizetype(where));
                    break;
                case 2:
                    datagram.append(QByteArray(qsizetype(next() % 1300), char(next())));
                    break;
                case 3:
                    if (datagram.size() >= 40) datagram[qsizetype(24 + next() % 16)] = char(next());
                    break;
                default:
                    if (datagram.size() >= 6) datagram[5] = char(next() % 11);
            }
        }
        // Each round moves the clock by up to 20 ms, so rate windows and the session timeout pass
        // during the run.
        now += int64_t(next() % (20 * kMs));
        // Mostly from the phone, sometimes from elsewhere on the loopback network.
        const uint16_t from = next() % 8 ? phone.port : uint16_t(9);
        receiver->receive(datagram, loopback, from, now);
        // A dropped session is reopened at once, so most rounds run against an open session;
        // draining the answers keeps the socket from filling. The run asserts nothing: reaching
        // the end is the pass.
        if (!receiver->connected()) receiver->receive(phone.packet(AndroidWire::Connect), loopback, phone.port, now);
        phone.replies();
    }
}

// ---- The engine in Android mode ----

class AndroidEngineInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!namespace_suite::entered(namespace_suite::loopbackNetwork().name))
            GTEST_SKIP() << "runs only in the namespace that AndroidOverLoopback.RunsInItsOwnNetworkNamespace makes";
        testGuiApplication();
        unsetenv("CORVANE_ANDROID_TEST_PORT");
    }
    fixtures::ScopedMachine machine{platform::gpu::defaultMachine()};
};

// Channel 3 listens on 48103 and the receiver runs on the engine's thread, so answers are read
// with await. Each unit must yield exactly one new picture carrying its stamp × 1000 ns. A second
// phone is refused as busy, and stopping the channel sends the phone a Bye and clears the picture.
TEST_F(AndroidEngineInNamespace, FramesReachTheEngineInOrderWithTheirTimestamps)
{
    const TestStream& s = stream(8, 4);
    StreamEngine engine(nullptr, 3);
    QStringList statuses;
    QObject context;
    QObject::connect(&engine, &StreamEngine::statusChanged, &context, [&](const QString& t) { statuses << t; });
    bool ended = false;
    QObject::connect(&engine, &StreamEngine::ended, &context, [&] { ended = true; });
    ASSERT_TRUE(engine.start(StreamEngine::Android, QStringLiteral("阳台"), {}, {}, PhoneDevice(),
                             VideoAcceleration::CpuOnly, {}, LocalCameraConfig()));
    ASSERT_TRUE(pumpUntil([&] { return statuses.filter(QStringLiteral("安卓摄像头接收已就绪 · 阳台")).size() == 1; }))
        << statuses.join(QLatin1Char('\n')).toStdString();

    Phone phone(48103);
    phone.sendConnect();
    ASSERT_EQ(header_of(phone.await()).type, AndroidWire::Accept);
    uint64_t sequence = 0;
    // The current sequence is read first, so each wait looks for a picture newer than any before
    // it.
    engine.latestVideoFrame(&sequence);
    for (size_t i = 0; i < s.units.size(); ++i) {
        // Stamps are 1'000'000 µs plus 16'667 µs per unit.
        const uint32_t stampUs = 1'000'000 + uint32_t(i) * 16'667;
        for (const QByteArray& part : phone.fragments(uint32_t(i + 1), s.units[i].data, stampUs)) phone.send(part);
        uint64_t now = sequence;
        VideoFrame latest;
        ASSERT_TRUE(pumpUntil([&] {
            latest = engine.latestVideoFrame(&now);
            return now > sequence;
        })) << "frame "
            << i;
        EXPECT_EQ(now, sequence + 1) << "one picture per access unit";
        sequence = now;
        EXPECT_EQ(latest.layout.timestampNs, int64_t(stampUs) * 1000) << "frame " << i;
        EXPECT_GT(psnr(picture_of(latest), s.sources[i]), 30.0) << "frame " << i;
    }
    EXPECT_GT(engine.traffic().videoBytes.load(), 0u);
    Phone second(48103, 'r');
    second.sendConnect();
    const QByteArray refusal = second.await();
    EXPECT_EQ(header_of(refusal).type, AndroidWire::Reject);
    EXPECT_EQ(QString::fromUtf8(payload_of(refusal)), QStringLiteral("接收端已占用，请选择其他接收名称"));

    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(header_of(phone.await()).type, AndroidWire::Bye) << "stopping the channel says Bye to the phone";
    EXPECT_FALSE(engine.frameInfo().hasPicture);
}

}  // namespace
