#pragma once

#include "platform/media/camera_device_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct v4l2_capability;

namespace platform::media {

// The few system calls the V4L2 source makes, so that tests can script a device.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // Capture node paths ("/dev/video0", …) in number order; errno in `error` when the
    // device folder cannot be read.
    virtual std::vector<std::string> nodes(int& error) = 0;
    // A stable name of the node (a /dev/v4l/by-id link) or empty.
    virtual std::string stableLink(const std::string& node) = 0;
    // A descriptor, or -1 with errno in `error`.
    virtual int open(const std::string& path, int& error) = 0;
    // 0, or the errno of the failed request.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void close(int fd) = 0;

    // Streaming. A device that cannot stream keeps these defaults and fails to start.
    // Maps `length` bytes of a device buffer at `offset`; null with errno in `error`.
    virtual void* map(int fd, size_t length, int64_t offset, int& error);
    virtual void unmap(void* address, size_t length);
    // Waits until the device (when `fd` >= 0) has a buffer, an event or an error
    // (poll's POLLIN, POLLPRI, POLLERR bits in `events`) or `wakeFd` is readable; 0 or
    // the errno of the failed wait.
    virtual int wait(int fd, int wakeFd, short& events);
};

V4l2Io& v4l2_system_io();

// A capture node whose device capabilities offer single-planar video capture by streaming.
bool v4l2_is_capture_node(const v4l2_capability& caps);

// One native format with the driver's own pixel format code.
struct V4l2NativeFormat {
    NativeMediaType type;
    uint32_t pixelFormat = 0;
};

// The native formats of an open capture node, in enumeration order; on a failure part
// way, the formats read so far and the failure.
MediaResult v4l2_native_formats(V4l2Io& io, int fd, std::vector<V4l2NativeFormat>& formats);

// Cameras as V4L2 capture nodes. Every native format is one (format, frame size, frame
// interval) combination; stepwise ranges give their two ends.
class V4l2CameraSource : public CameraDeviceSource {
public:
    explicit V4l2CameraSource(V4l2Io& io) : io_(io) {}
    CameraList listCameras() override;
    MediaResult open(const std::string& symbolicLink, std::unique_ptr<CameraReader>& reader) override;

private:
    V4l2Io& io_;
};

}  // namespace platform::media
