// Local camera capture through the V4L2 reader: a scripted streaming node delivers NV12,
// YUY2 and H.264 into a channel, ends it by unplugging, a source change or a read error,
// and runs a channel in local-camera mode through the engine's own receivers. A real
// /dev/video* camera is used by the last test when one is present.

#include "platform/media/v4l2_camera_capture.h"
#include "sources/camera_media.h"
#include "sources/channel_sources.h"
#include "sources/local_camera_source.h"
#include "sources/stream_engine.h"
#include "tests/platform/media/scripted_v4l2_stream.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/test_streams.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include "tests/support/case_name.h"

using namespace platform::media;

namespace {

// The configs name the camera by this by-id link rather than by /dev/video0; script_camera maps
// the node to it in io.stable.
const std::string kLink = "/dev/v4l/by-id/usb-Test_Camera-video-index0";
// Every scripted format and generated picture has this size. The pixel checks sample x=10 at y=2
// in the top half and at y=30 in the bottom half.
constexpr int kWidth = 64, kHeight = 32;

// Top half white, bottom half black, rows top-down as V4L2 delivers them.
std::vector<uint8_t> nv12_picture()
{
    // NV12 is a 64×32 Y plane followed by interleaved UV at half height, 64*32*3/2 = 3072 bytes.
    // Filling with 128 makes the chroma neutral. The first 1024 luma bytes are rows 0–15 at 235
    // (limited-range white), and rows 16–31 get 16 (black).
    std::vector<uint8_t> bytes(kWidth * kHeight * 3 / 2, 128);
    std::fill(bytes.begin(), bytes.begin() + kWidth * kHeight / 2, 235);
    std::fill(bytes.begin() + kWidth * kHeight / 2, bytes.begin() + kWidth * kHeight, 16);
    return bytes;
}

std::vector<uint8_t> yuy2_picture()
{
    // YUY2 packs two pixels as Y0 U Y1 V, so a row is 64*2 = 128 bytes. All bytes start at neutral
    // 128, and the loop overwrites only the even bytes, which are the Y samples.
    std::vector<uint8_t> bytes(kWidth * 2 * kHeight, 128);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth * 2; x += 2) bytes[size_t(y * kWidth * 2 + x)] = y < kHeight / 2 ? 235 : 16;
    return bytes;
}

std::vector<uint8_t> bytes_of(const QByteArray& data)
{
    return std::vector<uint8_t>(data.begin(), data.end());
}

const TestStream& h264_stream()
{
    // The stream is encoded on the first call only. Both the H.264 case's unit list and its PSNR
    // reference come from this one instance, so the decoded pictures are compared with the sources
    // they were encoded from.
    static const TestStream stream = [] {
        TestStreamOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.frames = 4;
        return encodeTestStream(options);
    }();
    return stream;
}

QImage picture_of(const VideoFrame& frame)
{
    // CPU frames carry their image directly, and GPU frames are read back. A frame with neither
    // gives a null image, which the size assertion then reports.
    if (!frame.image.isNull()) return frame.image;
    QString error;
    return frame.gpuFrame ? frame.gpuFrame->readImage(error) : QImage();
}

// The node that every test here opens: one format of each kind at 64×32.
void script_camera(ScriptedStreamIo& io)
{
    ScriptedNode& node = io.devices["/dev/video0"];
    node.card = "Test Camera";
    // Each format offers one discrete 64×32 size with a frame interval of 1/30 s, i.e. 30 fps.
    // NV12, YUYV and H.264 are the three formats the parameterised cases ask for.
    node.formats = {
        {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, kWidth, kHeight, 0, 0, {{1, 30}}}}},
        {V4L2_PIX_FMT_YUYV, {{V4L2_FRMSIZE_TYPE_DISCRETE, kWidth, kHeight, 0, 0, {{1, 30}}}}},
        {V4L2_PIX_FMT_H264, {{V4L2_FRMSIZE_TYPE_DISCRETE, kWidth, kHeight, 0, 0, {{1, 30}}}}},
    };
    io.stable["/dev/video0"] = kLink;
}

LocalCameraConfig config_for(const char* code)
{
    NativeMediaType type;
    // The four characters, e.g. "NV12", become the fourcc that is turned into a media subtype.
    // CameraMedia::profile then derives the config's profile from this native type.
    type.subtype = media_subtype_from_fourcc(fourcc(code[0], code[1], code[2], code[3]));
    type.frameSize = NativeMediaType::pack(kWidth, kHeight);
    type.frameRate = NativeMediaType::pack(30, 1);
    type.interlaceMode = kInterlaceProgressive;
    LocalCameraConfig config;
    config.deviceIdentifier = QString::fromStdString(kLink);
    config.profile = CameraMedia::profile(type);
    return config;
}

// What the capture tells its channel.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VideoFrame> frames;
    QStringList statuses;

    bool waitFrames(size_t n)
    {
        std::unique_lock lock(mutex);
        // The wait gives up after 10 s and returns false, which the callers' ASSERTs turn into a
        // failure instead of a hang.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= n; });
    }
    bool waitStatuses(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return statuses.size() >= n; });
    }
    void addFrame(const VideoFrame& frame)
    {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        changed.notify_all();
    }
};

// Members are built in declaration order and destroyed in reverse. `cameras` refers to `io`, and
// the decoder's callback reaches `channel`. `capture`, declared last, is torn down first, while
// everything it uses still exists.
class LocalCameraV4l2 : public ::testing::Test {
protected:
    void SetUp() override { script_camera(io); }
    bool start(const LocalCameraConfig& config, QString& error)
    {
        // Both the direct frame callback and the decoder built below add to the same
        // channel.frames. The test therefore counts frames whichever path a format takes. Statuses
        // are recorded, and decode states and the last text callback are dropped.
        return capture.start(
            config, {}, decoder, [this](const VideoFrame& f, int) { channel.addFrame(f); },
            [](const VideoDecodeState&) {},
            [this](const QString& text) {
                std::lock_guard lock(channel.mutex);
                channel.statuses << text;
                channel.changed.notify_all();
            },
            [](const QString&) {}, error);
    }

    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    ScriptedStreamIo io;
    V4l2CaptureSource cameras{io};
    Channel channel;
    VideoDecoder decoder{[this](const VideoFrame& f, int) { channel.addFrame(f); }, VideoAcceleration::CpuOnly};
    LocalCameraSource capture{&cameras};
};

// `units` yields the buffers delivered one per frame. `raw` selects exact pixel checks instead of
// a PSNR comparison.
struct FormatCase {
    const char* label;
    const char* code;
    std::function<std::vector<std::vector<uint8_t>>()> units;
    bool raw;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.label;
}

class LocalCameraV4l2Format : public LocalCameraV4l2, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LocalCameraV4l2Format, PicturesReachTheChannelWithTheDriversTimes)
{
    const FormatCase& c = GetParam();
    QString error;
    ASSERT_TRUE(start(config_for(c.code), error)) << error.toStdString();
    const auto units = c.units();
    for (size_t i = 0; i < units.size(); ++i) {
        io.deliverFrame(units[i], 5'000'000 + int64_t(i) * 33'333);
        // One at a time: a raw capture keeps only the newest sample.
        ASSERT_TRUE(channel.waitFrames(i + 1)) << channel.statuses.join(QLatin1Char('\n')).toStdString();
    }
    // stop must also end streaming on the scripted node.
    capture.stop();
    EXPECT_FALSE(io.streaming());
    std::lock_guard lock(channel.mutex);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(channel.frames[i].layout.timestampNs, (5'000'000 + int64_t(i) * 33'333) * 1000) << i;
        const QImage image = picture_of(channel.frames[i]);
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight)) << i;
        if (c.raw) {
            // Limited-range luma 235 must come out as pure white and 16 as pure black at x=10.
            EXPECT_EQ(image.pixelColor(10, 2), QColor(255, 255, 255)) << "top row";
            EXPECT_EQ(image.pixelColor(10, 30), QColor(0, 0, 0)) << "bottom row";
        } else {
            // H.264 is lossy, so each decoded picture i is compared with the encoder's source i at
            // more than 30 dB instead of exactly.
            EXPECT_GT(psnr(image, h264_stream().sources[i]), 30.0) << i;
        }
    }
}

// The raw cases deliver the same picture twice. The H.264 case delivers each of the four encoded
// Annex-B units from h264_stream.
INSTANTIATE_TEST_SUITE_P(Cases, LocalCameraV4l2Format,
                         ::testing::Values(FormatCase{"NV12", "NV12",
                                                      [] {
                                                          return std::vector{nv12_picture(), nv12_picture()};
                                                      },
                                                      true},
                                           FormatCase{"YUY2", "YUY2",
                                                      [] {
                                                          return std::vector{yuy2_picture(), yuy2_picture()};
                                                      },
                                                      true},
                                           FormatCase{"H.264 in Annex-B", "H264",
                                                      [] {
                                                          std::vector<std::vector<uint8_t>> units;
                                                          for (const auto& unit : h264_stream().units)
                                                              units.push_back(bytes_of(unit.data));
                                                          return units;
                                                      },
                                                      false}),
                         CaseName());

// `delivery` is the scripted event that ends the capture, and `text` is the prefix the second
// status must have.
struct EndCase {
    const char* label;
    ScriptedDelivery delivery;
    const char* text;  // the start of the one status
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.label;
}

class LocalCameraV4l2End : public LocalCameraV4l2, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LocalCameraV4l2End, EndsTheCaptureOnceWithItsText)
{
    const EndCase& c = GetParam();
    QString error;
    ASSERT_TRUE(start(config_for("NV12"), error)) << error.toStdString();
    // One frame is received first, so the end comes to a capture that is already running.
    io.deliverFrame(nv12_picture(), 1);
    ASSERT_TRUE(channel.waitFrames(1));
    io.deliver(c.delivery);
    io.deliverFrame(nv12_picture(), 2);  // never asked for
    // Two statuses are expected: the running status from start, then the one text of the ending.
    ASSERT_TRUE(channel.waitStatuses(2));
    EXPECT_TRUE(capture.finished());
    capture.stop();  // the capture is over: stop tears down what is left
    EXPECT_FALSE(capture.finished());
    EXPECT_EQ(io.pending(), 1u) << "no read after the end";
    std::lock_guard lock(channel.mutex);
    ASSERT_EQ(channel.statuses.size(), 2) << "one running status, one error";
    EXPECT_TRUE(channel.statuses[1].startsWith(QString::fromUtf8(c.text))) << channel.statuses[1].toStdString();
    EXPECT_EQ(channel.frames.size(), 1u);
}

// Two errno failures and a source change. The EIO text carries the system's strerror wording after
// the fixed prefix.
INSTANTIATE_TEST_SUITE_P(Cases, LocalCameraV4l2End,
                         ::testing::Values(EndCase{"unplugged",
                                                   {ScriptedDelivery::Failure, {}, 0, 0, ENODEV},
                                                   "摄像头已结束采集或设备不可用，请检查连接后重新开始"},
                                           EndCase{"the driver changed the format",
                                                   {ScriptedDelivery::SourceChange, {}, 0, 0, 0},
                                                   "摄像头采集格式已变化，请重新选择规格并开始"},
                                           EndCase{"a read error",
                                                   {ScriptedDelivery::Failure, {}, 0, 0, EIO},
                                                   "摄像头采集失败：Input/output error"}),
                         CaseName());

TEST_F(LocalCameraV4l2, ADriverThatSetsAnotherSizeIsRefusedAtStart)
{
    v4l2_pix_format other{};
    other.width = 32;
    other.height = 16;
    other.pixelformat = V4L2_PIX_FMT_NV12;
    // io.forced makes the scripted driver answer the format request with 32×16 instead of 64×32.
    // start must refuse this with the given text and close every descriptor it opened.
    io.forced = other;
    QString error;
    EXPECT_FALSE(start(config_for("NV12"), error));
    EXPECT_EQ(error, QStringLiteral("驱动改变了所选采集规格，已停止，未自动降低画质或帧率"));
    EXPECT_TRUE(io.openFds.empty());
}

// ---- the engine's own receivers in local-camera mode ----

TEST(LocalCameraEngine, TheEngineRunsTheCameraAndEndsWhenItIsUnplugged)
{
    testGuiApplication();
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    ScriptedStreamIo io;
    script_camera(io);
    V4l2CaptureSource cameras(io);
    // Channel 2 is run by the engine's own receivers, built by channel_sources around the scripted
    // camera source.
    StreamEngine engine(nullptr, 2, channel_sources({}, &cameras));
    QStringList statuses;
    bool ended = false;
    QObject context;
    QObject::connect(&engine, &StreamEngine::statusChanged, &context, [&](const QString& t) { statuses << t; });
    QObject::connect(&engine, &StreamEngine::ended, &context, [&] { ended = true; });
    ASSERT_TRUE(engine.start(StreamEngine::LocalCamera, {}, {}, {}, PhoneDevice(), VideoAcceleration::Automatic, {},
                             config_for("YUY2")));
    ASSERT_TRUE(pumpUntil([&] { return io.streaming(); })) << statuses.join(QLatin1Char('\n')).toStdString();
    uint64_t sequence = 0;
    // The current sequence is taken before delivering, so the wait below detects a newer frame
    // instead of an older one.
    engine.latestVideoFrame(&sequence);
    io.deliverFrame(yuy2_picture(), 42);
    VideoFrame latest;
    ASSERT_TRUE(pumpUntil([&] {
        uint64_t now = 0;
        latest = engine.latestVideoFrame(&now);
        return now > sequence;
    })) << statuses.join(QLatin1Char('\n')).toStdString();
    // 42 µs from the driver arrives as 42,000 ns.
    EXPECT_EQ(latest.layout.timestampNs, 42'000);
    EXPECT_EQ(picture_of(latest).pixelColor(10, 2), QColor(255, 255, 255));
    // The running status reports size, rate and format of the chosen profile.
    EXPECT_TRUE(statuses.contains(QStringLiteral("本机摄像头采集中 · 64×32 · 30fps · YUY2")))
        << statuses.join(QLatin1Char('\n')).toStdString();

    // ENODEV stands for an unplugged camera. The engine must end the run, report the camera text
    // instead of the unavailable-mode text, drop the picture and close the node.
    io.deliver({ScriptedDelivery::Failure, {}, 0, 0, ENODEV});
    ASSERT_TRUE(pumpUntil([&] { return ended; })) << "an unplugged camera ends the run by itself";
    EXPECT_TRUE(statuses.contains(QStringLiteral("摄像头已结束采集或设备不可用，请检查连接后重新开始")));
    EXPECT_FALSE(statuses.contains(QStringLiteral("此输入方式在当前版本中不可用")));
    EXPECT_FALSE(engine.frameInfo().hasPicture);
    EXPECT_TRUE(io.openFds.empty());
}

// ---- a real camera, when this machine has one ----

TEST(LocalCameraDevice, ARealCameraDeliversAPicture)
{
    QString error;
    const QList<LocalCameraDevice> devices = LocalCameraSource::devices(&error);
    // Machines without a V4L2 capture device skip; the error text from devices() goes into the
    // skip message.
    if (devices.isEmpty())
        GTEST_SKIP() << "no V4L2 capture device on this machine (" << error.toStdString()
                     << "); the reader was tested against the scripted node only";
    const QList<LocalCameraProfile> profiles = LocalCameraSource::profiles(devices[0].identifier, &error);
    // recommendedProfile returns a negative index when none of the device's formats is one this
    // capture takes.
    const int chosen = LocalCameraSource::recommendedProfile(profiles);
    if (chosen < 0)
        GTEST_SKIP() << devices[0].name.toStdString() << " offers no NV12, YUY2 or H.264 format this capture takes";
    LocalCameraConfig config;
    config.deviceIdentifier = devices[0].identifier;
    config.profile = profiles[chosen];
    Channel channel;
    VideoDecoder decoder([&](const VideoFrame& f, int) { channel.addFrame(f); }, VideoAcceleration::CpuOnly);
    // The capture uses the system's V4L2 source here instead of a script.
    LocalCameraSource capture(&capture_system_source());
    const bool started = capture.start(
        config, {}, decoder, [&](const VideoFrame& f, int) { channel.addFrame(f); }, [](const VideoDecodeState&) {},
        [&](const QString& text) {
            std::lock_guard lock(channel.mutex);
            channel.statuses << text;
            channel.changed.notify_all();
        },
        [](const QString&) {}, error);
    ASSERT_TRUE(started) << devices[0].name.toStdString() << ": " << error.toStdString();
    ASSERT_TRUE(channel.waitFrames(1)) << channel.statuses.join(QLatin1Char('\n')).toStdString();
    capture.stop();
    std::lock_guard lock(channel.mutex);
    // The first picture must have the size of the chosen profile.
    EXPECT_EQ(picture_of(channel.frames[0]).size(), QSize(config.profile.width, config.profile.height));
}

}  // namespace
