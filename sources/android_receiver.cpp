/*
 * Runs one channel's UDP receiver for the phone client. `start` binds the channel's port and
 * prebuilds the idle and busy announcements, and the worker then calls `poll` repeatedly. `poll`
 * drops a silent session, drains up to `kDatagramsPerPoll` datagrams and passes each one to
 * `receive`. `receive` answers discovery probes, admits or rejects connection requests, and feeds
 * the current session's fragments through the wire `Assembly` into the decoder. The session is
 * `peerAddress_`, `peerPort_` (0 means none) and `sessionId_`; `disconnect` clears it, resets
 * assembly and decoder, and reports the loss. Discovery answers and connect attempts are
 * rate-limited in fixed time windows.
 */
#include "sources/android_receiver.h"

#include "language/ui_text.h"
#include "sources/stream_traffic.h"
#include "video/transport/camera_clock.h"
#include "video/video_decoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Discovery replies are limited to 16 per 100 ms window and connect requests to 5 per 1 s window;
// each counter restarts once its window has passed.
constexpr int64_t kDiscoverWindowNs = 100'000'000;
constexpr int kDiscoverAnswersPerWindow = 16;
constexpr int64_t kConnectWindowNs = 1'000'000'000;
constexpr int kConnectsPerWindow = 5;
constexpr int kPollWaitMs = 10;

QString system_error_text(int error)
{
    // The returned pointer is used rather than `buffer`, as the GNU variant of `strerror_r` may
    // return a static text instead of filling the buffer.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// The IPv4 addresses of the adapters that are up and not loopback, as dotted text.
QStringList local_addresses()
{
    QStringList addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address or not IPv4 are skipped, as are adapters that are down or
        // loopback.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses << QString::fromLatin1(text);
    }
    freeifaddrs(list);
    return addresses;
}

QString address_text(uint32_t address)
{
    // `address` is in network order, as stored in `sin_addr`; a failed conversion leaves the
    // zero-filled buffer and gives empty text.
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof text);
    return QString::fromLatin1(text);
}

// True when every byte of the session id is zero; `handleConnect` refuses such an id.
bool all_zero(const std::array<uint8_t, 16>& id)
{
    for (uint8_t b : id)
        if (b) return false;
    return true;
}

}  // namespace

AndroidReceiver::AndroidReceiver(VideoDecoder& decoder, StreamTraffic& traffic,
                                 std::function<void(const QString&)> status, std::function<void()> disconnected,
                                 Clock clock)
    : decoder_(decoder),
      traffic_(traffic),
      status_(std::move(status)),
      disconnected_(std::move(disconnected)),
      clock_(clock ? std::move(clock) : Clock([] { return CameraClockNs(); })),
      socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{}

AndroidReceiver::~AndroidReceiver()
{
    // A Bye goes out only for an open session, and the socket is closed only if it was created.
    if (connected()) send(AndroidWire::Bye, QByteArray());
    if (socket_ >= 0) ::close(socket_);
}

bool AndroidReceiver::start(int channel, const QString& name, QString& error)
{
    // A channel outside 0..3 returns false without touching `error` or binding anything.
    if (channel < 0 || channel > 3) return false;
    channel_ = channel;
    name_ = name;

    const uint16_t port = AndroidWire::channelPort(channel);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // `failure` holds either EBADF for a socket that was never created or the errno of bind, so
    // one error text covers both cases.
    int failure = socket_ < 0 ? EBADF : 0;
    if (!failure && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failure = errno;
    if (failure) {
        error = uiText("安卓接收端口 %1 无法监听：%2").arg(port).arg(system_error_text(failure));
        return false;
    }
    // `boundPort_` is set only after bind succeeds; `poll` does nothing while it is 0.
    boundPort_ = port;
    const int bufferBytes = kReceiveBufferBytes;
    // The larger receive buffer is requested without checking the result; a refusal leaves the
    // system default in place.
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);

    // Both announcements are built once, since `channel_` and `name_` are fixed from here on;
    // `receive` picks one per probe.
    announceIdle_ = announce(false);
    announceBusy_ = announce(true);

    status_(uiText("安卓摄像头接收已就绪 · %1 · 在安卓客户端点击此接收名称连接 · 电脑地址 %2")
                .arg(name_, local_addresses().join(QStringLiteral(" / "))));
    return true;
}

QByteArray AndroidReceiver::announce(bool busy) const
{
    QJsonObject object;
    object.insert(QStringLiteral("busy"), busy);
    // Channels are numbered from 1 in the announcement: channel 0 is announced as 1.
    object.insert(QStringLiteral("channel"), channel_ + 1);
    object.insert(QStringLiteral("direct"), true);
    object.insert(QStringLiteral("name"), name_);
    // An announcement carries an empty session id and zero frame fields, with the compact JSON as
    // its payload.
    return AndroidWire::packet(AndroidWire::Announce, QByteArray(), 0, 0, 0, 0, 0,
                               QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void AndroidReceiver::poll()
{
    if (socket_ < 0 || boundPort_ == 0) return;
    pollfd waiting{socket_, POLLIN, 0};
    ::poll(&waiting, 1, kPollWaitMs);

    const int64_t now = clock_();
    // The silence check uses the single `now` taken for this whole poll: a last packet at 1.0 s
    // and a `now` of 4.1 s exceed 3 s and disconnect.
    if (connected() && now - lastPeerPacketNs_ > kSilenceNs) disconnect();

    // One byte more than the largest datagram, so that a longer one shows as too long.
    char buffer[AndroidWire::kMaxDatagram + 1];
    // The per-call cap bounds how long one poll can keep the worker here under a flood.
    for (int handled = 0; handled < kDatagramsPerPoll; ++handled) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            continue;  // a reported error (an unreachable phone) is consumed by this call
        }
        // Only full IPv4 sender addresses are handled.
        if (fromLength < sizeof from || from.sin_family != AF_INET) continue;
        receive(QByteArray(buffer, qsizetype(got)), from.sin_addr.s_addr, ntohs(from.sin_port), now);
    }
}

void AndroidReceiver::receive(const QByteArray& datagram, uint32_t fromAddress, uint16_t fromPort, int64_t now)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.constData());
    // Datagrams that are too long, too short for a header, or that carry the wrong magic or
    // version are dropped silently.
    if (!AndroidWire::Header::acceptable(bytes, size_t(datagram.size()))) return;
    AndroidWire::Header header;
    AndroidWire::Header::read(bytes, size_t(datagram.size()), header);

    switch (header.type) {
        case AndroidWire::Discover:
            // A probe after the window has expired starts a new window at count 1. Probes 2 to 16
            // within 100 ms are answered; the 17th and later are dropped until the window expires.
            if (now - discoverWindowNs_ >= kDiscoverWindowNs) {
                discoverWindowNs_ = now;
                discoverCount_ = 1;
            } else if (discoverCount_ >= kDiscoverAnswersPerWindow) {
                return;
            } else {
                ++discoverCount_;
            }
            // While a session is open, probes get the busy announcement.
            sendTo(connected() ? announceBusy_ : announceIdle_, fromAddress, fromPort);
            return;
        case AndroidWire::Connect:
            handleConnect(datagram, header, fromAddress, fromPort, now);
            return;
        default:
            break;
    }

    // Everything else must come from the session's address, port and 16-byte id. With no session,
    // `connected()` fails first, so the empty `sessionId_` is never compared.
    if (!connected() || fromAddress != peerAddress_ || fromPort != peerPort_ ||
        std::memcmp(header.sessionId.data(), sessionId_.constData(), 16) != 0)
        return;
    // Only fragments, keep-alives and Bye count as session traffic; other types do not refresh
    // `lastPeerPacketNs_`.
    if (header.type != AndroidWire::VideoFragment && header.type != AndroidWire::KeepAlive &&
        header.type != AndroidWire::Bye)
        return;
    lastPeerPacketNs_ = now;
    // Bye ends the session, a keep-alive is echoed back, and a fragment goes to reassembly.
    if (header.type == AndroidWire::Bye)
        disconnect();
    else if (header.type == AndroidWire::KeepAlive)
        send(AndroidWire::KeepAlive, QByteArray());
    else
        handleFragment(datagram, now);
}

void AndroidReceiver::handleConnect(const QByteArray& datagram, const AndroidWire::Header& header, uint32_t fromAddress,
                                    uint16_t fromPort, int64_t now)
{
    // A request after the window (strict >) restarts it at count 1. The count is incremented
    // before the check, so requests 2 to 5 within 1 s pass and the 6th is ignored without even a
    // Reject.
    if (now - connectWindowNs_ > kConnectWindowNs) {
        connectWindowNs_ = now;
        connectCount_ = 1;
    } else if (++connectCount_ > kConnectsPerWindow) {
        return;
    }
    const QByteArray requested(reinterpret_cast<const char*>(header.sessionId.data()), 16);
    // A valid request is exactly one header long with a non-zero session id; a longer one gets the
    // reason asking for a client update.
    const bool wellFormed = datagram.size() == AndroidWire::kHeaderSize && !all_zero(header.sessionId);
    const bool samePhone =
        connected() && fromAddress == peerAddress_ && fromPort == peerPort_ && requested == sessionId_;
    // A new session is accepted when none is open. A repeat from the same address, port and id
    // re-sends Accept and refreshes the timer without resetting anything.
    if (wellFormed && (!connected() || samePhone)) {
        const bool fresh = !connected();
        peerAddress_ = fromAddress;
        peerPort_ = fromPort;
        sessionId_ = requested;
        lastPeerPacketNs_ = now;
        send(AndroidWire::Accept, QByteArray());
        // Only a fresh session resets reassembly and the decoder and announces the peer's address.
        if (fresh) {
            assembly_.reset();
            decoder_.reset();
            status_(uiText("安卓摄像头已连接 · %1").arg(address_text(peerAddress_)));
        }
        return;
    }
    // The reasons are the companion application's own texts; it shows them as they come.
    const char* reason = connected() ? "接收端已占用，请选择其他接收名称"
                         : datagram.size() == AndroidWire::kHeaderSize ? "连接请求无效"
                                                                       : "请更新安卓客户端后点击接收名称连接";
    // The Reject echoes the requested id and goes to the sender, not to the current peer.
    sendTo(AndroidWire::packet(AndroidWire::Reject, requested, 0, 0, 0, 0, 0, QByteArray(reason)), fromAddress,
           fromPort);
}

void AndroidReceiver::handleFragment(const QByteArray& datagram, int64_t now)
{
    // Whole datagram sizes, headers included, count as received bytes; `videoBytes` counts only
    // completed frames.
    traffic_.receivedBytes.fetch_add(uint64_t(datagram.size()));
    uint64_t timestamp = 0;
    bool gap = false;
    const QByteArray frame = assembly_.add(datagram, now, timestamp, gap);
    // A gap from reassembly (an expired slot or a skipped frame id) is passed to the decoder as a
    // discontinuity.
    if (gap) decoder_.discontinuity();
    if (!frame.isEmpty()) {
        traffic_.videoBytes.fetch_add(uint64_t(frame.size()));
        // Frames are pushed with the H.265 flag false and the 32-bit wire timestamp multiplied by
        // 1000.
        if (!decoder_.push(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()), false,
                           int64_t(timestamp) * 1000))
            status_(decoder_.error());
    }
    // A key frame is requested after a gap, or after a frame while the decoder still waits for
    // one. Requests are spaced more than 250 ms apart: after one at 1.00 s, the next can go only
    // after 1.25 s.
    const bool wantKeyFrame = gap || (!frame.isEmpty() && decoder_.state().waitingForKeyFrame);
    if (wantKeyFrame && now - lastKeyFrameRequestNs_ > kKeyFrameRequestGapNs) {
        lastKeyFrameRequestNs_ = now;
        send(AndroidWire::KeyFrameRequest, QByteArray());
    }
}

void AndroidReceiver::send(AndroidWire::Type type, const QByteArray& payload)
{
    // Without a session `sessionId_` is empty, so the packet's id field stays zero.
    sendTo(AndroidWire::packet(type, sessionId_, 0, 0, 0, 0, 0, payload), peerAddress_, peerPort_);
}

void AndroidReceiver::sendTo(const QByteArray& datagram, uint32_t address, uint16_t port)
{
    // Send errors are ignored, and MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    if (socket_ < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    ::sendto(socket_, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void AndroidReceiver::disconnect()
{
    // Clearing `peerPort_` is what makes `connected()` false; `peerAddress_` keeps its old value.
    peerPort_ = 0;
    sessionId_.clear();
    assembly_.reset();
    decoder_.reset();
    if (disconnected_) disconnected_();
    status_(uiText("安卓摄像头已断开 · 等待重新连接"));
}
