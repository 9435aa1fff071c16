/*
 * Builds, for each run, the receiver its mode calls for and wraps it in a ChannelSource, so the
 * worker can start, poll, supervise and stop each kind alike. Each wrapper keeps a copy of the
 * run, because start reads its names, channel or camera config only after construction. The
 * factory closure carries the AirPlay options and the camera device source into every run it
 * builds.
 */
#include "sources/channel_sources.h"

#include "platform/media/v4l2_camera_capture.h"
#include "sources/android_receiver.h"
#include "sources/local_camera_source.h"
#include "sources/stream_engine.h"

#include <memory>

namespace {

// AirPlay mode: the library runs on its own threads; the worker only asks whether it ended.
class AirPlaySource : public ChannelSource {
public:
    // The decoder and traffic pointers of the callbacks are dereferenced here, so they must be set
    // for AirPlay and Android runs.
    AirPlaySource(const ChannelRun& run, const ChannelCallbacks& callbacks, const AirPlayReceiver::Options& options)
        : run_(run),
          receiver_(*callbacks.decoder, callbacks.status, callbacks.pin, callbacks.disconnected, callbacks.diagnostic,
                    *callbacks.traffic, options)
    {}
    bool start(QString& error) override
    {
        return receiver_.start(run_.receiveName, run_.identity, run_.keyPath, error);
    }
    bool finished() const override { return receiver_.finished(); }

private:
    ChannelRun run_;
    AirPlayReceiver receiver_;
};

// Android mode: the receiver is polled by the worker between its looks at the slot.
class AndroidSource : public ChannelSource {
public:
    AndroidSource(const ChannelRun& run, const ChannelCallbacks& callbacks)
        : run_(run), receiver_(*callbacks.decoder, *callbacks.traffic, callbacks.status, callbacks.disconnected)
    {}
    bool start(QString& error) override { return receiver_.start(run_.channel, run_.receiveName, error); }
    // Never reports an end by itself; the run lasts until the worker stops it.
    bool finished() const override { return false; }
    void poll() override { receiver_.poll(); }

private:
    ChannelRun run_;
    AndroidReceiver receiver_;
};

// Local camera mode: the capture runs on the reader's and its processing thread; the
// worker only asks whether it ended.
class LocalCameraChannelSource : public ChannelSource {
public:
    // The capture gets the device source as its devices pointer and no clock, so it uses its
    // default camera clock.
    LocalCameraChannelSource(const ChannelRun& run, const ChannelCallbacks& callbacks,
                             platform::media::CaptureDeviceSource& cameras)
        : run_(run), callbacks_(callbacks), capture_(&cameras)
    {}
    bool start(QString& error) override
    {
        return capture_.start(run_.camera, run_.adapterLuid, *callbacks_.decoder, callbacks_.frame,
                              callbacks_.cameraState, callbacks_.status, callbacks_.diagnostic, error);
    }
    bool finished() const override { return capture_.finished(); }
    void stop() override { capture_.stop(); }

private:
    ChannelRun run_;
    // The callbacks are copied as well, since start hands the decoder, frame, state and text
    // callbacks to the capture.
    ChannelCallbacks callbacks_;
    LocalCameraSource capture_;
};

}  // namespace

ChannelSourceFactory channel_sources(AirPlayReceiver::Options airplay, platform::media::CaptureDeviceSource* cameras)
{
    return
        [airplay, cameras](const ChannelRun& run, const ChannelCallbacks& callbacks) -> std::unique_ptr<ChannelSource> {
            switch (run.mode) {
                case StreamEngine::AirPlay:
                    return std::make_unique<AirPlaySource>(run, callbacks, airplay);
                case StreamEngine::LocalCamera:
                    return std::make_unique<LocalCameraChannelSource>(
                        run, callbacks, cameras ? *cameras : platform::media::capture_system_source());
                case StreamEngine::Android:
                    return std::make_unique<AndroidSource>(run, callbacks);
                default:
                    return nullptr;
            }
        };
}
