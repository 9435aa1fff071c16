#pragma once

#include "sources/channel_source.h"
#include "sources/local_camera_profile.h"
#include "sources/stream_clock.h"
#include "sources/stream_traffic.h"
#include "sources/usb/phone_device.h"
#include "video/video_acceleration.h"
#include "video/video_decode_state.h"
#include "video/video_frame.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// One input channel: a worker thread per run that produces or receives pictures, and
// the latest-frame slot that the composer and the previews read whenever they like.
// Lives on the GUI thread.
class StreamEngine : public QObject {
    Q_OBJECT
public:
    enum Mode : int32_t {
        AirPlay = 0,
        UsbPhone = 1,
        TestPattern = 2,
        LocalCamera = 3,
        Android = 4,
    };
    Q_ENUM(Mode)

    struct FrameInfo {
        int32_t width = 0;
        int32_t height = 0;
        int32_t fps = 0;
        bool hasPicture = false;
        bool onGpu = false;
    };

    // With the receivers of this build (channel_sources()).
    StreamEngine(QObject* parent, int channel);
    // The same with the receivers of the modes other than the test pattern built by
    // `sources`; a mode it builds nothing for ends its run with a status text. `clock`
    // replaces the system's clock for pacing and waits (null: the system's).
    StreamEngine(QObject* parent, int channel, ChannelSourceFactory sources,
                 std::shared_ptr<StreamClock> clock = nullptr);
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;
    ~StreamEngine() override;

    // Starts a run; false while a run is going or for a channel outside 0..3.
    bool start(Mode mode, const QString& receiveName, const QString& identity, const QString& keyPath,
               const PhoneDevice& phone, VideoAcceleration acceleration, const QString& adapterLuid,
               const LocalCameraConfig& camera);
    // Asks the run to end; returns at once.
    void stop();

    // Any thread.
    VideoFrame latestVideoFrame(uint64_t* sequence = nullptr) const;
    QImage latestFrame() const;
    FrameInfo frameInfo() const;
    int32_t sourceFps() const;
    void requestGpuFallback(const QString& reason);
    void acceptFrame(VideoFrame frame, int fps);
    void disconnectFrame();

    // True after construction and from the end of each run (set by the worker just
    // before `ended`); any thread.
    bool isIdle() const { return idle.load(); }

    StreamTraffic& traffic() { return traffic_; }
    int channel() const { return channel_; }

signals:
    void frameAvailable();
    void statusChanged(const QString& status);
    void diagnostic(const QString& message);
    void decodeStatusChanged(const QString& status);
    void videoDecodeStateChanged(const VideoDecodeState& state);
    void pinChanged(const QString& pin);
    void ended();

private:
    struct RunArguments {
        ChannelRun run;
        VideoAcceleration acceleration = VideoAcceleration::Automatic;
    };

    void work(RunArguments arguments);
    void runTestPattern(int& lastWidth, int& lastHeight);
    void supervise(ChannelSource& source, const ChannelRun& run, class VideoDecoder& decoder);
    // videoDecodeStateChanged from any thread, emitted on the engine's own in the order of
    // the signals around it.
    void announceDecodeState(const VideoDecodeState& state);
    void relayDecodeState(const VideoDecodeState& state);
    void relayCameraState(const VideoDecodeState& state);
    void sourceDisconnected();
    // Tells the size of the latest picture once each time it changes.
    void reportSize(int mode, const VideoFrame& frame, int& lastWidth, int& lastHeight);

    const int32_t channel_;
    const ChannelSourceFactory sources_;
    const std::shared_ptr<StreamClock> clock_;
    std::thread worker;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> idle{true};
    std::atomic<bool> notifyPending{false};
    mutable std::mutex mutex;
    std::condition_variable wake;
    uint64_t sequence = 0;
    int32_t sourceFps_ = 0;
    QString pendingFallback;
    VideoFrame latest;
    StreamTraffic traffic_;
};
