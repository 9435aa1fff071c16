/*
 * Drives V4l2CameraSource through ScriptedIo, whose per-path ScriptedNode entries set
 * capabilities, open and query errors, and format lists, so that listing, opening and native-type
 * enumeration can be checked without hardware. Each test fills io.devices, builds a source over
 * it, and calls listCameras or open. A CameraReader from open then hands out NativeMediaType
 * values by index until kNoMoreTypes. read_all and views turn those values into TypeView rows that
 * can be compared directly. The last tests call the real v4l2_system_io and the MediaResult
 * helpers.
 */
#include "platform/media/v4l2_camera_source.h"
#include "tests/platform/media/scripted_v4l2_io.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include "tests/support/case_name.h"

using namespace platform::media;

namespace {

// Flat, comparable form of a native type, so a whole list can be checked with one EXPECT_EQ and
// printed by operator<< when it differs.
struct TypeView {
    std::string subtype;
    uint32_t width, height, rateNumerator, rateDenominator;
    bool operator==(const TypeView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TypeView& t)
{
    return os << t.subtype << " " << t.width << "x" << t.height << " @" << t.rateNumerator << "/" << t.rateDenominator;
}

// The fourcc sits in the subtype's data1 with its first character in the lowest byte, so shifting
// by 0, 8, 16 and 24 rebuilds the four characters in order. A type with no subtype prints as "-".
std::string subtype_name(const NativeMediaType& type)
{
    if (!type.subtype) return "-";
    uint32_t code = type.subtype->data1;
    return std::string{char(code), char(code >> 8), char(code >> 16), char(code >> 24)};
}

// Reads every native type until the end or a failure (returned).
MediaResult read_all(CameraReader& reader, std::vector<NativeMediaType>& out)
{
    // Types read before a failure stay in out, which is what the failure cases count.
    for (uint32_t index = 0;; ++index) {
        NativeMediaType type;
        MediaResult r = reader.nativeType(index, type);
        if (r == kNoMoreTypes) return kOk;
        if (failed(r)) return r;
        out.push_back(type);
    }
}

std::vector<TypeView> views(const std::vector<NativeMediaType>& types)
{
    std::vector<TypeView> out;
    for (const NativeMediaType& t : types) {
        // An absent size becomes 0 and an absent rate becomes 1, so a missing size reads as 0x0
        // and a missing rate reads as 0/1, as the MJPG and H264 rows expect.
        uint64_t size = t.frameSize.value_or(0), rate = t.frameRate.value_or(1);
        // Width is the high 32 bits of the size and height the low 32. For the rate, the numerator
        // is high and the denominator low: 640x480 is (640 << 32) | 480.
        out.push_back({subtype_name(t), uint32_t(size >> 32), uint32_t(size), uint32_t(rate >> 32), uint32_t(rate)});
    }
    return out;
}

// Going by the assertions, the four cameras kept are video0, video4, video5 and video6 in node
// order. video6's 36-character card fills the fixed name field with no terminator, so its name is
// cut to 32 characters.
TEST(V4l2CameraList, KeepsCaptureNodesAndSaysWhyOthersAreLeftOut)
{
    ScriptedIo io;
    io.devices["/dev/video0"].card = "Integrated Camera";
    io.stable["/dev/video0"] = "/dev/v4l/by-id/usb-Integrated_Camera-video-index0";
    io.devices["/dev/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;  // metadata node
    io.devices["/dev/video2"].openError = EACCES;
    io.devices["/dev/video3"].capsError = EIO;
    io.devices["/dev/video4"].driver = "v4l2 loopback";
    io.devices["/dev/video4"].card = "Dummy video device";
    io.devices["/dev/video5"].card = "";
    io.devices["/dev/video6"].card = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // fills the field, unterminated

    V4l2CameraSource source(io);
    CameraList list = source.listCameras();
    ASSERT_EQ(list.result, kOk);
    ASSERT_EQ(list.cameras.size(), 4u);
    EXPECT_EQ(list.cameras[0].symbolicLink, "/dev/v4l/by-id/usb-Integrated_Camera-video-index0");
    EXPECT_EQ(list.cameras[0].friendlyName, "Integrated Camera");
    EXPECT_EQ(list.cameras[0].hardwareSource, 1u);
    EXPECT_EQ(list.cameras[1].symbolicLink, "/dev/video4");
    // video4's loopback driver name is what turns it into a software source.
    EXPECT_EQ(list.cameras[1].hardwareSource, 0u);  // loopback devices are software sources
    EXPECT_FALSE(list.cameras[2].friendlyName.has_value());
    EXPECT_EQ(list.cameras[3].friendlyName->size(), 32u);
    // The three left out are video1 (metadata capture only), video2 (open fails) and video3
    // (capability query fails).
    EXPECT_EQ(list.skipped.size(), 3u);
    // Every descriptor opened while listing is closed again, including those on the skipped nodes.
    EXPECT_TRUE(io.openFds.empty());
}

TEST(V4l2CameraList, UnreadableDeviceFolderIsAFailure)
{
    ScriptedIo io;
    io.nodesError = EACCES;
    V4l2CameraSource source(io);
    EXPECT_EQ(source.listCameras().result, kAccessDenied);
}

// Each frame interval becomes a rate by inverting it, so 1/30 s reads as 30/1 and 1001/30000 as
// 30000/1001. A stepwise size gives its minimum and its maximum, each paired with every rate: 2 ×
// 2 = 4 NV12 types.
TEST(V4l2NativeTypes, EveryFormatSizeAndIntervalBecomesOneType)
{
    ScriptedIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {
        {V4L2_PIX_FMT_YUYV,
         {{V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}, {1, 15}}},
          {V4L2_FRMSIZE_TYPE_DISCRETE, 1280, 720, 0, 0, {{1001, 30000}}}}},
        {V4L2_PIX_FMT_MJPEG, {{V4L2_FRMSIZE_TYPE_DISCRETE, 1920, 1080, 0, 0, {}}}},  // no rates
        {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_STEPWISE, 160, 120, 4096, 2160, {{1, 60}, {1, 5}}, true}}},
        {V4L2_PIX_FMT_H264, {}, true},                                                 // sizes not listed
        {V4L2_PIX_FMT_YUV420, {{V4L2_FRMSIZE_TYPE_DISCRETE, 0, 0, 0, 0, {{0, 30}}}}},  // nonsense passes through
    };
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    EXPECT_TRUE(io.openFds.empty()) << "the node is closed once its formats are read";

    std::vector<NativeMediaType> types;
    ASSERT_EQ(read_all(*reader, types), kOk);
    // Ten rows: three YUY2, one MJPG with no rate, four NV12, one H264 with neither size nor rate,
    // and the I420 row whose 0/30 interval comes through as 30/0.
    std::vector<TypeView> expected = {
        {"YUY2", 640, 480, 30, 1},   {"YUY2", 640, 480, 15, 1},  {"YUY2", 1280, 720, 30000, 1001},
        {"MJPG", 1920, 1080, 0, 1},  {"NV12", 160, 120, 60, 1},  {"NV12", 160, 120, 5, 1},
        {"NV12", 4096, 2160, 60, 1}, {"NV12", 4096, 2160, 5, 1}, {"H264", 0, 0, 0, 1},
        {"I420", 0, 0, 30, 0},
    };
    EXPECT_EQ(views(types), expected);
    EXPECT_FALSE(types[3].frameRate.has_value());
    EXPECT_FALSE(types[8].frameSize.has_value());
    // A format that names no field order is reported as progressive.
    EXPECT_EQ(types[0].interlaceMode, kInterlaceProgressive);
}

TEST(V4l2NativeTypes, FieldOrderAndTransferFunctionAreReported)
{
    ScriptedIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {{V4L2_PIX_FMT_NV12,
                     {{V4L2_FRMSIZE_TYPE_DISCRETE, 720, 576, 0, 0, {{1, 25}}}},
                     false,
                     V4L2_FIELD_INTERLACED_TB,
                     V4L2_XFER_FUNC_SMPTE2084}};
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    NativeMediaType type;
    ASSERT_EQ(reader->nativeType(0, type), kOk);
    EXPECT_EQ(type.interlaceMode, kInterlaceFieldInterleavedUpperFirst);
    EXPECT_EQ(type.transferFunction, kTransferSmpte2084);
}

// One scripted ioctl failure: the request to fail, the enumeration index it fails at, the errno,
// how many types come out before the error, and the result read_all should return.
struct FailureCase {
    const char* label;
    unsigned long request;
    uint32_t index;
    int error;
    size_t typesBefore;
    MediaResult expected;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class V4l2EnumerationFailure : public ::testing::TestWithParam<FailureCase> {};

// Both formats share one 640x480 size. YUYV has two intervals and NV12 has one, so an undisturbed
// run gives three types.
TEST_P(V4l2EnumerationFailure, SurfacesAtTheIndexWhereItHappened)
{
    const FailureCase& c = GetParam();
    ScriptedIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {{V4L2_PIX_FMT_YUYV, {{V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}, {1, 15}}}}},
                    {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}}}}}};
    node.failRequest = c.request;
    node.failIndex = c.index;
    node.failErrno = c.error;
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    std::vector<NativeMediaType> types;
    EXPECT_EQ(read_all(*reader, types), c.expected);
    EXPECT_EQ(types.size(), c.typesBefore);
}

// ENUM_FMT failing at index 1 leaves YUYV's two types. A failure while enumerating sizes or
// intervals of the first format leaves none. ENOTTY on intervals is not an error: both formats
// still give one type each.
INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2EnumerationFailure,
    ::testing::Values(FailureCase{"second format fails", VIDIOC_ENUM_FMT, 1, EIO, 2, result_from_errno(EIO)},
                      FailureCase{"unplugged during sizes", VIDIOC_ENUM_FRAMESIZES, 0, ENODEV, 0, kDeviceInvalidated},
                      FailureCase{"second interval fails", VIDIOC_ENUM_FRAMEINTERVALS, 1, EIO, 0,
                                  result_from_errno(EIO)},
                      FailureCase{"intervals not supported", VIDIOC_ENUM_FRAMEINTERVALS, 0, ENOTTY, 2, kOk}),
    CaseName());

// A driver that never ends its format list is cut off at no more than 64 types, and the cut
// reports success.
TEST(V4l2NativeTypes, EndlessDriverIsCutOff)
{
    ScriptedIo io;
    io.devices["/dev/video0"].endlessFormats = true;
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    std::vector<NativeMediaType> types;
    EXPECT_EQ(read_all(*reader, types), kOk);
    EXPECT_LE(types.size(), 64u);
}

// EBUSY maps to kSharingViolation, an output-only node to kInvalidMediaType, and an unknown path
// to kDeviceInvalidated. A failed open leaves reader null and no descriptor open.
TEST(V4l2Open, FailuresCarryTheirReason)
{
    ScriptedIo io;
    io.devices["/dev/video0"].openError = EBUSY;
    io.devices["/dev/video1"].caps = V4L2_CAP_VIDEO_OUTPUT;
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    EXPECT_EQ(source.open("/dev/video0", reader), kSharingViolation);
    EXPECT_EQ(source.open("/dev/video1", reader), kInvalidMediaType);
    EXPECT_EQ(source.open("/dev/video9", reader), kDeviceInvalidated);
    EXPECT_EQ(reader, nullptr);
    EXPECT_TRUE(io.openFds.empty());
}

// A stored camera identifier may be stale or edited by hand: whatever it names that is
// not a video device must not be opened at all (opening some devices has effects).
TEST(V4l2SystemIo, RefusesPathsThatAreNotVideoDevices)
{
    // mkdtemp replaces the XXXXXX in place, so folder then holds the real path.
    char folder[] = "/tmp/corvane-v4l2-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/video0";
    std::FILE* created = std::fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);

    // A regular file named like a video node, a directory and /dev/null are each refused with
    // ENODEV.
    for (const std::string& path : {file, std::string(folder), std::string("/dev/null")}) {
        int error = 0;
        int fd = v4l2_system_io().open(path, error);
        EXPECT_LT(fd, 0) << path;
        EXPECT_EQ(error, ENODEV) << path;
        // Closes a descriptor that was opened against expectations, so a failing case leaks
        // nothing.
        if (fd >= 0) v4l2_system_io().close(fd);
    }
    int error = 0;
    EXPECT_LT(v4l2_system_io().open(std::string(folder) + "/missing", error), 0);
    EXPECT_EQ(error, ENOENT);

    std::remove(file.c_str());
    ::rmdir(folder);
}

TEST(MediaResult, OnlyErrnoResultsHaveASystemMessage)
{
    // A result built from an errno carries the system's text for it, while a named result such as
    // kAccessDenied has none.
    EXPECT_FALSE(result_system_message(result_from_errno(EIO)).empty());
    EXPECT_TRUE(result_system_message(kAccessDenied).empty());
    EXPECT_EQ(com::guid_to_string(media_subtype_from_fourcc(fourcc('N', 'V', '1', '2'))),
              "{3231564E-0000-0010-8000-00AA00389B71}");
}

}  // namespace
