#pragma once

#include "airplay/raop.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class VideoDecoder;
struct StreamTraffic;
struct fairplay_module_t;

struct AirPlayHostOptions {
    // The FairPlay module of the connections; null leaves the library's own.
    const fairplay_module_t* fairplay = nullptr;
    // Monotonic nanoseconds of the diagnostics window and the decoder timing; null: the
    // camera clock.
    std::function<int64_t()> monotonicNs;
    // Wall-clock milliseconds since 1970 for the timestamp offset; null: the system's.
    std::function<int64_t()> wallMs;
};

// The host of the AirPlay receiver library for one channel in AirPlay mode: starts the
// library's server and advertisement under the channel's receiver name and turns what
// the library reports into the channel's video, status, pairing PIN, diagnostics and
// traffic. Mirrored access units go from the library's mirror thread straight into the
// channel's decoder.
//
// Construction, start, finished and destruction run on the channel's worker thread; the
// callbacks are called from the library's threads (server, mirror, audio) and must
// accept that. The decoder and the traffic counters belong to the engine and outlive
// this object.
class AirPlayReceiver {
public:
    using Options = AirPlayHostOptions;

    AirPlayReceiver(VideoDecoder& decoder, std::function<void(const QString&)> status,
                    std::function<void(const QString&)> pin, std::function<void()> disconnected,
                    std::function<void(const QString&)> diagnostic, StreamTraffic& traffic, Options options = {});
    AirPlayReceiver(const AirPlayReceiver&) = delete;
    AirPlayReceiver& operator=(const AirPlayReceiver&) = delete;
    // Stops the library (its closing callbacks run during this) and withdraws the
    // advertisement.
    ~AirPlayReceiver();

    // `identity`: six bytes as two hexadecimal digits each, separated by colons. False
    // with a user-ready error; objects made before the failure stay until destruction.
    bool start(const QString& name, const QString& identity, const QString& keyPath, QString& error);
    // The library's server has stopped by itself.
    bool finished() const;
    // The port the server listens on (0 before a successful start).
    uint16_t port() const { return port_; }

    // The table `start` gives the library, with this object as its host pointer. Tests
    // call its slots as the library would.
    raop_host_callbacks_t callbacks();

    // The identity key file of a channel below the application-local data folder: channel
    // 0 directly in it, channels 1..3 in "channels/<index>".
    static QString keyPath(const QString& dataFolder, int channel);

    // What the library's slots do (called through the table).
    void videoArrived(raop_ntp_s* ntp, const video_decode_struct& unit);
    void codecAnnounced(video_codec_e codec, unsigned short sourceWidth, unsigned short sourceHeight);
    void pinShown(const char* text);
    void connectionChanged(bool connected);
    void bytesReceived(uint32_t count);
    void resetAction();

private:
    struct Stage {
        int64_t sum = 0;
        int64_t peak = 0;
        uint32_t count = 0;
        void add(int64_t ns);
        QString text() const;
    };

    int64_t nowNs() const;
    void reportWindow(raop_ntp_s* ntp, const video_decode_struct& unit, int64_t windowNs);

    VideoDecoder& decoder_;
    StreamTraffic& traffic_;
    std::function<void(const QString&)> status_;
    std::function<void(const QString&)> pin_;
    std::function<void(const QString&)> diagnostic_;
    std::function<void()> reset_;
    Options options_;
    // The diagnostics window; touched only by the one mirror thread.
    bool windowRunning_ = false;
    int64_t windowStartNs_ = 0;
    Stage decoderCall_;
    Stage arrival_;
    Stage framing_;
    Stage completionInterval_;
    uint64_t previousCompleteNs_ = 0;
    uint32_t pendingPeak_ = 0;
    raop_t* raop_ = nullptr;
    dnssd_t* dnssd_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};
