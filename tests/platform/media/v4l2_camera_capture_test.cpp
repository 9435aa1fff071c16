// The V4L2 capture reader against a scripted streaming node (read answers, buffers going
// back to the driver, the format the driver really set, failures) and against the
// system's own device files where no camera is needed.
#include "platform/media/v4l2_camera_capture.h"
#include "tests/platform/media/scripted_v4l2_stream.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include "tests/support/case_name.h"

using namespace platform::media;

namespace {

// Records one call to onReadSample. time100ns is in 100 ns units, and the sample is held only when
// the test asks for it.
struct Answer {
    MediaResult status = kOk;
    uint32_t flags = 0;
    int64_t time100ns = 0;
    std::vector<uint8_t> bytes;  // the sample's bytes, copied on the reader's thread
    std::shared_ptr<CaptureSample> sample;
};

// Records what the reader answers; a test keeps or drops the samples.
class Recorder : public CaptureCallback {
public:
    void onReadSample(MediaResult status, uint32_t flags, int64_t time100ns,
                      std::shared_ptr<CaptureSample> sample) override
    {
        // The sample outlives this call only when keepSamples is set; the buffer-counting test
        // relies on that.
        Answer answer{status, flags, time100ns, {}, keepSamples ? sample : nullptr};
        if (sample) {
            const uint8_t *scan0 = nullptr, *start = nullptr;
            int32_t pitch = 0;
            size_t length = 0;
            if (!failed(sample->lock(scan0, pitch, start, length))) {
                // The copy is bounded by currentLength, the bytes the frame really filled, not the
                // whole mapped length.
                answer.bytes.assign(start, start + std::min(length, sample->currentLength()));
                sample->unlock();
            }
        }
        // The bytes are copied before the recorder's lock is taken, so the sample is never locked
        // while a test thread holds that mutex.
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
        changed.notify_all();
    }
    void onFlush() override
    {
        std::lock_guard lock(mutex);
        ++flushes;
        changed.notify_all();
    }
    void onEvent(MediaResult) override {}

    // Waits for at least n answers; tests check the exact count themselves after a flush.
    bool waitAnswers(size_t n, int ms = 10000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answers.size() >= n; });
    }
    bool waitFlushes(int n, int ms = 10000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flushes >= n; });
    }

    bool keepSamples = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
    int flushes = 0;
};

// The stable link that SetUp gives /dev/video0; opening it resolves back to that node.
const std::string kLink = "/dev/v4l/by-id/usb-Test_Camera-video-index0";

class V4l2Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScriptedNode& node = io.devices["/dev/video0"];
        node.card = "Test Camera";
        // YUYV lists two intervals, so the reader should offer four native types: YUYV at 30 and
        // at 15, NV12 at 60 and H264 at 30.
        node.formats = {
            {V4L2_PIX_FMT_YUYV, {{V4L2_FRMSIZE_TYPE_DISCRETE, 8, 4, 0, 0, {{1, 30}, {1, 15}}}}},
            {V4L2_PIX_FMT_NV12, {{V4L2_FRMSIZE_TYPE_DISCRETE, 8, 4, 0, 0, {{1, 60}}}}},
            {V4L2_PIX_FMT_H264, {{V4L2_FRMSIZE_TYPE_DISCRETE, 64, 32, 0, 0, {{1, 30}}}}},
        };
        io.stable["/dev/video0"] = kLink;
    }
    void TearDown() override
    {
        // The reader is reset first and kept samples are dropped next, because either may still
        // hold the descriptor or a mapping.
        reader.reset();
        recorder->answers.clear();  // samples kept by a test go before the counts are read
        EXPECT_TRUE(io.openFds.empty()) << "the descriptor is closed";
        EXPECT_EQ(io.mapped(), 0) << "every buffer is unmapped";
    }
    // Opens the camera, chooses native type `index` and asks for the first sample.
    void open(uint32_t index)
    {
        ASSERT_EQ(source.openCapture(kLink, recorder, reader), kOk);
        ASSERT_EQ(reader->setCurrentType(index), kOk);
        CaptureType type;
        // currentType is checked so that a failed set shows up before the test reads.
        ASSERT_EQ(reader->currentType(type), kOk);
    }

    ScriptedStreamIo io;
    V4l2CaptureSource source{io};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<CaptureReader> reader;
};

TEST_F(V4l2Capture, NativeTypesAreTheListedFormatsAndTheDriverSaysWhatItSet)
{
    ASSERT_EQ(source.openCapture(kLink, recorder, reader), kOk);
    CaptureType type;
    std::vector<std::pair<uint32_t, uint64_t>> seen;  // code, frame rate
    uint32_t index = 0;
    // The walk stops at the first index the reader refuses, and asking that index again must give
    // kNoMoreTypes.
    for (; reader->nativeType(index, type) == kOk; ++index)
        seen.emplace_back(type.native.subtype->data1, *type.native.frameRate);
    EXPECT_EQ(reader->nativeType(index, type), kNoMoreTypes);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(fourcc('Y', 'U', 'Y', '2'), NativeMediaType::pack(30, 1)));
    EXPECT_EQ(seen[1], std::make_pair(fourcc('Y', 'U', 'Y', '2'), NativeMediaType::pack(15, 1)));

    // Index 1 is YUYV at 1/15 s, so the driver should see a YUYV S_FMT and an S_PARM of 1/15.
    ASSERT_EQ(reader->setCurrentType(1), kOk);
    EXPECT_EQ(io.format().pixelformat, V4L2_PIX_FMT_YUYV) << "the driver's code, not the desktop's name";
    EXPECT_EQ(io.timePerFrame().numerator, 1u);
    EXPECT_EQ(io.timePerFrame().denominator, 15u);
    ASSERT_EQ(reader->currentType(type), kOk);
    EXPECT_EQ(type.native.subtype->data1, fourcc('Y', 'U', 'Y', '2'));
    EXPECT_EQ(type.native.frameSize, NativeMediaType::pack(8, 4));
    EXPECT_EQ(type.native.frameRate, NativeMediaType::pack(15, 1));
    EXPECT_EQ(type.native.interlaceMode, kInterlaceProgressive);
    // 16 is 8 pixels times 2 bytes, the line length that S_FMT derives for YUYV.
    EXPECT_EQ(type.defaultStride, 16);

    // A driver that picks another size than the one asked: the reader reports it as it is.
    v4l2_pix_format other{};
    other.width = 4;
    other.height = 2;
    other.pixelformat = V4L2_PIX_FMT_NV12;
    // The script now stores NV12 4x2 whatever is asked, so currentType has to follow what G_FMT
    // reports, not what index 0 named.
    io.forced = other;
    ASSERT_EQ(reader->setCurrentType(0), kOk);
    ASSERT_EQ(reader->currentType(type), kOk);
    EXPECT_EQ(type.native.subtype->data1, fourcc('N', 'V', '1', '2'));
    EXPECT_EQ(type.native.frameSize, NativeMediaType::pack(4, 2));
}

TEST_F(V4l2Capture, ColourDescriptionFollowsTheDriversEncodingAndQuantization)
{
    struct Case {
        uint32_t encoding, quantization, colorspace;
        // nullopt means the reader leaves the matrix or range unset; for example, the JPEG
        // colourspace with default quantization still expects range 1.
        std::optional<uint32_t> matrix, range;
    } cases[] = {
        {V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, V4L2_COLORSPACE_SRGB, std::nullopt, std::nullopt},
        {V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_LIM_RANGE, V4L2_COLORSPACE_SMPTE170M, 2u, 2u},
        {V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE, V4L2_COLORSPACE_REC709, 1u, 1u},
        {V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, V4L2_COLORSPACE_JPEG, std::nullopt, 1u},
        {V4L2_YCBCR_ENC_BT2020, V4L2_QUANTIZATION_DEFAULT, V4L2_COLORSPACE_BT2020, 7u, std::nullopt},
    };
    ASSERT_EQ(source.openCapture(kLink, recorder, reader), kOk);
    ASSERT_EQ(reader->setCurrentType(0), kOk);
    // G_FMT reads the colour knobs on every call, so each case needs only a new currentType and no
    // new format.
    for (const Case& c : cases) {
        io.ycbcrEncoding = c.encoding;
        io.quantization = c.quantization;
        io.colorspace = c.colorspace;
        CaptureType type;
        ASSERT_EQ(reader->currentType(type), kOk);
        EXPECT_EQ(type.yuvMatrix, c.matrix) << c.encoding;
        EXPECT_EQ(type.nominalRange, c.range) << c.encoding << "/" << c.quantization;
    }
}

struct AnswerCase {
    const char* label;
    std::vector<ScriptedDelivery> deliveries;
    MediaResult status;
    uint32_t flags;
    int64_t time100ns;
    std::vector<uint8_t> bytes;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.label;
}

// Uses the same fixture with one run for each AnswerCase; PrintTo names a failing run by its
// label.
class V4l2CaptureAnswer : public V4l2Capture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(V4l2CaptureAnswer, OneReadGetsOneAnswer)
{
    const AnswerCase& c = GetParam();
    open(0);
    // All deliveries are queued before the read, so the reader meets them in script order.
    for (const ScriptedDelivery& d : c.deliveries) io.deliver(d);
    ASSERT_EQ(reader->readSample(), kOk);
    ASSERT_TRUE(recorder->waitAnswers(1));
    // A flush is answered on the reader's thread after everything before it: no second
    // answer was given without a second request.
    ASSERT_EQ(reader->flush(), kOk);
    ASSERT_TRUE(recorder->waitFlushes(1));
    // Holding the recorder's lock keeps the answers steady while they are read.
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->answers.size(), 1u);
    const Answer& a = recorder->answers[0];
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.time100ns, c.time100ns);
    EXPECT_EQ(a.bytes, c.bytes);
}

ScriptedDelivery frame(std::vector<uint8_t> bytes, int64_t microseconds, uint32_t flags = 0)
{
    // Fields are set in declaration order: kind, bytes, microseconds, flags; error stays 0.
    return {ScriptedDelivery::Frame, std::move(bytes), microseconds, flags};
}

ScriptedDelivery source_change()
{
    return {ScriptedDelivery::SourceChange, {}, 0, 0, 0};
}

ScriptedDelivery failure(int error)
{
    return {ScriptedDelivery::Failure, {}, 0, 0, error};
}

// 64 bytes is exactly one YUYV 8x4 image, so the buffers opened with type 0 take it uncut.
const std::vector<uint8_t> kPicture(64, 0x5A);

// Times are microseconds times ten: 1'234'567 becomes 12'345'670 and 7 becomes 70. Deliveries
// after the first answer stay pending, and after ENODEV the device stays gone, so the trailing
// frame is never dequeued.
INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2CaptureAnswer,
    ::testing::Values(
        AnswerCase{"a picture with its time",
                   {frame(kPicture, 1'234'567), frame({1, 2}, 2'000'000)},
                   kOk,
                   0,
                   12'345'670,
                   kPicture},
        AnswerCase{"a damaged picture is skipped",
                   {frame({9, 9}, 5, V4L2_BUF_FLAG_ERROR), frame(kPicture, 7)},
                   kOk,
                   0,
                   70,
                   kPicture},
        AnswerCase{"the device vanished", {failure(ENODEV), frame(kPicture, 7)}, kOk, kReadError, 0, {}},
        AnswerCase{"the end of the stream", {failure(EPIPE)}, kOk, kReadEndOfStream, 0, {}},
        AnswerCase{"a read error", {failure(EIO)}, result_from_errno(EIO), 0, 0, {}},
        AnswerCase{
            "the driver changed the source", {source_change(), frame(kPicture, 7)}, kOk, kReadNativeTypeChanged, 0, {}},
        AnswerCase{
            "a last empty buffer ends the stream", {frame({}, 0, V4L2_BUF_FLAG_LAST)}, kOk, kReadEndOfStream, 0, {}}),
    CaseName());

TEST_F(V4l2Capture, BuffersGoBackWithTheirSamplesAndOutliveTheReader)
{
    recorder->keepSamples = true;
    open(2);  // NV12
    // Each kept sample holds one buffer out of the driver's queue, so the queue shrinks by one per
    // answer.
    const size_t buffers = V4l2CaptureSource::kBufferCount;
    for (int i = 0; i < 3; ++i) {
        // Each frame is 48 bytes filled with i+1, one full NV12 8x4 image stamped i microseconds.
        io.deliverFrame(std::vector<uint8_t>(48, uint8_t(i + 1)), i);
        ASSERT_EQ(reader->readSample(), kOk);
        ASSERT_TRUE(recorder->waitAnswers(size_t(i) + 1));
    }
    EXPECT_EQ(io.queuedBuffers(), buffers - 3) << "three samples hold three buffers";
    {
        std::lock_guard lock(recorder->mutex);
        // Releasing the first sample should queue its buffer again; waitQueued waits for that
        // under the device lock.
        recorder->answers[0].sample.reset();
    }
    EXPECT_TRUE(io.waitQueued(buffers - 2)) << "a released sample's buffer is queued again";

    std::shared_ptr<CaptureSample> kept;
    {
        std::lock_guard lock(recorder->mutex);
        kept = recorder->answers[2].sample;
        recorder->answers.clear();
    }
    reader.reset();  // stops streaming while a sample is still held
    EXPECT_FALSE(io.streaming());
    const uint8_t *scan0 = nullptr, *start = nullptr;
    int32_t pitch = 0;
    size_t length = 0;
    ASSERT_EQ(kept->lock(scan0, pitch, start, length), kOk);
    EXPECT_EQ(pitch, 8) << "NV12 rows of the driver's line length";
    EXPECT_EQ(kept->currentLength(), 48u);
    // 3 is the fill of the third frame, so the mapping still shows its picture after streaming
    // stopped.
    EXPECT_EQ(start[47], 3) << "the held picture is still mapped";
    kept->unlock();
    EXPECT_EQ(io.openFds.size(), 1u) << "the descriptor lives with the last sample";
    kept.reset();
    EXPECT_TRUE(io.openFds.empty());
    EXPECT_EQ(io.mapped(), 0);
}

TEST_F(V4l2Capture, StartFailuresComeBackFromTheFirstRead)
{
    struct Case {
        const char* label;
        int reqbufs, streamon;
        MediaResult expected;
    } cases[] = {
        {"buffers taken by another program", EBUSY, 0, kSharingViolation},
        {"the stream does not start", 0, ENOSPC, kStartStreamingFailed},
        {"the device went before streaming", 0, ENODEV, kDeviceInvalidated},
    };
    for (const Case& c : cases) {
        // Both errors are set on every pass, so each case clears what the previous one left.
        io.reqbufsError = c.reqbufs;
        io.streamonError = c.streamon;
        open(0);
        // open succeeds even though REQBUFS or STREAMON will fail, and the failure comes back from
        // the first read.
        EXPECT_EQ(reader->readSample(), c.expected) << c.label;
        reader.reset();
        EXPECT_TRUE(io.openFds.empty()) << c.label;
        EXPECT_EQ(io.mapped(), 0) << c.label;
    }
}

TEST_F(V4l2Capture, ShutdownWithAReadThatNeverCompletesReturns)
{
    open(0);
    // The scripted wait blocks in poll with no timeout, so only the reader's wake descriptor can
    // end it.
    ASSERT_EQ(reader->readSample(), kOk);  // nothing is ever delivered
    reader->shutdown();
    EXPECT_EQ(reader->readSample(), kShutdown);
    EXPECT_EQ(reader->flush(), kShutdown);
    std::lock_guard lock(recorder->mutex);
    // No answer may come for the read that shutdown cut off.
    EXPECT_TRUE(recorder->answers.empty());
}

TEST_F(V4l2Capture, AFlushBeforeStreamingIsAnswered)
{
    ASSERT_EQ(source.openCapture(kLink, recorder, reader), kOk);
    // No type has been set and nothing streams, yet the flush must still be answered.
    ASSERT_EQ(reader->flush(), kOk);
    EXPECT_TRUE(recorder->waitFlushes(1));
}

// ---- the system's devices, without a camera ----

int open_descriptors()
{
    int count = 0;
    // Counts the /proc/self/fd entries, including the iterator's own descriptor; that extra entry
    // appears in every call, so before and after still compare.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(V4l2SystemCapture, PathsThatAreNoCameraAreRefusedWithoutLeaks)
{
    // A regular file in the temp directory, offered as if it were a camera.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "corvane-not-a-camera";
    std::ofstream(file) << "x";
    const struct {
        std::string path;
        MediaResult expected;
    } cases[] = {
        {"/dev/null", kDeviceInvalidated},             // a character device of another kind
        {file.string(), kDeviceInvalidated},           // a regular file
        {"/dev/video-gone-4711", kDeviceInvalidated},  // a camera unplugged since it was listed
        {"", kDeviceInvalidated},
    };
    // Counted after the file is written and closed, so only what openCapture leaves open shows up.
    const int before = open_descriptors();
    auto recorder = std::make_shared<Recorder>();
    for (const auto& c : cases) {
        std::unique_ptr<CaptureReader> reader;
        // The real system source is used here, not the script.
        EXPECT_EQ(capture_system_source().openCapture(c.path, recorder, reader), c.expected) << c.path;
        EXPECT_FALSE(reader) << c.path;
    }
    EXPECT_EQ(open_descriptors(), before);
    std::filesystem::remove(file);
}

}  // namespace
