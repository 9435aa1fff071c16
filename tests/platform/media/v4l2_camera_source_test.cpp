#include "platform/media/v4l2_camera_source.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>

using namespace platform::media;

namespace {

struct ScriptedSize {
    uint32_t type = V4L2_FRMSIZE_TYPE_DISCRETE;
    uint32_t width = 0, height = 0;          // discrete, or the minimum of a range
    uint32_t maxWidth = 0, maxHeight = 0;    // range only
    std::vector<v4l2_fract> intervals;       // discrete intervals (seconds per frame)
    bool intervalRange = false;              // intervals[0] .. intervals[1] as a stepwise range
};

struct ScriptedFormat {
    uint32_t pixelFormat = 0;
    std::vector<ScriptedSize> sizes;
    bool sizesUnsupported = false;  // ENUM_FRAMESIZES answers ENOTTY
    uint32_t field = V4L2_FIELD_NONE;
    uint32_t xfer = V4L2_XFER_FUNC_DEFAULT;
};

struct ScriptedNode {
    int openError = 0;
    int capsError = 0;
    const char* driver = "uvcvideo";
    const char* card = "USB Camera";
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<ScriptedFormat> formats;
    bool endlessFormats = false;     // every format index succeeds
    unsigned long failRequest = 0;   // this request fails with failErrno ...
    int failErrno = 0;
    uint32_t failIndex = 0;          // ... at this index
};

// A V4L2 device tree played from a script; counts open descriptors to catch leaks.
class ScriptedIo : public V4l2Io {
public:
    std::map<std::string, ScriptedNode> devices;
    std::map<std::string, std::string> stable;
    int nodesError = 0;
    std::set<int> openFds;

    std::vector<std::string> nodes(int& error) override
    {
        error = nodesError;
        std::vector<std::string> out;
        if (!error)
            for (auto& [path, node] : devices)
                out.push_back(path);
        return out;
    }
    std::string stableLink(const std::string& node) override { return stable.count(node) ? stable[node] : std::string(); }
    int open(const std::string& path, int& error) override
    {
        std::string key = path;
        for (auto& [node, link] : stable)
            if (link == path)
                key = node;
        auto it = devices.find(key);
        if (it == devices.end() || it->second.openError) {
            error = it == devices.end() ? ENOENT : it->second.openError;
            return -1;
        }
        int fd = nextFd++;
        fdNode[fd] = &it->second;
        openFds.insert(fd);
        error = 0;
        return fd;
    }
    void close(int fd) override { openFds.erase(fd); }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        ScriptedNode& node = *fdNode.at(fd);
        if (request == VIDIOC_QUERYCAP) {
            if (node.capsError)
                return node.capsError;
            auto* caps = static_cast<v4l2_capability*>(arg);
            std::memcpy(caps->driver, node.driver, std::min(std::strlen(node.driver) + 1, sizeof caps->driver));
            std::memset(caps->card, 'X', sizeof caps->card);  // drivers may fill every byte
            std::memcpy(caps->card, node.card, std::min(std::strlen(node.card) + 1, sizeof caps->card));
            caps->capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
            caps->device_caps = node.caps;
            return 0;
        }
        if (request == VIDIOC_ENUM_FMT) {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (failing(node, request, f->index))
                return node.failErrno;
            if (node.endlessFormats) {
                f->pixelformat = v4l2_fourcc('N', 'V', '1', '2');
                return 0;
            }
            if (f->index >= node.formats.size())
                return EINVAL;
            f->pixelformat = node.formats[f->index].pixelFormat;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMESIZES) {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            if (failing(node, request, s->index))
                return node.failErrno;
            const ScriptedFormat* format = find(node, s->pixel_format);
            if (!format)
                return EINVAL;
            if (format->sizesUnsupported)
                return ENOTTY;
            if (node.endlessFormats)
                return EINVAL;
            if (s->index >= format->sizes.size())
                return EINVAL;
            const ScriptedSize& size = format->sizes[s->index];
            s->type = size.type;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                s->discrete = {size.width, size.height};
            } else {
                s->stepwise = {size.width, size.maxWidth, 16, size.height, size.maxHeight, 16};
            }
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            if (failing(node, request, i->index))
                return node.failErrno;
            const ScriptedSize* size = findSize(node, i->pixel_format, i->width, i->height);
            if (!size || i->index >= size->intervals.size() || (size->intervalRange && i->index > 0))
                return EINVAL;
            if (size->intervalRange) {
                i->type = V4L2_FRMIVAL_TYPE_STEPWISE;
                i->stepwise.min = size->intervals[0];
                i->stepwise.max = size->intervals[1];
                i->stepwise.step = {1, 1};
            } else {
                i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                i->discrete = size->intervals[i->index];
            }
            return 0;
        }
        if (request == VIDIOC_TRY_FMT) {
            auto* f = static_cast<v4l2_format*>(arg);
            const ScriptedFormat* format = find(node, f->fmt.pix.pixelformat);
            if (!format)
                return EINVAL;
            f->fmt.pix.field = format->field;
            f->fmt.pix.xfer_func = format->xfer;
            return 0;
        }
        return ENOTTY;
    }

private:
    static bool failing(const ScriptedNode& node, unsigned long request, uint32_t index)
    {
        return node.failRequest == request && node.failIndex == index;
    }
    static const ScriptedFormat* find(const ScriptedNode& node, uint32_t pixelFormat)
    {
        for (const ScriptedFormat& f : node.formats)
            if (f.pixelFormat == pixelFormat)
                return &f;
        return nullptr;
    }
    static const ScriptedSize* findSize(const ScriptedNode& node, uint32_t pixelFormat, uint32_t w, uint32_t h)
    {
        const ScriptedFormat* format = find(node, pixelFormat);
        if (!format)
            return nullptr;
        for (const ScriptedSize& s : format->sizes)
            if ((s.width == w && s.height == h) || (s.maxWidth == w && s.maxHeight == h))
                return &s;
        return nullptr;
    }

    int nextFd = 100;
    std::map<int, ScriptedNode*> fdNode;
};

struct TypeView {
    std::string subtype;
    uint32_t width, height, rateNumerator, rateDenominator;
    bool operator==(const TypeView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TypeView& t)
{
    return os << t.subtype << " " << t.width << "x" << t.height << " @" << t.rateNumerator << "/" << t.rateDenominator;
}

std::string subtype_name(const NativeMediaType& type)
{
    if (!type.subtype)
        return "-";
    uint32_t code = type.subtype->data1;
    return std::string{char(code), char(code >> 8), char(code >> 16), char(code >> 24)};
}

// Reads every native type until the end or a failure (returned).
MediaResult read_all(CameraReader& reader, std::vector<NativeMediaType>& out)
{
    for (uint32_t index = 0;; ++index) {
        NativeMediaType type;
        MediaResult r = reader.nativeType(index, type);
        if (r == kNoMoreTypes)
            return kOk;
        if (failed(r))
            return r;
        out.push_back(type);
    }
}

std::vector<TypeView> views(const std::vector<NativeMediaType>& types)
{
    std::vector<TypeView> out;
    for (const NativeMediaType& t : types) {
        uint64_t size = t.frameSize.value_or(0), rate = t.frameRate.value_or(1);
        out.push_back({subtype_name(t), uint32_t(size >> 32), uint32_t(size), uint32_t(rate >> 32), uint32_t(rate)});
    }
    return out;
}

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
    EXPECT_EQ(list.cameras[1].hardwareSource, 0u);   // loopback devices are software sources
    EXPECT_FALSE(list.cameras[2].friendlyName.has_value());
    EXPECT_EQ(list.cameras[3].friendlyName->size(), 32u);
    EXPECT_EQ(list.skipped.size(), 3u);
    EXPECT_TRUE(io.openFds.empty());
}

TEST(V4l2CameraList, UnreadableDeviceFolderIsAFailure)
{
    ScriptedIo io;
    io.nodesError = EACCES;
    V4l2CameraSource source(io);
    EXPECT_EQ(source.listCameras().result, kAccessDenied);
}

TEST(V4l2NativeTypes, EveryFormatSizeAndIntervalBecomesOneType)
{
    ScriptedIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {
        {V4L2_PIX_FMT_YUYV, {{V4L2_FRMSIZE_TYPE_DISCRETE, 640, 480, 0, 0, {{1, 30}, {1, 15}}},
                             {V4L2_FRMSIZE_TYPE_DISCRETE, 1280, 720, 0, 0, {{1001, 30000}}}}},
        {V4L2_PIX_FMT_MJPEG, {{V4L2_FRMSIZE_TYPE_DISCRETE, 1920, 1080, 0, 0, {}}}},             // no rates
        {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_STEPWISE, 160, 120, 4096, 2160, {{1, 60}, {1, 5}}, true}}},
        {V4L2_PIX_FMT_H264, {}, true},                                                           // sizes not listed
        {V4L2_PIX_FMT_YUV420, {{V4L2_FRMSIZE_TYPE_DISCRETE, 0, 0, 0, 0, {{0, 30}}}}},           // nonsense passes through
    };
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    EXPECT_TRUE(io.openFds.empty()) << "the node is closed once its formats are read";

    std::vector<NativeMediaType> types;
    ASSERT_EQ(read_all(*reader, types), kOk);
    std::vector<TypeView> expected = {
        {"YUY2", 640, 480, 30, 1},    {"YUY2", 640, 480, 15, 1},     {"YUY2", 1280, 720, 30000, 1001},
        {"MJPG", 1920, 1080, 0, 1},   {"NV12", 160, 120, 60, 1},      {"NV12", 160, 120, 5, 1},
        {"NV12", 4096, 2160, 60, 1},  {"NV12", 4096, 2160, 5, 1},     {"H264", 0, 0, 0, 1},
        {"I420", 0, 0, 30, 0},
    };
    EXPECT_EQ(views(types), expected);
    EXPECT_FALSE(types[3].frameRate.has_value());
    EXPECT_FALSE(types[8].frameSize.has_value());
    EXPECT_EQ(types[0].interlaceMode, kInterlaceProgressive);
}

TEST(V4l2NativeTypes, FieldOrderAndTransferFunctionAreReported)
{
    ScriptedIo io;
    ScriptedNode& node = io.devices["/dev/video0"];
    node.formats = {{V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, 720, 576, 0, 0, {{1, 25}}}}, false,
                     V4L2_FIELD_INTERLACED_TB, V4L2_XFER_FUNC_SMPTE2084}};
    V4l2CameraSource source(io);
    std::unique_ptr<CameraReader> reader;
    ASSERT_EQ(source.open("/dev/video0", reader), kOk);
    NativeMediaType type;
    ASSERT_EQ(reader->nativeType(0, type), kOk);
    EXPECT_EQ(type.interlaceMode, kInterlaceFieldInterleavedUpperFirst);
    EXPECT_EQ(type.transferFunction, kTransferSmpte2084);
}

struct FailureCase {
    const char* label;
    unsigned long request;
    uint32_t index;
    int error;
    size_t typesBefore;
    MediaResult expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class V4l2EnumerationFailure : public ::testing::TestWithParam<FailureCase> {};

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

INSTANTIATE_TEST_SUITE_P(Cases, V4l2EnumerationFailure, ::testing::Values(
    FailureCase{"second format fails", VIDIOC_ENUM_FMT, 1, EIO, 2, result_from_errno(EIO)},
    FailureCase{"unplugged during sizes", VIDIOC_ENUM_FRAMESIZES, 0, ENODEV, 0, kDeviceInvalidated},
    FailureCase{"second interval fails", VIDIOC_ENUM_FRAMEINTERVALS, 1, EIO, 0, result_from_errno(EIO)},
    FailureCase{"intervals not supported", VIDIOC_ENUM_FRAMEINTERVALS, 0, ENOTTY, 2, kOk}));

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
    char folder[] = "/tmp/corvane-v4l2-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/video0";
    std::FILE* created = std::fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);

    for (const std::string& path : {file, std::string(folder), std::string("/dev/null")}) {
        int error = 0;
        int fd = v4l2_system_io().open(path, error);
        EXPECT_LT(fd, 0) << path;
        EXPECT_EQ(error, ENODEV) << path;
        if (fd >= 0)
            v4l2_system_io().close(fd);
    }
    int error = 0;
    EXPECT_LT(v4l2_system_io().open(std::string(folder) + "/missing", error), 0);
    EXPECT_EQ(error, ENOENT);

    std::remove(file.c_str());
    ::rmdir(folder);
}

TEST(MediaResult, OnlyErrnoResultsHaveASystemMessage)
{
    EXPECT_FALSE(result_system_message(result_from_errno(EIO)).empty());
    EXPECT_TRUE(result_system_message(kAccessDenied).empty());
    EXPECT_EQ(com::guid_to_string(media_subtype_from_fourcc(fourcc('N', 'V', '1', '2'))),
              "{3231564E-0000-0010-8000-00AA00389B71}");
}

}  // namespace
