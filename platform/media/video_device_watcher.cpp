/*
 * Implements the watcher with one nonblocking, close-on-exec inotify descriptor on the folder:
 * start() creates it once and keeps it in fd_, readChanges() drains it and reports whether any
 * event named an entry starting with "video", and the destructor closes it.
 */
#include "platform/media/video_device_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

VideoDeviceWatcher::VideoDeviceWatcher(std::string folder) : folder_(std::move(folder)) {}

VideoDeviceWatcher::~VideoDeviceWatcher()
{
    if (fd_ >= 0) ::close(fd_);
}

bool VideoDeviceWatcher::start(int* error)
{
    int ignored = 0;
    if (!error) error = &ignored;
    // A second call keeps the existing watch and reports success.
    if (fd_ >= 0) return true;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // udev creates the node and then sets its group and mode: the attribute change is
    // when the device becomes usable.
    if (::inotify_add_watch(fd, folder_.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        *error = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool VideoDeviceWatcher::readChanges()
{
    if (fd_ < 0) return false;
    bool video = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero, or any failure other than EINTR (EAGAIN once the nonblocking queue is empty), ends
        // the drain.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::strncmp(event->name, "video", 5) == 0) video = true;
            // Each record is the fixed header followed by len name bytes, so this steps to the
            // next record.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return video;
}
