#pragma once

#include "platform/media/camera_capture.h"
#include "platform/media/v4l2_camera_source.h"

#include <memory>
#include <string>

namespace platform::media {

// Capture readers over V4L2 mmap streaming.
//
// Each reader owns the node's descriptor and one thread of its own, on which every
// callback runs: for each outstanding read request the thread dequeues one filled buffer
// and hands it out as a sample. The buffer goes back to the driver when the last
// reference to its sample goes; a sample that outlives the reader still reads mapped
// memory, which is unmapped with the last sample. Streaming starts with the first read
// request, in the format that `setCurrentType` chose.
//
// What the desktop's reader tells by its answers: a vanished device is a read answer with
// kReadError, the end of the stream one with kReadEndOfStream, a source-change event of
// the driver one with kReadNativeTypeChanged, and a failed dequeue a failed status. A
// picture that the driver marks as damaged is dropped and the read waits for the next.
//
// `shutdown` (and destruction) wakes the thread, joins it and stops streaming; it never
// waits for the device. It must not be called from inside a callback of the reader.
class V4l2CaptureSource : public CaptureDeviceSource {
public:
    static constexpr uint32_t kBufferCount = 4;

    explicit V4l2CaptureSource(V4l2Io& io) : io_(io) {}
    MediaResult openCapture(const std::string& symbolicLink, std::shared_ptr<CaptureCallback> callback,
                            std::unique_ptr<CaptureReader>& reader) override;

private:
    V4l2Io& io_;
};

// The system's cameras for capture.
CaptureDeviceSource& capture_system_source();

}  // namespace platform::media
