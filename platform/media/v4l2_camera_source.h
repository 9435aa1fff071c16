#pragma once

#include "platform/media/camera_device_source.h"

#include <string>
#include <vector>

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
};

V4l2Io& v4l2_system_io();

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
