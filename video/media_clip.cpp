/*
 * Plays one background video file on its own thread. MediaClip starts the thread. The thread
 * builds a MediaClipPlayer on its stack, opens the file with libavformat, feeds the chosen
 * stream's packets to a VideoDecoder, and paces each decoded picture against the camera clock
 * before publishing it. The shared state lives in MediaClip under stateMutex, and the condition
 * wakes paced waits when cancellation is marked. Callbacks pass through notifyChanged under
 * callbackMutex, which markCancelled also takes. At the end of each pass the clip either ends, or
 * seeks back to the start and resets its pacing.
 */
#include "video/media_clip.h"

#include "language/ui_text.h"
#include "video/transport/camera_clock.h"
#include "video/video_decoder.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kMsNs = 1'000'000;
constexpr int64_t kSecondNs = 1'000'000'000;
// Used when the stream gives no frame rate; 33,333,333 ns is one thirtieth of a second.
constexpr int64_t kDefaultPeriodNs = 33'333'333;
constexpr int kMaxDimension = 4096;
// A single wait slice; the deadline itself may lie arbitrarily far ahead.
constexpr int64_t kLongestWaitSliceNs = 3600 * kSecondNs;

// Timestamps come from the file: keep their sums from wrapping around.
int64_t addSaturated(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Overflow is possible only when both values have the same sign, so b's sign picks the limit:
    // max + 1 gives max.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t subtractSaturated(int64_t a, int64_t b)
{
    int64_t difference = 0;
    // a − b can overflow upward only when b is negative.
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

int64_t multiplySaturated(int64_t a, int64_t b)
{
    int64_t product = 0;
    // Equal signs overflow to max, unequal signs to min; offsetNs and the pass end rely on this
    // for huge millisecond values.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return product;
}

int rotationOf(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A display matrix is nine 32-bit values (36 bytes); shorter side data is ignored.
    if (!matrix || size <= 35) return 0;
    const double theta = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(theta)) return 0;
    // The negated angle is rounded to quarter turns and folded into 0..270: theta −90 gives
    // quarter 1 and 90; theta 90 gives −1, and (−90 % 360 + 360) % 360 = 270.
    const long quarter = std::lround(-theta / 90.0);
    return static_cast<int>(((90 * quarter) % 360 + 360) % 360);
}

}  // namespace

// The clip thread's own state: demuxer, packet, decoder and presentation bookkeeping.
// Everything it owns is released on every way out of run().
struct MediaClipPlayer {
    explicit MediaClipPlayer(MediaClip& clip) : clip(clip) {}
    // The context is closed only after a successful open; before that it is only freed.
    ~MediaClipPlayer()
    {
        decoder.reset();
        av_packet_free(&packet);
        if (opened)
            avformat_close_input(&format);
        else
            avformat_free_context(format);
    }
    MediaClipPlayer(const MediaClipPlayer&) = delete;
    MediaClipPlayer& operator=(const MediaClipPlayer&) = delete;

    // libavformat polls this during blocking I/O. Returning 1 makes the pending call fail, which
    // is how cancellation reaches reads that never wait on the condition.
    static int interrupted(void* opaque)
    {
        auto* clip = static_cast<MediaClip*>(opaque);
        std::lock_guard lock(clip->stateMutex);
        return clip->cancelled ? 1 : 0;
    }

    // Waits on the clip's condition until `deadlineNs` on the camera clock; true when the
    // clip was cancelled meanwhile.
    bool waitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs)
    {
        // The clock is checked again after each slice or wake-up, so a spurious wake never ends
        // the wait early, and a deadline already past returns at once.
        while (!clip.cancelled) {
            const int64_t left = subtractSaturated(deadlineNs, CameraClockNs());
            if (left <= 0) break;
            clip.condition.wait_for(lock, std::chrono::nanoseconds(std::min(left, kLongestWaitSliceNs)));
        }
        return clip.cancelled;
    }

    int64_t offsetNs() const { return multiplySaturated(offsetMs, kMsNs); }

    QString play();
    QString open();
    bool seek(int64_t target)
    {
        // The backward flag lands at or before the target. onFrame then holds back frames decoded
        // before the offset, and flushMedia drops decoder state from before the seek.
        if (av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
        decoder->flushMedia();
        return true;
    }
    void onFrame(const VideoFrame& frame);
    void present(VideoFrame picture, int64_t rel);

    MediaClip& clip;
    AVFormatContext* format = nullptr;
    bool opened = false;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    AVRational timeBase{0, 1};
    int64_t startPts = 0;
    // Subtracted from frame timestamps, so positions are measured from the stream's start.
    int64_t startNs = 0;
    int64_t offsetMs = 0;
    int rotation = 0;
    int64_t periodNs = kDefaultPeriodNs;
    std::unique_ptr<VideoDecoder> decoder;

    // Pacing state of the current pass. anchorNs is the camera time of the offset position, and
    // lastPts is the last relative position in ns (−1 before any frame). heldFrame is the newest
    // picture before the offset, and stopped means cancellation or pause ended playback.
    bool started = false;
    int64_t anchorNs = 0;
    int64_t lastPts = -1;
    VideoFrame heldFrame;
    bool presented = false;
    bool stopped = false;
};

QString MediaClipPlayer::open()
{
    format = avformat_alloc_context();
    packet = av_packet_alloc();
    if (!format || !packet) return uiText("背景视频内存不足");
    // Installed before the open, so even opening the file can be cancelled.
    format->interrupt_callback = AVIOInterruptCB{&MediaClipPlayer::interrupted, &clip};

    const QByteArray path = QFileInfo(clip.media->file).absoluteFilePath().toUtf8();
    const QString openError = uiText("无法打开 MP4 / MOV 背景视频：%1").arg(clip.media->file);
    // On failure the demuxer frees the context itself.
    if (avformat_open_input(&format, path.constData(), av_find_input_format("mov"), nullptr) < 0) return openError;
    opened = true;
    if (avformat_find_stream_info(format, nullptr) < 0) return openError;

    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return uiText("文件没有可用的视频轨道");
    // The demuxer then skips the packets of all other streams.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    const AVStream* stream = format->streams[streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->width < 1 || parameters->width > kMaxDimension || parameters->height < 1 ||
        parameters->height > kMaxDimension)
        return uiText("背景视频尺寸必须在 1～4096 像素以内");

    timeBase = stream->time_base;
    // A zero or negative time base would make the rescaling below meaningless.
    if (timeBase.num <= 0 || timeBase.den <= 0) return uiText("无法打开 MP4 / MOV 背景视频：%1").arg(clip.media->file);
    startPts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    startNs = av_rescale_q(startPts, timeBase, AVRational{1, static_cast<int>(kSecondNs)});
    int64_t duration = 0;
    // The stream duration is in its own time base. The container duration is in AV_TIME_BASE
    // (microseconds), hence the division by 1000.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = av_rescale_q(stream->duration, timeBase, AVRational{1, 1000});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        duration = format->duration / 1000;
    {
        std::lock_guard lock(clip.stateMutex);
        clip.durationMs = duration;
    }
    offsetMs = clip.media->startMs;
    // startMs 90000 on a 60000 ms clip gives offset 59999, so the first pass starts at its last
    // millisecond.
    if (duration >= 1) offsetMs = std::clamp<int64_t>(offsetMs, 0, duration - 1);
    rotation = rotationOf(stream);
    const AVRational rate = av_guess_frame_rate(format, const_cast<AVStream*>(stream), nullptr);
    // A 30000/1001 rate gives 1e9 × 1001 / 30000, about 33,366,667 ns.
    if (rate.num > 0 && rate.den > 0) periodNs = av_rescale(kSecondNs, rate.den, rate.num);

    // Decoded frames arrive in onFrame; the second callback argument is ignored.
    decoder = std::make_unique<VideoDecoder>([this](const VideoFrame& frame, int) { onFrame(frame); },
                                             VideoAcceleration::Automatic);
    if (!decoder->openMedia(parameters, timeBase.num, timeBase.den)) return decoder->error();

    if (offsetMs > 0) {
        // The offset is converted into stream ticks and added to the stream's start time.
        const int64_t target = addSaturated(av_rescale_q(offsetMs, AVRational{1, 1000}, timeBase), startPts);
        if (!seek(target)) return uiText("无法定位背景视频");
    }
    // A fallback anchor for a pass that never presents a picture; present() resets it on the first
    // picture.
    anchorNs = CameraClockNs();
    return {};
}

QString MediaClipPlayer::play()
{
    if (QString text = open(); !text.isEmpty()) return text;
    for (;;) {
        {
            std::lock_guard lock(clip.stateMutex);
            // Cancellation is checked before every packet read.
            if (clip.cancelled) return {};
        }
        const int code = av_read_frame(format, packet);
        if (code >= 0) {
            bool ok = true;
            if (packet->stream_index == streamIndex) ok = decoder->pushMedia(packet);
            av_packet_unref(packet);
            // present() sets stopped on cancellation or pause; this ends play() without an error.
            if (stopped) return {};
            if (!ok) return decoder->error();
            continue;
        }
        if (code != AVERROR_EOF) {
            std::lock_guard lock(clip.stateMutex);
            // An interrupted read is the cancellation, not a damaged file.
            return clip.cancelled ? QString() : uiText("背景视频读取失败");
        }
        // Drain hands over the frames still inside the decoder before the end of the pass is
        // handled.
        if (!decoder->drain()) return stopped ? QString() : decoder->error();
        if (stopped) return {};
        // When every frame lies before the offset, the last one was held and never shown; it is
        // shown now, so the pass still presents a picture.
        if (!presented && heldFrame.hasPicture()) {
            present(std::move(heldFrame), lastPts);
            heldFrame = VideoFrame{};
            if (stopped) return {};
        }

        std::unique_lock lock(clip.stateMutex);
        // A later pass that shows nothing means the file changed under the clip (cut
        // short or emptied): looping on would only repeat the stale picture.
        if (!clip.latest.hasPicture() || !presented) return uiText("背景视频没有可显示的硬解帧");
        // Pass end in stream-relative ns: the known duration, else one period after the last
        // frame. The wait ends at anchor + (end − offset), never before the anchor; 10000 ms with
        // a 4000 ms offset waits 6 s past the anchor.
        const int64_t endNs =
            clip.durationMs >= 1 ? multiplySaturated(clip.durationMs, kMsNs) : addSaturated(lastPts, periodNs);
        if (waitUntil(lock, addSaturated(anchorNs, std::max<int64_t>(0, subtractSaturated(endNs, offsetNs())))))
            return {};
        // Without looping, the clip marks itself ended and tells the owner once; its last picture
        // stays in latest.
        if (!clip.media->loop) {
            clip.ended = true;
            lock.unlock();
            clip.notifyChanged();
            return {};
        }
        lock.unlock();
        // Later passes start from the stream start, hence the offset reset to 0.
        if (!seek(startPts)) return uiText("背景视频循环定位失败");
        offsetMs = 0;
        heldFrame = VideoFrame{};
        lastPts = -1;
        started = false;
        presented = false;
        // A pass that presents nothing must still wait its length before the next one,
        // not spin on a stale anchor.
        anchorNs = CameraClockNs();
    }
}

void MediaClipPlayer::onFrame(const VideoFrame& frame)
{
    if (stopped) return;
    const int64_t t = frame.layout.timestampNs;
    int64_t rel = 0;
    // A negative timestamp means none. The frame is placed one period after the previous frame, or
    // at the offset when it is the first.
    if (t >= 0)
        rel = subtractSaturated(t, startNs);
    else
        rel = lastPts >= 0 ? addSaturated(lastPts, periodNs) : offsetNs();
    lastPts = rel;
    // Frames before the offset are held, not shown. The newest one replaces the previous.
    if (rel < offsetNs()) {
        heldFrame = frame;
        return;
    }
    heldFrame = VideoFrame{};
    present(frame, rel);
}

void MediaClipPlayer::present(VideoFrame picture, int64_t rel)
{
    const int64_t sinceOffset = subtractSaturated(rel, offsetNs());
    // The first picture of a pass sets the anchor so that its own deadline is now; later pictures
    // wait for their distance from it.
    if (!started) {
        anchorNs = subtractSaturated(CameraClockNs(), sinceOffset);
        started = true;
    }
    picture.rotation = rotation;
    std::unique_lock lock(clip.stateMutex);
    // Waits under stateMutex; a cancellation during the wait stops playback before publishing.
    if (waitUntil(lock, addSaturated(anchorNs, sinceOffset))) {
        stopped = true;
        return;
    }
    clip.latest = std::move(picture);
    ++clip.counter;
    // Below 1 ms, including negative positions of a held frame, the position reports 0.
    clip.positionMs = rel >= kMsNs ? rel / kMsNs : 0;
    presented = true;
    lock.unlock();
    clip.notifyChanged();
    // A paused clip publishes only its first picture, then blocks until cancelled; stopped then
    // ends play().
    if (clip.media->paused) {
        lock.lock();
        while (!clip.cancelled) clip.condition.wait(lock);
        stopped = true;
    }
}

MediaClip::MediaClip(std::shared_ptr<const CanvasMedia> media, std::function<void()> changed)
    : media(std::move(media)), changed(std::move(changed))
{
    // The thread starts in the body, after every member (mutexes, condition, state) is
    // initialised.
    thread = std::thread([this] { run(); });
}

MediaClip::~MediaClip()
{
    // Cancellation wakes the paced waits and makes pending file calls fail through the interrupt
    // callback, so the join can finish.
    markCancelled();
    if (thread.joinable()) thread.join();
}

void MediaClip::markCancelled()
{
    // callbackMutex is taken first, so a running callback finishes before cancelled is set, and no
    // later callback can start.
    std::lock_guard callbackLock(callbackMutex);
    {
        std::lock_guard lock(stateMutex);
        cancelled = true;
    }
    condition.notify_all();
}

void MediaClip::cancel()
{
    markCancelled();
}

MediaClip::Snapshot MediaClip::snapshot() const
{
    std::lock_guard lock(stateMutex);
    return Snapshot{latest, counter, positionMs, durationMs, error, ended};
}

void MediaClip::notifyChanged()
{
    // stateMutex is not held while changed() runs, so the callback can call snapshot() without
    // blocking on it.
    std::lock_guard callbackLock(callbackMutex);
    bool isCancelled = false;
    {
        std::lock_guard lock(stateMutex);
        isCancelled = cancelled;
    }
    if (!isCancelled && changed) changed();
}

void MediaClip::fail(const QString& text)
{
    {
        std::lock_guard lock(stateMutex);
        error = text;
        // The counter is raised, so a reader comparing counters notices the error as a change.
        ++counter;
    }
    notifyChanged();
}

void MediaClip::run()
{
    QString text;
    {
        MediaClipPlayer player(*this);
        // The player goes out of scope before fail() runs, so the file and decoder are released
        // before the error is published.
        text = player.play();
    }
    if (!text.isEmpty()) fail(text);
}
