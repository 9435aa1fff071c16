/*
 * Tests how local cameras are listed and described through a scripted V4L2 layer. A name check
 * drops software cameras, including one renamed through a machine-wide registry setting.
 * LocalCameraSource then turns the scripted nodes into the device list, the profile list with
 * reasons, and a recommended profile index. OwnMachineSettings points the machine-config variable
 * at a private temporary folder for the life of each test and restores it afterwards. V4l2Cameras
 * fills ScriptedIo with six nodes before each test, and every test checks that no descriptor is
 * left open.
 */
#include "platform/registry/registry_store.h"
#include "sources/local_camera_source.h"
#include "tests/platform/media/scripted_v4l2_io.h"
#include "tests/sources/text_list.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace platform::media;

namespace {

// Machine-wide settings in a folder of this test alone, so that a camera name written
// here is seen by nobody else and nothing another test wrote is seen here.
class OwnMachineSettings {
public:
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
    // pattern.data(), and the folder name is only taken when it succeeds.
    OwnMachineSettings()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-cameras-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder_ = pattern;
        // The previous value is saved before setenv overwrites it, so the destructor can put the
        // environment back exactly as it was.
        if (const char* old = std::getenv(kVariable)) old_ = old;
        ::setenv(kVariable, folder_.c_str(), 1);
    }
    // Puts back the old value if there was one and removes the variable if there was none, then
    // deletes the folder and everything written into it.
    ~OwnMachineSettings()
    {
        if (old_)
            ::setenv(kVariable, old_->c_str(), 1);
        else
            ::unsetenv(kVariable);
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Copying is deleted because two copies would each restore the variable and delete the same
    // folder.
    OwnMachineSettings(const OwnMachineSettings&) = delete;
    OwnMachineSettings& operator=(const OwnMachineSettings&) = delete;

private:
    static constexpr const char* kVariable = "CORVANE_MACHINE_CONFIG_DIR";
    std::filesystem::path folder_;
    std::optional<std::string> old_;
};

// The fixed name is always treated as a software camera. A name stored in the registry is matched
// without regard to case, so "studio CAM" matches "Studio Cam", but "Studio Cam 2" does not match.
TEST(CameraDevices, OurVirtualCameraIsLeftOutUnderTheNameTheUserGaveIt)
{
    OwnMachineSettings settings;
    EXPECT_TRUE(
        LocalCameraSource::isSoftwareCamera(QStringLiteral("/dev/video9"), QStringLiteral("Corvane Camera"), false));
    EXPECT_FALSE(
        LocalCameraSource::isSoftwareCamera(QStringLiteral("/dev/video9"), QStringLiteral("Studio Cam"), false));

    // The value goes under the LocalMachine hive, which OwnMachineSettings has redirected to this
    // test's own folder.
    ASSERT_TRUE(
        registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", u"Studio Cam"));
    EXPECT_TRUE(
        LocalCameraSource::isSoftwareCamera(QStringLiteral("/dev/video9"), QStringLiteral("studio CAM"), false));
    EXPECT_FALSE(
        LocalCameraSource::isSoftwareCamera(QStringLiteral("/dev/video9"), QStringLiteral("Studio Cam 2"), false));
    EXPECT_TRUE(
        LocalCameraSource::isSoftwareCamera(QStringLiteral("/dev/video9"), QStringLiteral("Corvane Camera"), false))
        << "the fixed names stay excluded after a rename";
}

// Several cameras as V4L2 shows them, through the system's layer into the lists the
// user picks from.
class V4l2Cameras : public ::testing::Test {
protected:
    // Builds six nodes, video0 to video5: a webcam, its metadata-only node, a capture card, a
    // loopback-driver source, a node carrying the fixed virtual-camera name, and a camera whose
    // frame-interval query fails.
    void SetUp() override
    {
        ScriptedNode& webcam = io.devices["/dev/video0"];
        webcam.card = "HD Webcam";
        // The YUYV 1280×720 intervals 1/10 and 2/20 are both 10 fps and must collapse into one
        // profile. The 0/30 interval describes a frame time of zero.
        webcam.formats = {
            {V4L2_PIX_FMT_MJPEG, {{V4L2_FRMSIZE_TYPE_DISCRETE, 1920, 1080, 0, 0, {{1, 30}}}}},
            {V4L2_PIX_FMT_YUYV,
             {{V4L2_FRMSIZE_TYPE_DISCRETE, 1280, 720, 0, 0, {{1, 10}, {2, 20}}},   // 10 and 10 again: listed once
              {V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}, {0, 30}}}}},  // 0 s per frame: nonsense
        };
        // The by-id path becomes the device identifier instead of /dev/video0.
        io.stable["/dev/video0"] = "/dev/v4l/by-id/usb-HD_Webcam-video-index0";
        // This node has metadata capture and streaming but no video capture, so it must not appear
        // in the list.
        io.devices["/dev/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;  // the webcam's metadata node

        ScriptedNode& capture = io.devices["/dev/video2"];
        capture.card = "Capture Card";
        capture.formats = {
            // A range from nothing to beyond the largest output: both ends listed, neither usable.
            {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_STEPWISE, 0, 0, 7680, 4320, {{1, 60}}}}},
            {V4L2_PIX_FMT_YUYV,
             {{V4L2_FRMSIZE_TYPE_DISCRETE, 1920, 1080, 0, 0, {{1, 60}}}},
             false,
             V4L2_FIELD_INTERLACED},
        };

        io.devices["/dev/video3"].driver = "v4l2 loopback";  // a software source
        io.devices["/dev/video3"].card = "OBS Virtual Camera";
        io.devices["/dev/video4"].card = "Corvane Camera";

        // Enumeration of frame intervals on this node fails with ENODEV. That only surfaces when
        // its profiles are queried.
        ScriptedNode& broken = io.devices["/dev/video5"];
        broken.card = "Flaky Camera";
        broken.formats = {{V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}}}}}};
        broken.failRequest = VIDIOC_ENUM_FRAMEINTERVALS;
        broken.failErrno = ENODEV;
    }

    // Declared before io, so the private settings folder exists before the scripted layer is built
    // and is removed only after it is gone.
    OwnMachineSettings settings;
    ScriptedIo io;
};

// The list leaves out video1 (metadata only), video3 (loopback driver) and video4 (fixed name). It
// keeps node order and still includes the flaky camera. The error starts as "stale" to prove that
// a successful call clears it.
TEST_F(V4l2Cameras, ListedWithoutVirtualCamerasAndMetadataNodes)
{
    V4l2CameraSource source(io);
    QString error = QStringLiteral("stale");
    QList<LocalCameraDevice> devices = LocalCameraSource::devices(&error, source);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(text_list(devices, [](const LocalCameraDevice& d) { return d.name; }),
              (QStringList{"HD Webcam", "Capture Card", "Flaky Camera"}));
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_EQ(devices[0].identifier, QStringLiteral("/dev/v4l/by-id/usb-HD_Webcam-video-index0"));
    EXPECT_TRUE(io.openFds.empty());
}

// Usable profiles come first, larger before smaller, and unusable ones follow with their reasons.
// Index 1 (640×480 at 30 fps) is recommended over index 0 (1280×720 at 10 fps). The 0/30 interval
// is listed as 0 fps and marked invalid.
TEST_F(V4l2Cameras, FormatsBecomeProfilesWithTheirReasons)
{
    V4l2CameraSource source(io);
    QString error;
    QList<LocalCameraProfile> webcam =
        LocalCameraSource::profiles(QStringLiteral("/dev/v4l/by-id/usb-HD_Webcam-video-index0"), &error, source);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(text_list(webcam, description_of),
              (QStringList{"1280×720 · 10fps · YUY2", "640×480 · 30fps · YUY2",
                           "1920×1080 · 30fps · MJPEG · 需要 MJPEG 解码，硬件主路径未启用",
                           "640×480 · 0fps · YUY2 · 规格超出输出范围或帧率无效"}));
    ASSERT_EQ(LocalCameraSource::recommendedProfile(webcam), 1) << "30 fps beats the larger 10 fps format";

    // The capture card has no stable entry, so it is addressed by its node path. Its stepwise
    // range yields both ends, 7680×4320 and 0×0, and both are marked unusable. The interlaced YUYV
    // format gets its own reason, so no profile is recommended and the result is -1.
    QList<LocalCameraProfile> capture = LocalCameraSource::profiles(QStringLiteral("/dev/video2"), &error, source);
    EXPECT_EQ(text_list(capture, description_of), (QStringList{"7680×4320 · 60fps · NV12 · 规格超出输出范围或帧率无效",
                                                               "1920×1080 · 60fps · YUY2 · 暂不支持隔行视频",
                                                               "0×0 · 60fps · NV12 · 规格超出输出范围或帧率无效"}));
    EXPECT_EQ(LocalCameraSource::recommendedProfile(capture), -1);
    EXPECT_TRUE(io.openFds.empty()) << "every query frees the camera";
}

// Each failure gives an empty result and a text made of a step prefix, a reason and a code. The
// cases are ENODEV while enumerating intervals, EBUSY on open, and EACCES while listing nodes. The
// same error string is overwritten by each call, and descriptors are closed even when a query
// fails.
TEST_F(V4l2Cameras, FailuresGiveNoProfilesAndAText)
{
    V4l2CameraSource source(io);
    QString error;
    EXPECT_TRUE(LocalCameraSource::profiles(QStringLiteral("/dev/video5"), &error, source).isEmpty());
    EXPECT_EQ(error, QStringLiteral("枚举采集规格：摄像头已拔出或失效 (HRESULT 0xc00d3ea2)"));

    io.devices["/dev/video0"].openError = EBUSY;
    EXPECT_TRUE(LocalCameraSource::profiles(QStringLiteral("/dev/video0"), &error, source).isEmpty());
    EXPECT_EQ(error, QStringLiteral("查询摄像头采集规格：摄像头正被其他程序占用 (HRESULT 0x80070020)"));

    io.nodesError = EACCES;
    EXPECT_TRUE(LocalCameraSource::devices(&error, source).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("检测本机摄像头：相机隐私权限被拒绝"))) << error.toStdString();
    EXPECT_TRUE(io.openFds.empty());
}

}  // namespace
