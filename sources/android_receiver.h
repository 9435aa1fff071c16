#pragma once

#include "sources/android_wire.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class VideoDecoder;
struct StreamTraffic;

// The receiver of one channel in Android mode: answers the phone's probes on the
// channel's UDP port, holds one session at a time, reassembles its H.264 access units
// and pushes them into the channel's decoder.
//
// Every call, construction and destruction included, is made on the channel's worker
// thread, and the callbacks run there. The decoder and the traffic counters belong to
// the engine and outlive the receiver.
class AndroidReceiver {
public:
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kSilenceNs = 3'000'000'000;
    static constexpr int64_t kKeyFrameRequestGapNs = 250'000'000;
    static constexpr int kDatagramsPerPoll = 512;
    static constexpr int kReceiveBufferBytes = 0x80000;

    // `clock` gives the monotonic nanoseconds of every time rule (null: CameraClockNs).
    AndroidReceiver(VideoDecoder& decoder, StreamTraffic& traffic, std::function<void(const QString&)> status,
                    std::function<void()> disconnected, Clock clock = nullptr);
    AndroidReceiver(const AndroidReceiver&) = delete;
    AndroidReceiver& operator=(const AndroidReceiver&) = delete;
    // Says Bye to the phone of an open session.
    ~AndroidReceiver();

    // Listens on the channel's port. False for a channel outside 0..3 (error untouched)
    // or with a user-ready error when the port cannot be bound.
    bool start(int channel, const QString& name, QString& error);
    // Waits at most 10 ms for datagrams, then handles at most 512 of them.
    void poll();
    // One datagram with the session's id to the peer.
    void send(AndroidWire::Type type, const QByteArray& payload);
    // One datagram from an IPv4 address (network order) and port, received at `now`; poll
    // hands each datagram it reads to this.
    void receive(const QByteArray& datagram, uint32_t fromAddress, uint16_t fromPort, int64_t now);
    // Closes the session without a Bye and tells the engine the picture is gone.
    void disconnect();

    bool connected() const { return peerPort_ != 0; }
    uint16_t port() const { return boundPort_; }

private:
    void handleConnect(const QByteArray& datagram, const AndroidWire::Header& header, uint32_t fromAddress,
                       uint16_t fromPort, int64_t now);
    void handleFragment(const QByteArray& datagram, int64_t now);
    void sendTo(const QByteArray& datagram, uint32_t address, uint16_t port);
    QByteArray announce(bool busy) const;

    VideoDecoder& decoder_;
    StreamTraffic& traffic_;
    std::function<void(const QString&)> status_;
    std::function<void()> disconnected_;
    Clock clock_;
    int socket_ = -1;
    uint16_t boundPort_ = 0;
    QString name_;
    QByteArray sessionId_;
    QByteArray announceIdle_;
    QByteArray announceBusy_;
    uint32_t peerAddress_ = 0;  // network order
    uint16_t peerPort_ = 0;     // 0: no session
    int64_t lastPeerPacketNs_ = 0;
    int64_t lastKeyFrameRequestNs_ = 0;
    int64_t connectWindowNs_ = 0;
    int64_t discoverWindowNs_ = 0;
    int channel_ = 0;
    int connectCount_ = 0;
    int discoverCount_ = 0;
    AndroidWire::Assembly assembly_;
};
