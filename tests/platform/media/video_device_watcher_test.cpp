// The video device watcher on a folder of the test standing for /dev.
#include "platform/media/video_device_watcher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A fresh, empty temporary folder for the watcher to watch; the destructor deletes it with
// everything created inside.
struct DeviceFolder {
    DeviceFolder()
    {
        char pattern[] = "/tmp/corvane-dev-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~DeviceFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Waits until the watcher has something to read (it always will after a change).
bool readable(const VideoDeviceWatcher& watcher)
{
    pollfd p{watcher.fd(), POLLIN, 0};
    // Waits at most ten seconds and is true only when the single descriptor is ready, so a missed
    // event fails the step instead of hanging.
    return ::poll(&p, 1, 10000) == 1;
}

// readChanges is true only for events on a video node, including a permission change. A second
// call coming back false shows that one call consumes all pending events.
TEST(VideoDeviceWatcher, ReportsVideoDevicesComingGoingAndChangingOnly)
{
    DeviceFolder dev;
    VideoDeviceWatcher watcher(dev.path);
    int error = 0;
    ASSERT_TRUE(watcher.start(&error)) << error;
    EXPECT_FALSE(watcher.readChanges()) << "nothing happened yet";

    struct Step {
        const char* what;
        std::string command;
        bool video;
    };
    const std::string video = dev.path + "/video3";
    const std::string other = dev.path + "/ttyUSB0";
    const Step steps[] = {
        {"video node created", "touch '" + video + "'", true},
        {"video node made accessible", "chmod 660 '" + video + "'", true},
        {"other node created", "touch '" + other + "'", false},
        {"other node removed", "rm '" + other + "'", false},
        {"video node removed", "rm '" + video + "'", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(std::system(step.command.c_str()), 0);
        ASSERT_TRUE(readable(watcher));
        EXPECT_EQ(watcher.readChanges(), step.video);
        EXPECT_FALSE(watcher.readChanges()) << "drained";
    }
}

TEST(VideoDeviceWatcher, AMissingFolderFailsWithItsError)
{
    // The folder does not exist, so start fails with ENOENT, and readChanges on the unstarted
    // watcher just returns false.
    VideoDeviceWatcher watcher("/nonexistent/dev");
    int error = 0;
    EXPECT_FALSE(watcher.start(&error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(watcher.readChanges());
}

}  // namespace
