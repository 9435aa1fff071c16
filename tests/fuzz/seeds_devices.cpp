// Seeds of the device and shared-object harnesses: frame layouts as the producers write
// them, a published frame header with its payload and a consumer table, USB device
// folders as sysfs shows an iPhone and its hub, a camera driver's answers to the listing,
// the format walk and streaming, and raw camera pictures in the layouts drivers give them.
#include "tests/fuzz/fuzz_seeds.h"
#include "video/transport/camera_frame_layout.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_header.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename Record>
std::string bytesOf(const Record& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string frameLayout(const CameraFrameLayout& layout)
{
    const uint32_t payload = uint32_t(layout.payloadBytes());
    return bytesOf(layout) + bytesOf(payload);
}

// The harness's frozen clock reads 1,000,000 ms: the header was written just now.
std::string publishedFrame(const CameraFrameLayout& layout, uint32_t request)
{
    SharedImageHeader header{};
    header.magic = SharedImageHeader::kMagic;
    header.payloadSize = uint32_t(layout.payloadBytes());
    header.sequence = 3;
    header.tickMs = 1'000'000;
    header.layout = layout;
    header.publishedNs = 5'000'000;
    CameraUsageTable table{};
    table.magic = CameraUsageMemory::kMagic;
    // A running consumer in the first slot (pid 1 stands, but its start time does not
    // match, so the table counts it gone) and a paused one further on.
    table.entries[0] = {
        1, 77, 1, CameraUsageMemory::kStateRunning, uint32_t(layout.width), uint32_t(layout.height), 60, 0x3231564E};
    table.entries[5] = {2, 78, 1, CameraUsageMemory::kStatePaused, 640, 480, 30, 0x32595559};
    std::string payload(header.payloadSize, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 64);
    return bytesOf(header) + bytesOf(request) + bytesOf(table) + payload;
}

// Records "name|attribute|value" separated by NUL bytes; "driver" names a bound driver.
std::string usbTree(const std::vector<std::string>& records)
{
    std::string out;
    for (const std::string& record : records) out += record + std::string(1, '\0');
    return out;
}

// The answers of a camera driver, one per request the listing and the format walk make:
// a byte of 16 or more for success followed by the request's reply, or a small byte for a
// failure (odd: EINVAL, the end of a list).
class DriverAnswers {
public:
    template <typename Reply>
    DriverAnswers& ok(const Reply& reply)
    {
        bytes_ += '\x20' + bytesOf(reply);
        return *this;
    }
    DriverAnswers& end()
    {
        bytes_ += '\x01';
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

v4l2_capability capture(const char* card, const char* driver)
{
    v4l2_capability caps{};
    std::strncpy(reinterpret_cast<char*>(caps.card), card, sizeof caps.card);
    std::strncpy(reinterpret_cast<char*>(caps.driver), driver, sizeof caps.driver);
    caps.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return caps;
}

v4l2_fmtdesc format(uint32_t index, uint32_t pixelFormat)
{
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    description.pixelformat = pixelFormat;
    return description;
}

v4l2_frmsizeenum discreteSize(uint32_t index, uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = pixelFormat;
    size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size.discrete = {width, height};
    return size;
}

v4l2_format tried(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t field)
{
    v4l2_format tried{};
    tried.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    tried.fmt.pix.width = width;
    tried.fmt.pix.height = height;
    tried.fmt.pix.pixelformat = pixelFormat;
    tried.fmt.pix.field = field;
    return tried;
}

v4l2_frmivalenum interval(uint32_t index, uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t numerator,
                          uint32_t denominator)
{
    v4l2_frmivalenum entry{};
    entry.index = index;
    entry.pixel_format = pixelFormat;
    entry.width = width;
    entry.height = height;
    entry.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    entry.discrete = {numerator, denominator};
    return entry;
}

// Listing two nodes (a camera and a loopback device), then opening the first: YUYV at two
// sizes with two rates each, then MJPEG over a stepwise range of sizes and rates.
std::string cameraWalk()
{
    DriverAnswers answers;
    answers.ok(capture("USB 2.0 Camera", "uvcvideo")).ok(capture("Dummy video device", "v4l2 loopback"));
    answers.ok(capture("USB 2.0 Camera", "uvcvideo"));
    answers.ok(format(0, V4L2_PIX_FMT_YUYV))
        .ok(discreteSize(0, V4L2_PIX_FMT_YUYV, 640, 480))
        .ok(discreteSize(1, V4L2_PIX_FMT_YUYV, 1280, 720))
        .end();
    for (auto [width, height] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
        answers.ok(tried(V4L2_PIX_FMT_YUYV, width, height, V4L2_FIELD_NONE))
            .ok(interval(0, V4L2_PIX_FMT_YUYV, width, height, 1, 30))
            .ok(interval(1, V4L2_PIX_FMT_YUYV, width, height, 1, 15))
            .end();
    }
    v4l2_frmsizeenum range{};
    range.pixel_format = V4L2_PIX_FMT_MJPEG;
    range.type = V4L2_FRMSIZE_TYPE_STEPWISE;
    range.stepwise = {320, 1920, 16, 240, 1080, 8};
    answers.ok(format(1, V4L2_PIX_FMT_MJPEG)).ok(range);
    for (auto [width, height] : {std::pair<uint32_t, uint32_t>{320, 240}, {1920, 1080}}) {
        v4l2_frmivalenum rates{};
        rates.pixel_format = V4L2_PIX_FMT_MJPEG;
        rates.width = width;
        rates.height = height;
        rates.type = V4L2_FRMIVAL_TYPE_STEPWISE;
        rates.stepwise = {{1, 60}, {1, 5}, {1, 1}};
        answers.ok(tried(V4L2_PIX_FMT_MJPEG, width, height, V4L2_FIELD_INTERLACED)).ok(rates);
    }
    answers.end();
    return answers.bytes();
}

// Little-endian bytes of a number, as the camera harnesses read their operands.
std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

// A camera driver's streaming answers, in the order capture asks: after the listed size and
// the chosen format (0 NV12, 1 YUYV), the format it sets and then reports (with its pitch
// and colour description), the frame interval, four buffers of `bufferBytes` and their
// queueing, then `frames` filled buffers, each taken after a wait that saw it and given back
// after its upload; then a damaged buffer and a source change. The first byte of each
// answer is the request's error, none here.
std::string streamingSession(uint8_t chosen, uint32_t width, uint32_t height, uint32_t pitch, uint32_t bufferBytes,
                             uint8_t encoding, uint8_t quantization, int frames)
{
    const std::string ok(1, '\0');
    std::string out = le(width, 2) + le(height, 2) + static_cast<char>(chosen);
    out += ok + ok;  // the format set, the interval set
    out += ok + static_cast<char>(chosen) + le(width, 2) + le(height, 2) + le(pitch, 4) +
           static_cast<char>(V4L2_FIELD_NONE) + static_cast<char>(V4L2_COLORSPACE_REC709) +
           static_cast<char>(encoding) + static_cast<char>(quantization);
    out += ok + le(1, 1) + le(30, 1);  // a thirtieth of a second per frame
    out += ok + le(4, 1);
    for (int i = 0; i < 4; ++i) out += ok + le(bufferBytes, 3);
    for (int i = 0; i < 4; ++i) out += ok;
    out += ok + ok;  // the source-change subscription, the stream's start
    const std::string readable = le(POLLIN << 3, 1), urgent = le(POLLPRI << 3, 1);
    const uint32_t used = chosen == 1 ? 2 * width * height : width * height * 3 / 2;
    for (int frame = 0; frame < frames; ++frame) {
        out += readable + ok + le(uint64_t(frame % 4), 1) + le(0, 1) + le(used, 4) + le(1000, 4) +
               le(uint64_t(frame) * 33'333, 4);
        out += ok;  // given back
    }
    out += readable + ok + le(uint64_t(frames % 4), 1) + le(1, 1) + le(used, 4) + le(1001, 4) + le(0, 4);
    out += ok;  // the damaged buffer goes back at once
    out += urgent + ok + le(1, 1);
    return out;
}

// A raw picture for the upload harness: the flags (bit 0 YUY2; colour matrix, range and
// siting given; the buffer start hidden), the size, the colour description, the pitch, the
// first scan line's offset, the reported length and the valid bytes, then the buffer with
// a ramp in it.
std::string rawPicture(uint8_t flags, uint16_t width, uint16_t height, uint8_t matrix, uint8_t range, uint8_t siting,
                       int32_t pitch, uint32_t offset, uint32_t reported, uint32_t valid, size_t bufferBytes)
{
    std::string out = static_cast<char>(flags) + le(width, 2) + le(height, 2) + static_cast<char>(matrix) +
                      static_cast<char>(range) + static_cast<char>(siting) + le(uint32_t(pitch), 4) + le(offset, 4) +
                      le(reported, 4) + le(valid, 4);
    for (size_t i = 0; i < bufferBytes; ++i) out += static_cast<char>(16 + i % 220);
    return out;
}

// Mutex and event records as their own users leave them (free; held by a process long gone,
// pid 0x7ffffff0; held by pid 1 with a start time that does not match), then steps.
std::vector<std::string> ipcRecords()
{
    auto records = [](uint32_t word, uint32_t owner, uint64_t start, uint32_t event) {
        std::string mutex(64, '\0'), signalled(64, '\0');
        std::memcpy(mutex.data(), &word, 4);
        std::memcpy(mutex.data() + 4, &owner, 4);
        std::memcpy(mutex.data() + 8, &start, 8);
        std::memcpy(signalled.data(), &event, 4);
        return mutex + signalled;
    };
    const std::string steps(
        "\x00\x01\x02\x03\x02\x04\x05\x10\x00\x06\x08\x02\x07\x00\x01\x00\x00\x80\x00\x00\x00\x00\x00", 23);
    return {records(0, 0, 0, 0) + steps, records(0x7ffffff0, 0x7ffffff0, 99, 1) + steps,
            records(0x80000001, 1, 12345, 7) + steps, records(0, 0, 0, 0xffffffff) + std::string("\x03\x02\x02", 3)};
}

// Markers as a killed session leaves them, and as a hostile program could write them.
std::vector<std::string> usbMarkers()
{
    return {"1-1:1.1 @/drivers/ipheth\n1-1:1.2 @/drivers/usbmux\n",
            "1-1:1.0 @/drivers/usbmux\n1-1:1.1 @/drivers/usbfs\n",
            "2-1:1.0 @/drivers/ipheth\n1-1:1.1 @/elsewhere\n1-1:1.1 @/drivers/sneaky\n",
            "1-1:1.1 @/drivers/../elsewhere\n1-1:1.1 @/devices/../drivers/ipheth extra\n",
            "../../elsewhere @/drivers/ipheth\n1-1:1.1\n\n 1-1:1.2   @/drivers/ipheth \n"};
}

// The component installer's command lines: a camera name as typed in the rename dialog,
// parameter texts as the main window passes them, and argument lists as the USB input
// passes them, each after the byte that picks the form (its value modulo 3) and the
// language (bit 7).
std::vector<std::string> installerCommands()
{
    const std::string phone = "USB\\VID_05AC&PID_12A8\\00008030001A2D3E0C00802E";
    const std::string ready = "Local\\Corvane.USB.Ready.0123456789abcdef0123456789abcdef";
    auto typed = [](bool english, const std::string& name) { return std::string(1, english ? '\x81' : '\0') + name; };
    auto line = [](bool english, const std::string& text) { return std::string(1, english ? '\x82' : '\1') + text; };
    auto listed = [](const std::vector<std::string>& arguments) {
        std::string out(1, '\2');
        for (size_t i = 0; i < arguments.size(); ++i) out += (i ? std::string(1, '\0') : std::string()) + arguments[i];
        return out;
    };
    return {typed(false, "Corvane Camera"),
            typed(true, "a\\\"b"),
            typed(false, "cam\\"),
            typed(true, "直播 摄像头"),
            line(false, "--install --language zh_CN"),
            line(true, "--rename-camera \"say \\\"hi\\\"\" --language en"),
            line(false, "--register-library /usr/lib/corvane/CorvaneCamera64.so"),
            line(false, "--usb-session \"" + phone + "\" 4242 " + ready),
            listed({"--usb-session", phone, "4242", ready}),
            listed({"--rename-camera", "--language", "--language", "en"}),
            listed({"--install"})};
}

}  // namespace

void addDeviceSeeds(FuzzSeeds& seeds)
{
    seeds["fuzz_ipc_records"] = ipcRecords();
    seeds["fuzz_usb_session_marker"] = usbMarkers();
    seeds["fuzz_installer_command"] = installerCommands();
    seeds["fuzz_frame_layout"] = {
        frameLayout(CameraFrameLayout::rgba(64, 48, 256)), frameLayout(CameraFrameLayout::rgb32(64, 48)),
        frameLayout(CameraFrameLayout::nv12(64, 48, false)), frameLayout(CameraFrameLayout::nv12(63, 47, true)),
        frameLayout(CameraFrameLayout::rgba(4096, 4096, 16384))};
    // The request picks the format the pin asks for: 0 any (NV12 sample), 1 RGB32, 3 I420.
    seeds["fuzz_shared_memory"] = {publishedFrame(CameraFrameLayout::nv12(64, 48, true), 0),
                                   publishedFrame(CameraFrameLayout::nv12(64, 48, true), 1),
                                   publishedFrame(CameraFrameLayout::nv12(32, 16, false), 3),
                                   publishedFrame(CameraFrameLayout::rgba(32, 16, 128), 4)};
    seeds["fuzz_usb_tree"] = {usbTree({"usb1|idVendor|1d6b\n",
                                       "usb1|idProduct|0002\n",
                                       "usb1|product|xHCI Host Controller\n",
                                       "usb1|driver|usb",
                                       "1-1|idVendor|05ac\n",
                                       "1-1|idProduct|12a8\n",
                                       "1-1|serial|00008030001a2d3e0c00802e\n",
                                       "1-1|product|iPhone\n",
                                       "1-1|driver|usb",
                                       "1-1:1.0|bInterfaceNumber|00\n",
                                       "1-1:1.0|driver|usbfs",
                                       "1-1:1.1|bInterfaceNumber|01\n",
                                       "1-1:1.3|bInterfaceNumber|03\n",
                                       "1-1:1.3|driver|usbfs",
                                       "1-2|idVendor|046d\n",
                                       "1-2|idProduct|085c\n",
                                       "1-2|product|C922 Pro Stream Webcam\n",
                                       "1-2.4|idVendor|05ac\n",
                                       "1-2.4|idProduct|12a8\n",
                                       "1-2.4|serial|not a/serial, with\\marks\n"})};
    seeds["fuzz_v4l2_devices"] = {cameraWalk()};
    // NV12 with rows as wide as the picture, BT.601 in limited range; YUYV with padded
    // rows, BT.709 in full range.
    seeds["fuzz_v4l2_capture"] = {
        streamingSession(0, 64, 32, 64, 64 * 48, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_LIM_RANGE, 3),
        streamingSession(1, 64, 32, 160, 160 * 32, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE, 2)};
    // NV12 as tight as it gets, and with padded rows; YUY2 with its rows going upwards from
    // the end of the buffer; YUY2 and NV12 behind a two-dimensional lock.
    seeds["fuzz_camera_upload"] = {rawPicture(14, 64, 32, 1, 1, 6, 64, 0, 0, 64 * 48, 64 * 48),
                                   rawPicture(0, 64, 32, 0, 0, 0, 96, 0, 0, 96 * 48, 96 * 48),
                                   rawPicture(1, 32, 16, 2, 2, 0, -64, 15 * 64, 0, 64 * 16, 64 * 16),
                                   rawPicture(17, 32, 16, 0, 0, 0, 96, 0, 64 * 16, 64 * 16, 0),
                                   rawPicture(16 | 8, 64, 32, 0, 0, 2, 128, 0, 64 * 48, 64 * 48, 0)};
}
