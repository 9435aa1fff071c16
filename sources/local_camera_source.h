#pragma once

#include "platform/media/camera_capture.h"
#include "platform/media/camera_device_source.h"
#include "sources/local_camera_profile.h"
#include "video/video_decode_state.h"
#include "video/video_frame.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class VideoDecoder;

// A channel's local camera: the listing operations (no capture needed) and the capture of
// one run. Capture opens exactly the configured native format with one read outstanding;
// raw NV12/YUY2 pictures go through a latest-sample slot and a processing thread onto the
// GPU, H.264 samples into the channel's decoder on the reader's thread. Every failure
// while running ends the capture: `finished` turns true and the status and diagnostic
// callbacks get the text once.
//
// start, stop, finished and destruction are called on the channel's worker thread. The
// frame callback runs on the processing thread; status and diagnostic on the worker, the
// reader's thread or the processing thread. The decoder must outlive the capture.
class LocalCameraSource {
public:
    using FrameCallback = std::function<void(const VideoFrame&, int fps)>;
    using StateCallback = std::function<void(const VideoDecodeState&)>;
    using TextCallback = std::function<void(const QString&)>;

    // `devices` opens the cameras (null: none can be opened); `clock` gives the monotonic
    // nanoseconds of arrival and ready times (null: the camera clock).
    explicit LocalCameraSource(platform::media::CaptureDeviceSource* devices = nullptr,
                               std::function<int64_t()> clock = nullptr);
    LocalCameraSource(const LocalCameraSource&) = delete;
    LocalCameraSource& operator=(const LocalCameraSource&) = delete;
    ~LocalCameraSource();

    // True when the capture runs; false with a user-ready error (empty when only the first
    // read request failed: that text went to the callbacks and the capture is finished).
    bool start(const LocalCameraConfig& config, const QString& adapterLuid, VideoDecoder& decoder, FrameCallback frame,
               StateCallback decodeState, TextCallback status, TextCallback diagnostic, QString& error);
    // Idempotent; after it returns no callback runs. It waits for a callback that is still
    // running, so it must not be called while holding a lock that a callback takes.
    void stop();
    bool finished() const;

    // Usable cameras in enumeration order, without software sources and virtual cameras.
    // On failure: an empty list and a non-empty error text.
    static QList<LocalCameraDevice> devices(QString* error);
    static QList<LocalCameraDevice> devices(QString* error, platform::media::CameraDeviceSource& source);

    static bool isSoftwareCamera(const QString& symbolicLink, const QString& friendlyName, bool softwareSource);

    // The native formats of one camera in display order, duplicates dropped. On failure:
    // an empty list and a non-empty error text.
    static QList<LocalCameraProfile> profiles(const QString& deviceIdentifier, QString* error);
    static QList<LocalCameraProfile> profiles(const QString& deviceIdentifier, QString* error,
                                              platform::media::CameraDeviceSource& source);

    // Index of the profile to preselect, or -1 when none is usable.
    static int recommendedProfile(const QList<LocalCameraProfile>& profiles);

private:
    struct State;
    platform::media::CaptureDeviceSource* devices_;
    std::function<int64_t()> clock_;
    std::unique_ptr<State> state_;
};
