#include "video/media_clip.h"

#include "tests/support/qstring_printer.h"
#include "tests/video/clip_files.h"
#include "tests/video/gpu_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Plays one clip and records what its change callback saw.
class ClipWatch {
public:
    explicit ClipWatch(std::shared_ptr<const CanvasMedia> media)
    {
        // Held until `clip` is set: the first callback may come before the constructor returns.
        std::lock_guard lock(mutex);
        clip = std::make_unique<MediaClip>(std::move(media), [this] {
            EXPECT_FALSE(cancelReturned.load()) << "change callback after cancel";
            {
                std::lock_guard lock(mutex);
                // Runs on the clip thread; the clip's own lock order allows a snapshot here.
                const MediaClip::Snapshot s = clip->snapshot();
                if (positions.empty() || s.counter != seen.counter) {
                    positions.push_back(s.positionMs);
                    shownAt.push_back(std::chrono::steady_clock::now());
                }
                seen = s;
                ++callbacks;
            }
            condition.notify_all();
        });
    }
    // Cancelled first: a callback still running reads `clip`, which reset() empties
    // before the clip's destructor waits for that callback.
    ~ClipWatch()
    {
        if (clip) clip->cancel();
        clip.reset();
    }

    // Waits (bounded) until `done` holds for the snapshot a change callback saw, so that
    // the callback has run for that change (the clip's state changes just before it).
    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, limit, [&] { return done(seen); });
    }
    template <typename Predicate>
    bool waitForPositions(Predicate done, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, limit, [&] { return done(positions); });
    }
    void cancel()
    {
        clip->cancel();
        cancelReturned = true;
    }
    std::vector<int64_t> seenPositions()
    {
        std::lock_guard lock(mutex);
        return positions;
    }
    std::vector<std::chrono::steady_clock::time_point> seenTimes()
    {
        std::lock_guard lock(mutex);
        return shownAt;
    }
    int callbackCount()
    {
        std::lock_guard lock(mutex);
        return callbacks;
    }

    std::unique_ptr<MediaClip> clip;

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<int64_t> positions;
    std::vector<std::chrono::steady_clock::time_point> shownAt;  // when each change was seen
    MediaClip::Snapshot seen;                                    // as the latest change callback found it
    int callbacks = 0;
    std::atomic<bool> cancelReturned{false};
};

std::shared_ptr<const CanvasMedia> mediaFor(const QString& file, bool loop, bool paused = false, int64_t startMs = 0)
{
    auto media = std::make_shared<CanvasMedia>();
    media->file = file;
    media->loop = loop;
    media->paused = paused;
    media->startMs = startMs;
    return media;
}

class MediaClipTest : public ::testing::Test {
protected:
    QString clipFile(const QString& name, const ClipFileOptions& options)
    {
        const QString path = dir.filePath(name);
        const QString failure = writeClipFile(path, options);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return path;
    }

    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    QTemporaryDir dir;
};

TEST_F(MediaClipTest, FirstPictureFollowsTheStartOffset)
{
    ClipFileOptions tenSeconds;
    tenSeconds.frames = 100;
    tenSeconds.keyInterval = 30;  // the seek lands on a key frame well before the offset
    const QString longClip = clipFile("long.mp4", tenSeconds);
    ClipFileOptions oneSecond;
    const QString shortClip = clipFile("short.mp4", oneSecond);

    struct Case {
        const char* name;
        QString file;
        int64_t startMs;
        int64_t firstPosition;
    } cases[] = {
        {"offset inside the clip", longClip, 5000, 5000},
        {"offset between two pictures", longClip, 5050, 5100},
        {"negative offset with a known duration", longClip, -700, 0},
        {"offset after the last picture", shortClip, 950, 900},
        {"offset beyond the duration", shortClip, 60'000, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipWatch watch(mediaFor(c.file, false, false, c.startMs));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 1; }));
        const std::vector<int64_t> seen = watch.seenPositions();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), c.firstPosition);
        const MediaClip::Snapshot s = watch.clip->snapshot();
        EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        EXPECT_TRUE(s.frame.gpuFrame);
    }
}

TEST_F(MediaClipTest, LoopRestartsAtTheBeginningNotAtTheOffset)
{
    ClipFileOptions options;
    options.fps = 20;  // 10 pictures, half a second
    options.keyInterval = 5;
    ClipWatch watch(mediaFor(clipFile("loop.mp4", options), true, false, 250));
    ASSERT_TRUE(watch.waitForPositions([](const std::vector<int64_t>& p) {
        return std::count(p.begin(), p.end(), 0) >= 2;  // two passes from the start
    }));
    watch.cancel();
    const std::vector<int64_t> seen = watch.seenPositions();
    const std::vector<int64_t> firstPass = {250, 300, 350, 400, 450, 0};
    ASSERT_GE(seen.size(), firstPass.size());
    EXPECT_EQ(std::vector<int64_t>(seen.begin(), seen.begin() + 6), firstPass);
    const auto second = std::find(seen.begin() + 6, seen.end(), 0);
    ASSERT_NE(second, seen.end());
    EXPECT_EQ(std::vector<int64_t>(seen.begin() + 6, second),
              (std::vector<int64_t>{50, 100, 150, 200, 250, 300, 350, 400, 450}));
    EXPECT_FALSE(watch.clip->snapshot().ended);
}

TEST_F(MediaClipTest, ClipWithoutLoopKeepsItsLastPictureAndEnds)
{
    ClipFileOptions options;
    options.frames = 5;
    options.fps = 20;
    const QString file = clipFile("once.mp4", options);
    const auto started = std::chrono::steady_clock::now();  // before the clip's time starts
    ClipWatch watch(mediaFor(file, false));
    ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.ended; }));
    // Paced by presentation time: no picture comes before its time, counted from before
    // the clip started, and the end waits for the last picture's duration (a loaded
    // machine is only later).
    const auto endSeen = std::chrono::steady_clock::now();
    const auto times = watch.seenTimes();
    ASSERT_EQ(times.size(), 5u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - started, std::chrono::milliseconds(50 * i)) << "picture " << i;
    EXPECT_GE(endSeen - started, 250ms) << "the end";
    const MediaClip::Snapshot s = watch.clip->snapshot();
    EXPECT_EQ(s.counter, 5u);
    EXPECT_EQ(s.positionMs, 200);
    EXPECT_EQ(s.durationMs, 250);
    EXPECT_TRUE(s.frame.gpuFrame);
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_EQ(watch.seenPositions(), (std::vector<int64_t>{0, 50, 100, 150, 200}));
}

TEST_F(MediaClipTest, PausedClipShowsOnePictureUntilCancelled)
{
    ClipFileOptions options;
    options.frames = 4;
    options.fps = 40;  // would end within 100 ms if it played
    ClipWatch watch(mediaFor(clipFile("paused.mp4", options), false, true, 50));
    ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 1; }));
    // Several clip lengths pass without a second picture or an end.
    EXPECT_FALSE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter > 1 || s.ended; }, 500ms));
    const MediaClip::Snapshot s = watch.clip->snapshot();
    EXPECT_EQ(s.counter, 1u);
    EXPECT_EQ(s.positionMs, 50);
    EXPECT_FALSE(s.ended);
    watch.cancel();
    EXPECT_EQ(watch.callbackCount(), 1);
}

TEST_F(MediaClipTest, PicturesCarryTheDisplayRotationClockwise)
{
    struct Case {
        double matrixDegrees;
        int rotation;
    } cases[] = {{-90, 90}, {90, 270}, {180, 180}, {NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matrixDegrees);
        ClipFileOptions options;
        options.frames = 1;
        options.displayRotation = c.matrixDegrees;
        ClipWatch watch(mediaFor(clipFile("rotated.mp4", options), false, true));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 1; }));
        EXPECT_EQ(watch.clip->snapshot().frame.rotation, c.rotation);
    }
}

TEST_F(MediaClipTest, DamagedOrUnplayableFilesEndWithAnError)
{
    ClipFileOptions good;
    const QString goodFile = clipFile("good.mp4", good);
    QFile source(goodFile);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    const QString garbage = dir.filePath("garbage.mp4");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    const QString truncated = dir.filePath("truncated.mp4");
    {
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(bytes.size() / 2));
    }
    ClipFileOptions wide;
    wide.width = 4098;
    wide.height = 16;
    wide.frames = 1;
    ClipFileOptions empty;
    empty.noPackets = true;
    const QString missing = dir.filePath("missing.mov");

    struct Case {
        const char* name;
        QString file;
        QString error;
    } cases[] = {
        {"missing", missing, QStringLiteral("无法打开 MP4 / MOV 背景视频：") + missing},
        {"not a movie", garbage, QStringLiteral("无法打开 MP4 / MOV 背景视频：") + garbage},
        {"cut in half", truncated, QStringLiteral("无法打开 MP4 / MOV 背景视频：") + truncated},
        {"too wide", clipFile("wide.mp4", wide), QStringLiteral("背景视频尺寸必须在 1～4096 像素以内")},
        {"a track without pictures", clipFile("empty.mp4", empty), QStringLiteral("文件没有可用的视频轨道")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipWatch watch(mediaFor(c.file, true));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return !s.error.isEmpty(); }));
        const MediaClip::Snapshot s = watch.clip->snapshot();
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.counter, 1u);
        EXPECT_FALSE(s.frame.hasPicture());
        EXPECT_EQ(watch.callbackCount(), 1);
    }
}

TEST_F(MediaClipTest, PicturesOfTheLargestAllowedSizePlay)
{
    for (const QSize size : {QSize(4096, 16), QSize(16, 4096)}) {
        SCOPED_TRACE(size.width());
        ClipFileOptions options;
        options.width = size.width();
        options.height = size.height();
        options.frames = 1;
        ClipWatch watch(mediaFor(clipFile("largest.mp4", options), false, true));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 1; }));
        const MediaClip::Snapshot s = watch.clip->snapshot();
        EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        EXPECT_EQ(QSize(s.frame.layout.width, s.frame.layout.height), size);
    }
}

TEST_F(MediaClipTest, WithoutGpuDecodingTheDecoderErrorIsTheClipError)
{
    ClipFileOptions options;
    const QString file = clipFile("cpu.mp4", options);
    fixtures::ScopedMachine noGpu(platform::gpu::softwareOnlyMachine());
    ClipWatch watch(mediaFor(file, true));
    ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return !s.error.isEmpty(); }));
    EXPECT_TRUE(watch.clip->snapshot().error.startsWith(QStringLiteral("背景视频需要可用的 D3D11VA 硬件解码设备")))
        << watch.clip->snapshot().error.toStdString();
}

TEST_F(MediaClipTest, CancelEndsAWaitForAPictureFarInTheFuture)
{
    ClipFileOptions options;
    options.frames = 4;
    options.keyInterval = 1;
    options.jumpFrom = 2;
    options.jumpSeconds = 100'000;  // more than a day ahead
    ClipWatch watch(mediaFor(clipFile("far.mp4", options), true));
    ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 2; }));
    watch.cancel();
    const MediaClip::Snapshot s = watch.clip->snapshot();
    EXPECT_EQ(s.counter, 2u);
    EXPECT_EQ(s.positionMs, 100);
    watch.clip.reset();  // joins the clip thread: returns only because the wait ended
    EXPECT_EQ(watch.callbackCount(), 2);
}

// A file that arrives a few bytes at a time through a pipe, as from a stalled network
// share: the clip is still opening it when it is cancelled.
class SlowFile {
public:
    static constexpr int kOpeningBytes = 64;

    SlowFile(const QString& path, QByteArray bytes) : path_(path.toStdString()), bytes_(std::move(bytes))
    {
        std::signal(SIGPIPE, SIG_IGN);  // the reader closing its end must not end the test
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (ok_) writer_ = std::thread([this] { feed(); });
    }
    ~SlowFile()
    {
        stop_ = true;
        // A writer still waiting for a reader is let go by opening the reading end.
        const int unblock = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (writer_.joinable()) writer_.join();
        if (unblock >= 0) ::close(unblock);
    }
    bool ok() const { return ok_; }
    // Ends the file where it is now.
    void cut() { stop_ = true; }
    int written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int size() const { return int(bytes_.size()); }
    // Waits (bounded) until `count` bytes went into the pipe, which the clip has opened.
    bool waitForBytes(int count)
    {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, 30s, [&] { return written_ >= count; });
    }

private:
    void feed()
    {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        if (fd < 0) return;
        // Sixteen bytes at a time until the clip has the start of the file, then one: the
        // rest takes minutes, so however slowly the test itself runs, a clip that waited
        // for the end of the file cannot be taken for one that was cancelled.
        for (int at = 0; at < bytes_.size() && !stop_;) {
            const int chunk = int(std::min<qsizetype>(at < kOpeningBytes ? 16 : 1, bytes_.size() - at));
            if (::write(fd, bytes_.constData() + at, size_t(chunk)) <= 0) break;
            at += chunk;
            {
                std::lock_guard lock(mutex_);
                written_ = at;
            }
            condition_.notify_all();
            std::this_thread::sleep_for(20ms);  // the trickle itself, not a wait for an event
        }
        ::close(fd);
    }

    std::string path_;
    QByteArray bytes_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable condition_;
    int written_ = 0;
    std::thread writer_;
};

TEST_F(MediaClipTest, CancelEndsTheOpeningOfASlowFile)
{
    ClipFileOptions options;
    options.frames = 100;
    QFile source(clipFile("source.mp4", options));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    SlowFile slow(dir.filePath("slow.mp4"), source.readAll());
    ASSERT_TRUE(slow.ok());
    // Half the file at a byte per 20 ms takes well over the bounds of the waits below.
    ASSERT_GT(slow.size(), 2 * 50 * 120);
    auto watch = std::make_unique<ClipWatch>(mediaFor(dir.filePath("slow.mp4"), true));
    ASSERT_TRUE(slow.waitForBytes(SlowFile::kOpeningBytes)) << "the clip opened the file";
    watch->cancel();
    // Joining returns because the demuxer's interrupt check ends the open, not because
    // the file came to its end (that would take many seconds at this pace).
    auto joined = std::async(std::launch::async, [&watch] { watch->clip.reset(); });
    const bool ended = joined.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the cancellation ended the opening";
    if (!ended) slow.cut();  // lets a clip that missed the cancellation go, minutes early
    joined.wait();
    EXPECT_LT(slow.written(), slow.size() / 2) << "the clip stopped reading long before the file was there";
    EXPECT_EQ(watch->callbackCount(), 0) << "no change callback after the cancellation";
}

TEST_F(MediaClipTest, FileCutShortOrEmptiedWhilePlayingEndsWithAnErrorAndKeepsThePicture)
{
    for (const qint64 keptBytes : {qint64(0), qint64(3000)}) {
        SCOPED_TRACE(keptBytes);
        ClipFileOptions options;
        options.width = 512;  // large enough that the reader cannot hold the whole file
        options.height = 512;
        options.frames = 20;
        options.fps = 20;
        options.keyInterval = 5;
        const QString file = clipFile("cut.mp4", options);
        ClipWatch watch(mediaFor(file, true));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return s.counter >= 1; }));
        ASSERT_TRUE(QFile::resize(file, keptBytes));
        ASSERT_TRUE(watch.waitFor([](const MediaClip::Snapshot& s) { return !s.error.isEmpty(); }));
        const MediaClip::Snapshot s = watch.clip->snapshot();
        EXPECT_TRUE(s.frame.gpuFrame);
        EXPECT_FALSE(s.ended);
    }
}

}  // namespace
