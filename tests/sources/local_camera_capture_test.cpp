// Local camera capture against a scripted camera: an asynchronous reader whose device
// thread answers each read request with the next sample the test queued, and answers a
// flush. Raw pictures go through a fixture adapter's uploader; H.264 through a real
// decoder. A real /dev/video* is used only by the last test, when one is present.

#include "sources/camera_capture_media.h"
#include "sources/camera_media.h"
#include "sources/local_camera_source.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/test_streams.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include "tests/support/case_name.h"
#include "tests/support/qstring_printer.h"

using namespace platform::media;

namespace {

// Packs the four characters of code into a fourcc, then maps it to a media subtype.
MediaSubtype subtype(const char* code)
{
    return media_subtype_from_fourcc(fourcc(code[0], code[1], code[2], code[3]));
}

// Builds a native type whose frame size and frame rate are each packed as a pair; the rate
// defaults to 30/1.
CaptureType capture_type(const char* code, uint32_t width, uint32_t height, uint32_t numerator = 30,
                         uint32_t denominator = 1)
{
    CaptureType type;
    type.native.subtype = subtype(code);
    type.native.frameSize = NativeMediaType::pack(width, height);
    type.native.frameRate = NativeMediaType::pack(numerator, denominator);
    return type;
}

// The scripted camera ignores the identifier. Only the profile derived from the native type
// decides what start asks the reader for.
LocalCameraConfig config_for(const CaptureType& type)
{
    LocalCameraConfig config;
    config.deviceIdentifier = QStringLiteral("/dev/v4l/by-id/usb-Test_Camera-video-index0");
    config.profile = CameraMedia::profile(type.native);
    return config;
}

// A picture in memory with the layout a driver reports.
class MemorySample : public CaptureSample {
public:
    // scanOffset lets scan0 point inside the buffer, which bottom-up layouts with a negative pitch
    // need. hideStart reports a null start pointer, so the reader sees only scan0 and pitch, as
    // from a 2D lock.
    MemorySample(QByteArray bytes, int32_t pitch, qsizetype scanOffset = 0, bool hideStart = false)
        : bytes_(std::move(bytes)), pitch_(pitch), scanOffset_(scanOffset), hideStart_(hideStart)
    {}
    // Returns before counting when failLock is set, so locks counts only successful locks. Tests
    // compare it with unlocks to prove every lock was released.
    MediaResult lock(const uint8_t*& scan0, int32_t& pitch, const uint8_t*& start, size_t& length) override
    {
        if (failLock) return kFail;
        const auto* base = reinterpret_cast<const uint8_t*>(bytes_.constData());
        scan0 = base + scanOffset_;
        pitch = pitch_;
        start = hideStart_ ? nullptr : base;
        length = size_t(bytes_.size());
        ++locks;
        return kOk;
    }
    void unlock() override { ++unlocks; }
    size_t currentLength() const override { return size_t(bytes_.size()); }

    bool failLock = false;
    int locks = 0, unlocks = 0;

private:
    QByteArray bytes_;
    int32_t pitch_;
    qsizetype scanOffset_;
    bool hideStart_;
};

// Y rows then interleaved chroma: the top half white, the bottom half black.
QByteArray nv12_white_over_black(int /*width*/, int height, int pitch)
{
    // The buffer holds pitch×height luma bytes plus half as many interleaved chroma bytes. For
    // example, pitch 80 and height 32 give 3840 bytes. Everything starts at 128, which is neutral
    // chroma, and then each luma row is set across its full pitch, padding included.
    QByteArray bytes(pitch * height * 3 / 2, char(128));
    for (int y = 0; y < height; ++y) std::memset(bytes.data() + y * pitch, y < height / 2 ? 235 : 16, size_t(pitch));
    return bytes;
}

// YUY2 stored bottom-up: the first picture row is the last in memory.
QByteArray yuy2_white_over_black_bottom_up(int width, int height)
{
    // Each pixel pair takes four bytes, so a row is width×2 bytes. Only the even (luma) bytes are
    // written, and picture row r lands at memory row height-1-r. The matching case uses pitch -128
    // and scan offset 31×128 = 3968, so scan0 is the last memory row, which is picture row 0.
    QByteArray bytes(width * 2 * height, char(128));
    for (int row = 0; row < height; ++row) {
        char* line = bytes.data() + (height - 1 - row) * width * 2;
        for (int x = 0; x < width * 2; x += 2) line[x] = char(row < height / 2 ? 235 : 16);
    }
    return bytes;
}

// A read answer (status, flags, time, sample) or, when isEvent is set, a device event carrying
// event.
struct Delivery {
    MediaResult status = kOk;
    uint32_t flags = 0;
    int64_t time = 0;
    std::shared_ptr<CaptureSample> sample;
    MediaResult event = kOk;  // a device event instead of a read answer
    bool isEvent = false;
};

// The scripted camera and its reader; the device thread answers one queued delivery per
// outstanding read, and a flush.
class ScriptedCamera : public CaptureDeviceSource {
public:
    std::vector<CaptureType> types;
    std::optional<CaptureType> reported;  // what the reader says it delivers, when not the chosen type
    MediaResult openResult = kOk;
    MediaResult readResult = kOk;
    // Atomic because the device thread and the capture's threads update them while the test thread
    // reads them.
    std::atomic<int> opens{0}, reads{0}, flushes{0};

    // Stops and joins the device thread before the queue, mutex and callback it uses are
    // destroyed.
    ~ScriptedCamera() override { stopDevice(); }

    // A failing openResult returns before any callback is kept or thread started, so opens counts
    // attempts rather than successful opens.
    MediaResult openCapture(const std::string&, std::shared_ptr<CaptureCallback> callback,
                            std::unique_ptr<CaptureReader>& reader) override
    {
        ++opens;
        if (failed(openResult)) return openResult;
        callback_ = std::move(callback);
        reader = std::make_unique<Reader>(*this);
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return kOk;
    }
    // A queued read answer waits until the reader has asked for a read. An event at the front of
    // the queue is handed over at once.
    void deliver(Delivery delivery)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(delivery));
        changed_.notify_all();
    }
    void deliverSample(std::shared_ptr<CaptureSample> sample, int64_t time)
    {
        deliver(Delivery{kOk, 0, time, std::move(sample)});
    }
    // Waits (bounded) until every queued delivery has been handed to the callback and it returned.
    bool drained(int ms = 10000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return queue_.empty() && !busy_; });
    }
    bool waitFlushAsked(int ms = 10000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flushAsked_; });
    }

private:
    class Reader : public CaptureReader {
    public:
        explicit Reader(ScriptedCamera& camera) : camera_(camera) {}
        ~Reader() override { shutdown(); }
        // The capture enumerates types by rising index until kNoMoreTypes.
        MediaResult nativeType(uint32_t index, CaptureType& type) override
        {
            if (index >= camera_.types.size()) return kNoMoreTypes;
            type = camera_.types[index];
            return kOk;
        }
        MediaResult setCurrentType(uint32_t index) override
        {
            chosen_ = index;
            return kOk;
        }
        // reported, when set, overrides the chosen type, which makes the reader look like a driver
        // that changed the format.
        MediaResult currentType(CaptureType& type) override
        {
            type = camera_.reported ? *camera_.reported : camera_.types[chosen_];
            return kOk;
        }
        // Counts every request, including refused ones. A refused request adds no outstanding
        // read, so nothing will answer it.
        MediaResult readSample() override
        {
            ++camera_.reads;
            if (failed(camera_.readResult)) return camera_.readResult;
            std::lock_guard lock(camera_.mutex_);
            ++camera_.outstanding_;
            camera_.changed_.notify_all();
            return kOk;
        }
        // Only raises the flag. The device thread answers with onFlush and drops any outstanding
        // reads.
        MediaResult flush() override
        {
            ++camera_.flushes;
            std::lock_guard lock(camera_.mutex_);
            camera_.flushAsked_ = true;
            camera_.changed_.notify_all();
            return kOk;
        }
        void shutdown() override { camera_.stopDevice(); }

    private:
        ScriptedCamera& camera_;
        uint32_t chosen_ = 0;
    };

    // Wakes on stop, a pending flush, a queued answer with a read outstanding, or an event at the
    // front. A flush is served before any queued delivery. The mutex is released around every
    // callback, so a callback can call readSample or flush, which take the same mutex, without
    // deadlock.
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return !running_ || flushAsked_ || (outstanding_ > 0 && !queue_.empty()) ||
                       (!queue_.empty() && queue_.front().isEvent);
            });
            // Stopping leaves any queued deliveries unanswered.
            if (!running_) return;
            busy_ = true;
            if (flushAsked_) {
                flushAsked_ = false;
                outstanding_ = 0;
                lock.unlock();
                callback_->onFlush();
                lock.lock();
                flushedOnce_ = true;
            } else {
                Delivery d = std::move(queue_.front());
                queue_.pop_front();
                // Events do not use up a read request; only read answers do.
                if (!d.isEvent) --outstanding_;
                lock.unlock();
                if (d.isEvent)
                    callback_->onEvent(d.event);
                else
                    callback_->onReadSample(d.status, d.flags, d.time, std::move(d.sample));
                lock.lock();
            }
            busy_ = false;
            changed_.notify_all();
        }
    }
    // A callback on the device thread can reach here through the reader's shutdown. A thread
    // cannot join itself, so the join is skipped in that case.
    void stopDevice()
    {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            changed_.notify_all();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    std::shared_ptr<CaptureCallback> callback_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Delivery> queue_;
    int outstanding_ = 0;
    bool flushAsked_ = false, flushedOnce_ = false, busy_ = false, running_ = false;
    std::thread thread_;
};

// What the capture tells its channel. The capture's threads call these until `stop` has
// returned: never stop the capture while holding `mutex`.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VideoFrame> frames;
    std::vector<int> fps;
    QStringList statuses, diagnostics;
    std::vector<VideoDecodeState> states;
    std::function<void(const VideoFrame&)> onFrame;
    std::function<void(const QString&)> onDiagnostic;

    // onFrame runs before the lock is taken, so a hook that blocks the capture thread (Gate::hold)
    // does not keep the test from inspecting the channel under mutex.
    LocalCameraSource::FrameCallback frameCallback()
    {
        return [this](const VideoFrame& frame, int rate) {
            if (onFrame) onFrame(frame);
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            fps.push_back(rate);
            changed.notify_all();
        };
    }
    LocalCameraSource::TextCallback statusCallback()
    {
        return [this](const QString& text) {
            std::lock_guard lock(mutex);
            statuses << text;
            changed.notify_all();
        };
    }
    // As with onFrame, the hook runs outside the lock so a held thread does not block readers of
    // diagnostics.
    LocalCameraSource::TextCallback diagnosticCallback()
    {
        return [this](const QString& text) {
            if (onDiagnostic) onDiagnostic(text);
            std::lock_guard lock(mutex);
            diagnostics << text;
            changed.notify_all();
        };
    }
    bool waitFrames(size_t n)
    {
        return waitUntil([&] { return frames.size() >= n; });
    }
    bool waitStatuses(int n)
    {
        return waitUntil([&] { return statuses.size() >= n; });
    }
    bool waitDiagnostics(int n)
    {
        return waitUntil([&] { return diagnostics.size() >= n; });
    }

private:
    // Returns false if done is still false after ten seconds, so a broken capture fails the test
    // instead of hanging it.
    template <class Done>
    bool waitUntil(Done done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

// Holds a capture thread inside a callback until the test opens it. The fixture opens it
// in TearDown too, so that a test that gave up early never leaves a thread held while
// the capture is stopped.
class Gate {
public:
    // open_ is never reset, so after the first open every later hold returns at once.
    void hold()
    {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool waitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, open_ = false;
};

// Uses the CPU image when there is one and otherwise reads the GPU frame back. A failed read gives
// a null image and the error text is dropped.
QImage picture_of(const VideoFrame& frame)
{
    if (!frame.image.isNull()) return frame.image;
    QString error;
    return frame.gpuFrame ? frame.gpuFrame->readImage(error) : QImage();
}

class LocalCameraCapture : public ::testing::Test {
protected:
    // The decode-state callback appends to channel.states directly. Tests read states only after
    // start has returned.
    bool start(const LocalCameraConfig& config, QString& error)
    {
        return source.start(
            config, {}, decoder, channel.frameCallback(),
            [this](const VideoDecodeState& s) { channel.states.push_back(s); }, channel.statusCallback(),
            channel.diagnosticCallback(), error);
    }
    // Runs before the members are destroyed, so a capture thread still held in the gate is
    // released before the capture stops.
    void TearDown() override { gate.open(); }

    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    ScriptedCamera camera;
    Channel channel;
    Gate gate;  // outlives the capture, whose threads it may hold
    // Decoded frames go into the same frame callback as raw ones, so H.264 and raw tests read one
    // channel.
    VideoDecoder decoder{[this](const VideoFrame& f, int rate) { channel.frameCallback()(f, rate); },
                         VideoAcceleration::CpuOnly};
    // Declared last so it is destroyed first, stopping the capture's threads while the camera,
    // channel, gate and decoder still exist.
    LocalCameraSource source{&camera};
};

// Four configurations that fail for different reasons: no device, an MJPEG profile, a profile with
// an unsupported reason, and an odd width of 63. All get the same text, and the camera is never
// opened.
TEST_F(LocalCameraCapture, UnusableConfigurationsFailWithoutOpeningTheCamera)
{
    const CaptureType nv12 = capture_type("NV12", 64, 32);
    LocalCameraConfig noDevice = config_for(nv12);
    noDevice.deviceIdentifier.clear();
    LocalCameraConfig mjpeg = config_for(capture_type("MJPG", 64, 32));
    LocalCameraConfig withReason = config_for(nv12);
    withReason.profile.unsupportedReason = QStringLiteral("暂不支持隔行视频");
    LocalCameraConfig oddSize = config_for(capture_type("NV12", 63, 32));
    for (const LocalCameraConfig& config : {noDevice, mjpeg, withReason, oddSize}) {
        QString error = QStringLiteral("old");
        EXPECT_FALSE(start(config, error));
        EXPECT_EQ(error, QStringLiteral("请选择可用的本机摄像头及原生采集规格"));
    }
    EXPECT_EQ(camera.opens.load(), 0);
    EXPECT_FALSE(source.finished());
}

// No native type matches NV12 64×32 at 30 fps, since one has the wrong format and the other runs
// at 15 fps. So start fails with the open prefix and a code suffix.
TEST_F(LocalCameraCapture, ACameraWithoutTheFormatAndADriverThatChangesItFailAtStart)
{
    camera.types = {capture_type("YUY2", 64, 32), capture_type("NV12", 64, 32, 15)};
    QString error;
    EXPECT_FALSE(start(config_for(capture_type("NV12", 64, 32, 30)), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("打开摄像头原生采集规格："))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("(HRESULT 0xc00d36b9)"))) << error.toStdString();

    // This type matches, so start opens it, but the reader then reports 32×16, and start stops
    // instead of going on with a lower setting.
    camera.types = {capture_type("NV12", 64, 32, 60, 2)};  // 60/2 is the configured 30/1
    camera.reported = capture_type("NV12", 32, 16, 30);
    EXPECT_FALSE(start(config_for(capture_type("NV12", 64, 32, 30)), error));
    EXPECT_EQ(error, QStringLiteral("驱动改变了所选采集规格，已停止，未自动降低画质或帧率"));
    EXPECT_FALSE(source.finished()) << "a failed start leaves the capture idle";
}

struct RawCase {
    const char* label;
    const char* format;
    std::function<std::shared_ptr<CaptureSample>()> sample;
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.label;
}

class LocalCameraRaw : public LocalCameraCapture, public ::testing::WithParamInterface<RawCase> {};

// start reports one Raw decode state and one status line. Times arrive in 100 ns units and leave
// in nanoseconds: 1234567 becomes 123456700, and the step 333333 becomes 33333300. Luma 235 and 16
// come out as white and black, which checks both the range expansion and the row order.
TEST_P(LocalCameraRaw, PicturesReachTheChannelUprightWithTheirTimes)
{
    const RawCase& c = GetParam();
    camera.types = {capture_type(c.format, 64, 32, 60, 2)};
    QString error;
    ASSERT_TRUE(start(config_for(capture_type(c.format, 64, 32, 30)), error)) << error.toStdString();
    ASSERT_EQ(channel.states.size(), 1u);
    EXPECT_EQ(channel.states[0].path, VideoDecodeState::Raw);
    EXPECT_EQ(channel.states[0].codec, QString::fromLatin1(c.format));
    EXPECT_EQ(channel.states[0].adapterLuid, QStringLiteral("00000000:00003000"));
    EXPECT_EQ(channel.states[0].adapterName, QStringLiteral("AMD Radeon RX 7600"));
    EXPECT_EQ(channel.states[0].fps, 30);
    EXPECT_EQ(channel.statuses, QStringList{QStringLiteral("本机摄像头采集中 · 64×32 · 30fps · ") + c.format});

    camera.deliverSample(c.sample(), 1234567);
    ASSERT_TRUE(channel.waitFrames(1)) << channel.statuses.join(QLatin1Char('\n')).toStdString();
    camera.deliverSample(c.sample(), 1234567 + 333333);
    ASSERT_TRUE(channel.waitFrames(2)) << channel.statuses.join(QLatin1Char('\n')).toStdString();
    std::lock_guard lock(channel.mutex);
    EXPECT_EQ(channel.frames[0].layout.timestampNs, 123456700);
    EXPECT_EQ(channel.frames[1].layout.timestampNs, 123456700 + 33333300);
    EXPECT_EQ(channel.fps[0], 30);
    EXPECT_GT(channel.frames[0].readyNs, 0);
    EXPECT_GE(channel.frames[0].readyNs, channel.frames[0].inputNs);
    const QImage image = picture_of(channel.frames[0]);
    ASSERT_EQ(image.size(), QSize(64, 32));
    EXPECT_EQ(image.pixelColor(10, 2), QColor(255, 255, 255)) << "top row";
    EXPECT_EQ(image.pixelColor(10, 30), QColor(0, 0, 0)) << "bottom row";
}

// Three layouts of the same picture: NV12 rows padded to 80 bytes, NV12 with no start pointer, and
// YUY2 bottom-up with pitch -128.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCameraRaw,
    ::testing::Values(
        RawCase{"NV12 with padded rows", "NV12",
                [] { return std::make_shared<MemorySample>(nv12_white_over_black(64, 32, 80), 80); }},
        RawCase{"NV12 through a 2D lock", "NV12",
                [] { return std::make_shared<MemorySample>(nv12_white_over_black(64, 32, 64), 64, 0, true); }},
        RawCase{
            "YUY2 bottom-up", "YUY2",
            [] { return std::make_shared<MemorySample>(yuy2_white_over_black_bottom_up(64, 32), -128, 31 * 128); }}),
    CaseName());

// The first frame holds the processing thread, so the samples stamped 20 and 30 arrive while it is
// busy. drained proves the device thread handed both over. The sample stamped 20 must already be
// freed, and the second frame to arrive is stamped 30×100 = 3000 ns.
TEST_F(LocalCameraCapture, SamplesTheThreadHasNotTakenAreReplacedByTheNewest)
{
    camera.types = {capture_type("NV12", 64, 32)};
    channel.onFrame = [this](const VideoFrame&) { gate.hold(); };  // the first picture holds the thread
    QString error;
    ASSERT_TRUE(start(config_for(camera.types[0]), error)) << error.toStdString();
    auto sample = [] { return std::make_shared<MemorySample>(nv12_white_over_black(64, 32, 64), 64); };
    camera.deliverSample(sample(), 10);
    ASSERT_TRUE(gate.waitHeld());
    auto unseen = sample();
    std::weak_ptr<CaptureSample> unseenAlive = unseen;
    camera.deliverSample(std::move(unseen), 20);
    camera.deliverSample(sample(), 30);
    ASSERT_TRUE(camera.drained());
    EXPECT_TRUE(unseenAlive.expired()) << "the replaced sample was released unseen";
    gate.open();
    ASSERT_TRUE(channel.waitFrames(2));
    std::lock_guard lock(channel.mutex);
    ASSERT_EQ(channel.frames.size(), 2u);
    EXPECT_EQ(channel.frames[1].layout.timestampNs, 3000) << "only the newest reached the channel";
}

// Either delivery is sent, or, when readResult fails, a valid sample is sent and the follow-up
// read it triggers is refused.
struct FailureCase {
    const char* label;
    Delivery delivery;
    MediaResult readResult;  // of the read the sample callback asks next
    const char* text;        // the start of the status
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class LocalCameraFailure : public LocalCameraCapture, public ::testing::WithParamInterface<FailureCase> {};

// Statuses and diagnostics from start are cleared, so each case checks exactly one status for its
// failure. The diagnostic log must repeat it, and the capture must report finished until stop
// clears it.
TEST_P(LocalCameraFailure, EndsTheCaptureOnceWithItsText)
{
    const FailureCase& c = GetParam();
    camera.types = {capture_type("NV12", 64, 32)};
    QString error;
    ASSERT_TRUE(start(config_for(camera.types[0]), error)) << error.toStdString();
    {
        std::lock_guard lock(channel.mutex);
        channel.statuses.clear();
        channel.diagnostics.clear();
    }
    // A picture whose upload fails is told on the processing thread, outside the callback
    // that `drained` waits for. Hold that thread between the status and the diagnostic
    // line until the second error has come and gone: the latest order it can take.
    const bool toldByTheProcessingThread = c.delivery.sample != nullptr;
    if (toldByTheProcessingThread) channel.onDiagnostic = [this](const QString&) { gate.hold(); };
    if (failed(c.readResult)) {
        camera.readResult = c.readResult;
        camera.deliverSample(std::make_shared<MemorySample>(nv12_white_over_black(64, 32, 64), 64), 1);
    } else {
        camera.deliver(c.delivery);
    }
    ASSERT_TRUE(channel.waitStatuses(1));
    if (toldByTheProcessingThread) {
        ASSERT_TRUE(gate.waitHeld());
    }
    ASSERT_TRUE(camera.drained());
    EXPECT_TRUE(source.finished()) << "finished before the error is told";
    const int reads = camera.reads.load();
    if (toldByTheProcessingThread) {
        // The upload fails on the processing thread, which races the callback's request
        // for the next sample: that request may or may not have gone out before the end.
        EXPECT_TRUE(reads == 1 || reads == 2) << reads;
    } else {
        // One read is the one start asks for. A refused follow-up read adds a second, and after
        // the failure nothing asks again.
        EXPECT_EQ(reads, failed(c.readResult) ? 2 : 1) << "no read is asked after the error";
    }
    // A second error after the first adds nothing, and asks for nothing.
    Delivery event;
    event.isEvent = true;
    event.event = kFail;
    camera.deliver(event);
    ASSERT_TRUE(camera.drained());
    EXPECT_EQ(camera.reads.load(), reads);
    gate.open();
    ASSERT_TRUE(channel.waitDiagnostics(1)) << "the error reaches the diagnostic log as well";
    {
        std::lock_guard lock(channel.mutex);
        ASSERT_EQ(channel.statuses.size(), 1);
        EXPECT_TRUE(channel.statuses[0].startsWith(QString::fromUtf8(c.text))) << channel.statuses[0].toStdString();
        EXPECT_EQ(channel.diagnostics, channel.statuses);
    }
    source.stop();  // outside the channel's lock: the processing thread may still be telling
    EXPECT_FALSE(source.finished());
}

Delivery event_of(MediaResult status)
{
    Delivery d;
    d.isEvent = true;
    d.event = status;
    return d;
}

// Read failures arrive as flags on a successful answer, as a failing status, or as a device event.
// The short-buffer case is 64×32 = 2048 bytes where NV12 at pitch 64 needs 3072, so it fails in
// upload on the processing thread.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCameraFailure,
    ::testing::Values(
        FailureCase{"unplugged", Delivery{kOk, kReadError, 0, nullptr}, kOk,
                    "摄像头已结束采集或设备不可用，请检查连接后重新开始"},
        FailureCase{"end of stream", Delivery{kOk, kReadEndOfStream, 0, nullptr}, kOk,
                    "摄像头已结束采集或设备不可用，请检查连接后重新开始"},
        FailureCase{"driver changed the format", Delivery{kOk, kReadCurrentTypeChanged, 0, nullptr}, kOk,
                    "摄像头采集格式已变化，请重新选择规格并开始"},
        FailureCase{"native format changed", Delivery{kOk, kReadNativeTypeChanged, 0, nullptr}, kOk,
                    "摄像头采集格式已变化，请重新选择规格并开始"},
        FailureCase{"read error", Delivery{kDeviceInvalidated, 0, 0, nullptr}, kOk,
                    "摄像头采集失败：摄像头已拔出或失效"},
        FailureCase{"device event", event_of(kDeviceInvalidated), kOk, "摄像头设备事件：摄像头已拔出或失效"},
        FailureCase{"next read refused", Delivery{}, kDevicePreempted, "请求摄像头视频帧：摄像头正被其他程序占用"},
        FailureCase{"short buffer", Delivery{kOk, 0, 1, std::make_shared<MemorySample>(QByteArray(64 * 32, 'x'), 64)},
                    kOk, "摄像头缓冲布局无效：stride=64 / bytes=2048"}),
    CaseName());

// A refused first read is reported through the status callback, not the error string, and start
// still returns false with finished set. A second stop has no further effect, and finished is
// cleared.
TEST_F(LocalCameraCapture, FirstReadRefusedInsideStartGoesToTheCallbacks)
{
    camera.types = {capture_type("YUY2", 64, 32)};
    camera.readResult = kDevicePreempted;
    QString error;
    EXPECT_FALSE(start(config_for(camera.types[0]), error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(source.finished());
    EXPECT_TRUE(channel.statuses.last().startsWith(QStringLiteral("请求摄像头视频帧：")))
        << channel.statuses.last().toStdString();
    source.stop();
    source.stop();
    EXPECT_FALSE(source.finished());
}

// AVC configuration record with 4-byte length prefixes.
std::vector<uint8_t> avc_record(const QByteArray& sps, const QByteArray& pps, uint8_t lengthBits = 3)
{
    std::vector<uint8_t> r = {1, uint8_t(sps.size() > 1 ? sps[1] : 0x42), 0, 0x1E, uint8_t(0xFC | lengthBits), 0xE1};
    r.push_back(uint8_t(sps.size() >> 8));
    r.push_back(uint8_t(sps.size()));
    r.insert(r.end(), sps.begin(), sps.end());
    r.push_back(1);
    r.push_back(uint8_t(pps.size() >> 8));
    r.push_back(uint8_t(pps.size()));
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}

// Splits at each three-byte start code. A zero byte just before the next start code belongs to a
// four-byte start code and is trimmed from the unit before it. For example, 00 00 01 67 AA 00 00
// 00 01 68 gives 67 AA and 68.
std::vector<QByteArray> split_annexb(const QByteArray& unit)
{
    std::vector<QByteArray> out;
    qsizetype at = unit.indexOf(QByteArray("\0\0\1", 3));
    while (at >= 0) {
        const qsizetype begin = at + 3;
        qsizetype next = unit.indexOf(QByteArray("\0\0\1", 3), begin);
        qsizetype end = next < 0 ? unit.size() : (unit[next - 1] == 0 ? next - 1 : next);
        out.push_back(unit.mid(begin, end - begin));
        at = next;
    }
    return out;
}

// Each unit gets a 4-byte big-endian size, so a 5-byte unit is preceded by 00 00 00 05.
QByteArray length_prefixed(const std::vector<QByteArray>& units)
{
    QByteArray out;
    for (const QByteArray& u : units) {
        const uint32_t n = uint32_t(u.size());
        out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        out += u;
    }
    return out;
}

// The first unit's SPS (type 7) and PPS (type 8) move into the sequence header, and the rest of
// the stream is sent with 4-byte length prefixes. Each decoded frame must keep its time (i×333333
// becomes i×33333300 ns) and stay within 30 dB PSNR of its source. A final sample with two bytes
// left after its unit must end the capture with no further read.
TEST_F(LocalCameraCapture, H264SamplesWithLengthPrefixesAreDecodedAndATornSampleEndsTheCapture)
{
    TestStreamOptions options;
    options.width = 64;
    options.height = 32;
    options.frames = 4;
    const TestStream stream = encodeTestStream(options);
    QByteArray sps, pps;
    std::vector<QByteArray> first;
    for (const QByteArray& nal : split_annexb(stream.units[0].data)) {
        const int type = nal[0] & 0x1F;
        if (type == 7)
            sps = nal;
        else if (type == 8)
            pps = nal;
        else
            first.push_back(nal);
    }
    CaptureType h264 = capture_type("H264", 64, 32);
    h264.sequenceHeader = avc_record(sps, pps);
    camera.types = {h264};
    QString error;
    ASSERT_TRUE(start(config_for(h264), error)) << error.toStdString();
    // For H.264 the decoder tells its own states, so start itself records none.
    EXPECT_TRUE(channel.states.empty()) << "the decoder tells its own states";
    for (size_t i = 0; i < stream.units.size(); ++i) {
        const QByteArray bytes = length_prefixed(i == 0 ? first : split_annexb(stream.units[i].data));
        camera.deliverSample(std::make_shared<MemorySample>(bytes, 0), int64_t(i) * 333333);
    }
    ASSERT_TRUE(channel.waitFrames(stream.units.size())) << channel.statuses.join(QLatin1Char('\n')).toStdString();
    {
        std::lock_guard lock(channel.mutex);
        for (size_t i = 0; i < stream.units.size(); ++i) {
            EXPECT_EQ(channel.frames[i].layout.timestampNs, int64_t(i) * 33333300);
            EXPECT_GT(psnr(picture_of(channel.frames[i]), stream.sources[i]), 30.0) << i;
        }
    }
    ASSERT_TRUE(camera.drained());  // the last callback has asked for its next read
    const int reads = camera.reads.load();
    camera.deliverSample(std::make_shared<MemorySample>(length_prefixed({first.back()}) + QByteArray(2, '\0'), 0), 9);
    ASSERT_TRUE(channel.waitStatuses(2));
    EXPECT_EQ(channel.statuses.last(), QStringLiteral("摄像头 AVC 长度前缀不完整"));
    EXPECT_TRUE(source.finished());
    EXPECT_EQ(camera.reads.load(), reads) << "no read after the fatal sample";
}

// The frame hook holds the thread inside the sample callback while stop runs on another thread.
// Stop must reach flush and then wait for the callback without holding the reader, so it returns
// only after the gate opens.
TEST_F(LocalCameraCapture, StopWaitsForARunningCallbackWithoutHoldingTheReaderAgainstIt)
{
    camera.types = {capture_type("H264", 64, 32)};  // no sequence header: Annex-B samples
    std::atomic<bool> stopReturned{false};
    const TestStream stream = encodeTestStream({});
    channel.onFrame = [this](const VideoFrame&) { gate.hold(); };  // inside the sample callback (decoder push)
    QString error;
    ASSERT_TRUE(start(config_for(camera.types[0]), error)) << error.toStdString();
    camera.deliverSample(std::make_shared<MemorySample>(stream.units[0].data, 0), 1);
    ASSERT_TRUE(gate.waitHeld());
    std::thread stopper([&] {
        source.stop();
        stopReturned = true;
    });
    ASSERT_TRUE(camera.waitFlushAsked());
    EXPECT_FALSE(stopReturned.load()) << "stop returned while a callback still ran";
    gate.open();
    stopper.join();  // a stop that waited under the reader lock would never get here
    EXPECT_TRUE(stopReturned.load());
    EXPECT_FALSE(source.finished());
}

// ---- the byte rules ----

struct AnnexBCase {
    const char* label;
    QByteArray bytes;
    int lengthSize;
    QByteArray expected;
    const char* error;
};

// Length size 0 means the bytes must already be Annex-B. Sizes 1, 3 and 4 are rewritten with
// four-byte start codes, and 5 is refused. Empty input gives empty output with no error. A zero
// length, a length past the end, or bytes left after the last unit each produce an error and no
// output.
TEST(CameraH264, SamplesBecomeAnnexBOrFailWithTheirText)
{
    const QByteArray five("\x65\x01\x02\x03\x04", 5);
    const AnnexBCase cases[] = {
        {"annex-b kept", QByteArray("\0\0\1\x65", 4), 0, QByteArray("\0\0\1\x65", 4), ""},
        {"no framing", QByteArray("\x65\x01", 2), 0, {}, "摄像头 H.264 缺少可识别的 Annex-B / AVC 封装信息"},
        {"length size 5", five, 5, {}, "摄像头 H.264 缺少可识别的 Annex-B / AVC 封装信息"},
        {"empty", {}, 4, {}, ""},
        {"shorter than the prefix", QByteArray("\0\0", 2), 4, {}, "摄像头 AVC 长度前缀不完整"},
        {"4-byte prefix", QByteArray("\0\0\0\5", 4) + five, 4, QByteArray("\0\0\0\1", 4) + five, ""},
        {"3-byte prefix", QByteArray("\0\0\5", 3) + five, 3, QByteArray("\0\0\0\1", 4) + five, ""},
        {"1-byte prefix, two units", QByteArray("\1\x41\2\x41\x42", 5), 1,
         QByteArray("\0\0\0\1\x41\0\0\0\1\x41\x42", 11), ""},
        {"zero length", QByteArray("\0\0\0\0", 4) + five, 4, {}, "摄像头 AVC NAL 长度无效"},
        {"length past the end", QByteArray("\0\0\0\6", 4) + five, 4, {}, "摄像头 AVC NAL 长度无效"},
        {"two bytes left over",
         QByteArray("\0\0\0\5", 4) + five + QByteArray(2, '\0'),
         4,
         {},
         "摄像头 AVC 长度前缀不完整"},
    };
    for (const AnnexBCase& c : cases) {
        QString error;
        EXPECT_EQ(CameraMedia::h264AnnexB(c.bytes, c.lengthSize, error), c.expected) << c.label;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.label;
    }
}

// lengthSize starts at -1 to prove it is always written. It is 0 for an absent or Annex-B header,
// 2 for the record built with lengthBits 1, and 4 for headers whose fifth byte is 0xFF. A record
// declaring no SPS and no PPS gives empty sets and no error. A first byte of 2 is not a record,
// and a 0x100001-byte header is refused as too large.
TEST(CameraH264, ParameterSetsFromTheSequenceHeader)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> header;
        QByteArray expected;
        int lengthSize;
        const char* error;
    } cases[] = {
        {"absent", {}, {}, 0, ""},
        {"annex-b", {0, 0, 1, 0x67, 0x42}, QByteArray("\0\0\1\x67\x42", 5), 0, ""},
        {"record", avc_record(QByteArray("\x67\x42\x00", 3), QByteArray("\x68\xce", 2), 1),
         QByteArray("\0\0\0\1\x67\x42\x00\0\0\0\1\x68\xce", 13), 2, ""},
        {"no sets at all", {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0}, {}, 4, ""},
        {"sps length past the end", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67}, {}, 4, "摄像头 AVC 参数集长度无效"},
        {"sps length zero", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 0, 0x67}, {}, 4, "摄像头 AVC 参数集长度无效"},
        {"sps length cut", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0}, {}, 4, "摄像头 AVC 参数集不完整"},
        {"pps count missing", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 1, 0x67}, {}, 4, "摄像头 AVC 缺少 PPS 数量"},
        {"not a record", {2, 0, 0, 0, 0, 0, 0}, {}, 0, "摄像头 H.264 序列头不是 Annex-B / AVC 配置记录"},
        {"too large", std::vector<uint8_t>(0x100001, 1), {}, 0, "摄像头 H.264 序列头过大"},
    };
    for (const Case& c : cases) {
        CaptureType type;
        type.sequenceHeader = c.header;
        int lengthSize = -1;
        QString error;
        EXPECT_EQ(CameraMedia::h264Headers(type, lengthSize, error), c.expected) << c.label;
        EXPECT_EQ(lengthSize, c.lengthSize) << c.label;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.label;
    }
}

// matrix and range, when set, are given to the capture type as its colour matrix and nominal
// range. An empty error means the upload must succeed.
struct UploadCase {
    const char* label;
    const char* format;
    std::function<std::shared_ptr<MemorySample>()> sample;
    std::optional<uint32_t> matrix, range;
    const char* error;  // empty: uploaded
};

// Every check fails before any pixel is read. In the cases, YUY2 rows of 128 bytes cannot fit a
// pitch of 126. A pitch of 80 on a 3072-byte NV12 buffer needs 3840 bytes. A scan offset of 64
// leaves too few bytes, and a bottom-up scan from row 30 would reach before the start. locks must
// equal unlocks in every case, pass or fail.
TEST(CameraUpload, LayoutsAndColourDescriptionsAreCheckedBeforeAnyByteIsRead)
{
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuCameraUploader uploader;
    QString openError;
    ASSERT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), openError));
    static constexpr int w = 64, h = 32;
    const UploadCase cases[] = {
        {"nv12", "NV12", [] { return std::make_shared<MemorySample>(nv12_white_over_black(w, h, w), w); }, {}, {}, ""},
        {"nv12 bottom-up refused",
         "NV12",
         [] { return std::make_shared<MemorySample>(nv12_white_over_black(w, h, w), -w, (h - 1) * w); },
         {},
         {},
         "摄像头缓冲布局无效：stride=-64 / bytes=3072"},
        {"pitch below the row",
         "YUY2",
         [] { return std::make_shared<MemorySample>(QByteArray(w * 2 * h, 'x'), w * 2 - 2); },
         {},
         {},
         "摄像头缓冲布局无效：stride=126 / bytes=4096"},
        {"rows past the buffer",
         "NV12",
         [] { return std::make_shared<MemorySample>(nv12_white_over_black(w, h, w), w + 16); },
         {},
         {},
         "摄像头缓冲长度不足以容纳带 stride 的图像"},
        {"scan line beyond the start",
         "YUY2",
         [] { return std::make_shared<MemorySample>(QByteArray(w * 2 * h, 'x'), w * 2, 64); },
         {},
         {},
         "摄像头缓冲长度不足以容纳带 stride 的图像"},
        {"bottom-up rows before the start",
         "YUY2",
         [] { return std::make_shared<MemorySample>(QByteArray(w * 2 * h, 'x'), -w * 2, (h - 2) * w * 2); },
         {},
         {},
         "摄像头缓冲长度不足以容纳带 stride 的图像"},
        {"unknown matrix",
         "NV12",
         [] { return std::make_shared<MemorySample>(nv12_white_over_black(w, h, w), w); },
         7,
         {},
         "摄像头色彩矩阵暂不支持：7"},
        {"unknown range",
         "NV12",
         [] { return std::make_shared<MemorySample>(nv12_white_over_black(w, h, w), w); },
         {},
         3,
         "摄像头量化范围暂不支持：3"},
    };
    for (const UploadCase& c : cases) {
        CaptureType type = capture_type(c.format, w, h);
        type.yuvMatrix = c.matrix;
        type.nominalRange = c.range;
        auto sample = c.sample();
        QString error;
        const VideoFrame frame =
            CameraMedia::uploadSample(*sample, type, CameraMedia::profile(type.native), uploader, error);
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.label;
        EXPECT_EQ(frame.hasPicture(), *c.error == 0) << c.label;
        EXPECT_EQ(sample->locks, sample->unlocks) << c.label;
    }
}

// With no matrix given, 1280×720 gets BT.709 while 640×480 and 1024×576 get BT.601, so in these
// cases the choice changes between heights 576 and 720.
TEST(CameraUpload, UnspecifiedMatrixFollowsTheHeight)
{
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuCameraUploader uploader;
    QString error;
    ASSERT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), error));
    struct Case {
        int width, height;
        bool bt709;
    } cases[] = {{1280, 720, true}, {640, 480, false}, {1024, 576, false}};
    for (const Case& c : cases) {
        CaptureType type = capture_type("NV12", uint32_t(c.width), uint32_t(c.height));
        MemorySample sample(QByteArray(c.width * c.height * 3 / 2, char(128)), c.width);
        const VideoFrame frame =
            CameraMedia::uploadSample(sample, type, CameraMedia::profile(type.native), uploader, error);
        ASSERT_TRUE(frame.gpuFrame) << error.toStdString();
        // Red from V: 1.5748 in BT.709, 1.402 in BT.601.
        EXPECT_FLOAT_EQ(frame.gpuFrame->coefficients.x, c.bt709 ? 1.5748f : 1.402f) << c.width << "x" << c.height;
    }
}

}  // namespace
