#pragma once

#include <cstdint>
#include <string>

// Tells when video devices come or go: a watch on the device folder (/dev, or a folder
// of a test) for entries named "video…" being created, removed or made accessible. It
// takes the place of the window's device notifications. The owner polls fd() (for
// example with a socket notifier) and calls readChanges() when it is readable. One
// thread at a time; the descriptor closes with the object.
class VideoDeviceWatcher {
public:
    explicit VideoDeviceWatcher(std::string folder = "/dev");
    ~VideoDeviceWatcher();
    VideoDeviceWatcher(const VideoDeviceWatcher&) = delete;
    VideoDeviceWatcher& operator=(const VideoDeviceWatcher&) = delete;

    // False with an errno value when the watch cannot be set up.
    bool start(int* error);
    int fd() const { return fd_; }
    // Drains the pending events without blocking; true when one of them was a video
    // device arriving, leaving or changing its permissions.
    bool readChanges();

private:
    std::string folder_;
    int fd_ = -1;
};
