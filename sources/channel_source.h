#pragma once

#include "sources/local_camera_profile.h"
#include "sources/usb/phone_device.h"
#include "video/video_decode_state.h"
#include "video/video_frame.h"

#include <QString>

#include <functional>
#include <memory>

class VideoDecoder;
struct StreamTraffic;

// What a channel run was started with.
struct ChannelRun {
    int32_t mode = 0;
    int32_t channel = 0;
    QString receiveName;
    QString identity;
    QString keyPath;
    PhoneDevice phone;
    QString adapterLuid;  // the decoder's adapter after the acceleration policy
    LocalCameraConfig camera;
};

// The engine's side of a run, as the receivers reach it. Each function refers to the
// engine only and may be called on any thread.
struct ChannelCallbacks {
    VideoDecoder* decoder = nullptr;
    StreamTraffic* traffic = nullptr;
    std::function<void(const QString&)> status;
    std::function<void(const QString&)> pin;
    std::function<void(const QString&)> diagnostic;
    std::function<void()> disconnected;
    std::function<bool()> shouldStop;
    std::function<void(const VideoFrame&, int fps)> frame;
    std::function<void(const VideoDecodeState&)> decoderState;
    std::function<void(const VideoDecodeState&)> cameraState;
};

// The receiver of one run: started once on the worker, supervised, stopped, destroyed.
class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    // False with a user-ready text (possibly empty) when the source cannot run.
    virtual bool start(QString& error) = 0;
    // The source has ended by itself.
    virtual bool finished() const = 0;
    // Called by the worker between its looks at the latest frame in the modes whose
    // receiver is polled (Android); each poll waits at most 10 ms.
    virtual void poll() {}
    virtual void stop() {}
};

// Builds the receiver of a mode, or null when this build has none for it.
using ChannelSourceFactory =
    std::function<std::unique_ptr<ChannelSource>(const ChannelRun& run, const ChannelCallbacks& callbacks)>;
