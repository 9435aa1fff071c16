/*
 * Runs one input channel on a worker thread and hands its newest picture to the UI. start spawns
 * work, which builds a decoder under the decoder policy. work then either generates the test
 * pattern itself or starts a ChannelSource and supervises it until stop, a source end or an
 * unrecoverable GPU failure. Every path ends in the same tear-down. Frames from any thread pass
 * through acceptFrame, which swaps them into the mutex-guarded latest slot, bumps the sequence and
 * wakes the supervisor; the UI reads that slot through latestVideoFrame and frameInfo. The idle
 * flag lets only one run exist at a time.
 */
#include "sources/stream_engine.h"

#include "language/ui_text.h"
#include "platform/tasks/queued_call.h"
#include "sources/channel_sources.h"
#include "sources/stream_decoder_policy.h"
#include "sources/test_pattern.h"
#include "sources/usb/usb_channel_source.h"
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/transport/camera_clock.h"
#include "video/video_decoder.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <system_error>
#include <utility>

namespace {

// Leading words of the size status; every mode other than the two named gets the last text.
QString size_status_prefix(int mode)
{
    if (mode == StreamEngine::LocalCamera) return uiText("本机摄像头采集中");
    if (mode == StreamEngine::TestPattern) return uiText("测试视频源");
    return uiText("原始投屏");
}

}  // namespace

StreamEngine::StreamEngine(QObject* parent, int channel) : StreamEngine(parent, channel, channel_sources()) {}

// Without a clock, the base StreamClock is used: camera-clock time and a 100 ms supervising bound.
StreamEngine::StreamEngine(QObject* parent, int channel, ChannelSourceFactory sources,
                           std::shared_ptr<StreamClock> clock)
    : QObject(parent),
      channel_(channel),
      sources_(std::move(sources)),
      clock_(clock ? std::move(clock) : std::make_shared<StreamClock>())
{
    qRegisterMetaType<VideoDecodeState>();
    traffic_.reset(CameraClockNs());
}

StreamEngine::~StreamEngine()
{
    // Requesting stop and then joining lets the worker's tear-down and ended signal finish before
    // the members go away.
    stop();
    if (worker.joinable()) worker.join();
}

bool StreamEngine::start(Mode mode, const QString& receiveName, const QString& identity, const QString& keyPath,
                         const PhoneDevice& phone, VideoAcceleration acceleration, const QString& adapterLuid,
                         const LocalCameraConfig& camera)
{
    // Refused while a run is active or when the channel is outside 0 to 3.
    if (!idle.load() || channel_ < 0 || channel_ > 3) return false;
    if (worker.joinable()) worker.join();  // the last run has ended: only its thread is left to collect
    traffic_.reset(CameraClockNs());
    // Both flags are reset before the thread exists, so the new worker never sees the previous
    // stop request.
    stopRequested.exchange(false);
    idle.exchange(false);
    {
        std::lock_guard lock(mutex);
        // A fallback left over from the last run is dropped so that it cannot end the new one.
        pendingFallback.clear();
    }
    RunArguments arguments;
    arguments.run = ChannelRun{int32_t(mode), channel_, receiveName, identity, keyPath, phone, adapterLuid, camera};
    arguments.acceleration = acceleration;
    try {
        worker = std::thread(&StreamEngine::work, this, std::move(arguments));
    } catch (const std::system_error&) {
        idle.exchange(true);  // no thread could be made: nothing runs, nothing changed
        return false;
    }
    return true;
}

void StreamEngine::stop()
{
    {
        std::lock_guard lock(mutex);
        // Setting the flag under the mutex means the supervisor cannot test its wait predicate,
        // miss the change, and then sleep through this notify.
        stopRequested.exchange(true);
    }
    wake.notify_one();
}

VideoFrame StreamEngine::latestVideoFrame(uint64_t* sequenceOut) const
{
    std::lock_guard lock(mutex);
    if (sequenceOut) *sequenceOut = sequence;
    return latest;
}

QImage StreamEngine::latestFrame() const
{
    VideoFrame frame = latestVideoFrame();
    // A GPU picture is read back into a CPU image, and the read-back error text is ignored.
    if (frame.gpuFrame) {
        QString ignored;
        return frame.gpuFrame->readImage(ignored);
    }
    return frame.image;
}

StreamEngine::FrameInfo StreamEngine::frameInfo() const
{
    std::lock_guard lock(mutex);
    return FrameInfo{latest.layout.width, latest.layout.height, sourceFps_, latest.hasPicture(),
                     latest.gpuFrame != nullptr};
}

int32_t StreamEngine::sourceFps() const
{
    std::lock_guard lock(mutex);
    return sourceFps_;
}

void StreamEngine::requestGpuFallback(const QString& reason)
{
    {
        std::lock_guard lock(mutex);
        pendingFallback = reason;
    }
    wake.notify_one();
}

void StreamEngine::acceptFrame(VideoFrame frame, int fps)
{
    VideoFrame previous;  // released after the lock: dropping a GPU picture may take time
    {
        std::lock_guard lock(mutex);
        previous = std::exchange(latest, std::move(frame));
        // The sequence grows with every frame, the empty disconnect frames included; the
        // supervisor's wait watches it.
        ++sequence;
        sourceFps_ = fps;
    }
    wake.notify_one();
    if (notifyPending.exchange(true)) return;  // the outstanding notification will read the newest frame anyway
    queueCall(this, [this] {
        // Cleared before emitting, so a frame that arrives during the handlers queues a fresh
        // notification.
        notifyPending.store(false);
        emit frameAvailable();
    });
}

void StreamEngine::disconnectFrame()
{
    // latest becomes a default VideoFrame and the reported rate becomes 0.
    acceptFrame(VideoFrame(), 0);
}

void StreamEngine::work(RunArguments arguments)
{
    ChannelRun& run = arguments.run;
    const int mode = run.mode;

    emit statusChanged(mode == LocalCamera ? uiText("正在打开本机摄像头…")
                                           : uiText("正在连接输入通道 · 原始画面供预览与画布合成"));
    emit decodeStatusChanged(mode == TestPattern   ? uiText("测试画面 · CPU 生成 · 供预览与画布合成")
                             : mode == LocalCamera ? uiText("本机摄像头 · 等待原生视频样本")
                                                   : uiText("解码：等待手机视频"));
    announceDecodeState(VideoDecodeState());

    StreamDecoderPolicy policy = stream_decoder_policy(mode == TestPattern, arguments.acceleration, run.adapterLuid,
                                                       [] { return GpuDevice::probe(); });
    // The run carries the adapter the decoder is actually built with, which is the probed one, the
    // caller's, or none.
    run.adapterLuid = policy.adapterLuid;

    // The decoder and the source share this one path into acceptFrame.
    auto frameCallback = [this](const VideoFrame& frame, int fps) { acceptFrame(frame, fps); };
    auto decoder = std::make_unique<VideoDecoder>(
        frameCallback, policy.acceleration, [this](const VideoDecodeState& state) { relayDecodeState(state); },
        policy.adapterLuid);

    ChannelCallbacks callbacks;
    callbacks.decoder = decoder.get();
    callbacks.traffic = &traffic_;
    callbacks.status = [this](const QString& text) { emit statusChanged(text); };
    callbacks.pin = [this](const QString& text) { emit pinChanged(text); };
    callbacks.diagnostic = [this](const QString& text) { emit diagnostic(text); };
    callbacks.disconnected = [this] { sourceDisconnected(); };
    callbacks.shouldStop = [this] { return stopRequested.load(); };
    callbacks.frame = frameCallback;
    callbacks.decoderState = [this](const VideoDecodeState& state) { relayDecodeState(state); };
    callbacks.cameraState = [this](const VideoDecodeState& state) { relayCameraState(state); };

    std::unique_ptr<ChannelSource> source;
    if (mode == TestPattern) {
        emit statusChanged(uiText("正在生成测试画面 · 添加到画布后可统一输出"));
        // -1 never equals a real size, so the first frame's size is always announced.
        int lastWidth = -1, lastHeight = -1;
        runTestPattern(lastWidth, lastHeight);
    } else {
        if (sources_) source = sources_(run, callbacks);
        // A USB phone run that the factory does not serve falls back to the built-in USB source.
        if (!source && mode == UsbPhone) source = makeUsbChannelSource(run, callbacks);
        QString error;
        bool started = false;
        if (!source)
            error = uiText("此输入方式在当前版本中不可用");
        else
            started = source->start(error);
        if (!started) {
            // A start failure with empty error text emits no status here.
            if (!error.isEmpty()) emit statusChanged(error);
        } else {
            supervise(*source, run, *decoder);
        }
    }

    // Tear-down, the same on every way out.
    if (source) {
        // The source is stopped and destroyed before the decoder is reset and destroyed, because
        // its callbacks hold the decoder as a raw pointer.
        source->stop();
        source.reset();
    }
    decoder->reset();
    disconnectFrame();
    emit pinChanged(QString());
    announceDecodeState(VideoDecodeState());
    emit decodeStatusChanged(uiText("解码：已停止"));
    // idle turns true before ended is emitted, so a handler of ended may start a new run. That
    // start joins this thread, which still destroys the decoder after the signal.
    idle.exchange(true);
    emit ended();
    decoder.reset();
}

void StreamEngine::runTestPattern(int& lastWidth, int& lastHeight)
{
    // Absolute deadlines, so that the rate does not drift; a generator more than a period
    // late starts again from the present instead of catching up.
    constexpr int64_t kPeriodNs = FrameTimer::kSixtyHzPeriodNs;
    int64_t deadline = clock_->nowNs();
    int64_t frameNumber = 0;
    while (!stopRequested.load()) {
        const int64_t now = clock_->nowNs();
        // A target more than one period late restarts from the present. For example: deadline 100
        // ms, period about 16.7 ms, now 140 ms. The target becomes 140 ms and the next deadline
        // about 156.7 ms, with no burst of catch-up frames.
        const int64_t target = now > deadline + kPeriodNs ? now : deadline;
        if (target > now) clock_->sleepUntilNs(target);
        deadline = target + kPeriodNs;
        VideoFrame frame;
        frame.image = test_pattern_image(channel_, frameNumber);
        frame.layout = CameraFrameLayout();
        frame.layout.format = CameraFrameLayout::kFormatRgba;
        frame.layout.width = frame.image.width();
        frame.layout.height = frame.image.height();
        frame.layout.stride0 = int32_t(frame.image.bytesPerLine());
        acceptFrame(std::move(frame), 60);
        ++frameNumber;
        VideoFrame latestCopy = latestVideoFrame();
        // Checked again so that no size status follows a stop request.
        if (stopRequested.load()) return;
        reportSize(TestPattern, latestCopy, lastWidth, lastHeight);
    }
}

void StreamEngine::supervise(ChannelSource& source, const ChannelRun& run, VideoDecoder& decoder)
{
    uint64_t lastSequence = 0;
    int lastWidth = -1, lastHeight = -1;
    for (;;) {
        if (stopRequested.load()) return;
        // In Android mode the loop polls the source on this thread and skips the condition wait,
        // so poll sets its pace.
        if (run.mode == Android) source.poll();
        VideoFrame latestCopy;
        QString fallback;
        {
            std::unique_lock lock(mutex);
            if (run.mode != Android) {
                // Wakes on stop, on a fallback request or on a new frame. Otherwise it wakes after
                // longestWait, so finished sources are still noticed.
                wake.wait_for(lock, clock_->longestWait(), [&] {
                    return stopRequested.load() || !pendingFallback.isEmpty() || sequence != lastSequence;
                });
            }
            latestCopy = latest;
            fallback = std::exchange(pendingFallback, QString());
            // The sequence is recorded while locked, so any frame that arrives after this point
            // wakes the next wait.
            lastSequence = sequence;
        }
        if (stopRequested.load()) return;
        if (run.mode == AirPlay && source.finished()) {
            emit statusChanged(uiText("无线接收服务已停止，请重新开始通道"));
            return;
        }
        // USB phone and local camera runs end here without a status of their own.
        if ((run.mode == UsbPhone || run.mode == LocalCamera) && source.finished()) return;
        if (!fallback.isEmpty()) {
            if (run.mode == LocalCamera && run.camera.profile.format != QLatin1String("H.264")) {
                // Raw camera pictures have no CPU path to fall back to.
                emit statusChanged(uiText("本机摄像头 GPU 图像处理失败：%1 · 请重新开始").arg(fallback));
                return;
            }
            // Other runs hand the reason to the decoder and clear the picture. The loop then waits
            // again without reporting a size.
            decoder.gpuProcessingFailed(fallback);
            disconnectFrame();
            continue;
        }
        reportSize(run.mode, latestCopy, lastWidth, lastHeight);
    }
}

void StreamEngine::reportSize(int mode, const VideoFrame& frame, int& lastWidth, int& lastHeight)
{
    // Only changes are announced. A zero size, as after a disconnect, is recorded but not shown,
    // so the next real size is announced again.
    if (frame.layout.width == lastWidth && frame.layout.height == lastHeight) return;
    lastWidth = frame.layout.width;
    lastHeight = frame.layout.height;
    if (lastWidth > 0 && lastHeight > 0)
        emit statusChanged(
            uiText("%1 %2 × %3 · 供预览与画布合成").arg(size_status_prefix(mode)).arg(lastWidth).arg(lastHeight));
}

void StreamEngine::sourceDisconnected()
{
    disconnectFrame();
    emit pinChanged(QString());
    emit statusChanged(uiText("手机画面已断开 · 等待重新连接"));
}

void StreamEngine::announceDecodeState(const VideoDecodeState& state)
{
    // Emitted on another thread, the signal would have Qt copy the state into the event it
    // posts, in code of ours that Qt calls, ordered before the receiver reads it by Qt's own
    // lock alone, which ThreadSanitizer cannot see; the queued call hands it over where the
    // sanitizer sees it, in the same order as the signals posted around it.
    if (QThread::currentThread() == thread()) {
        emit videoDecodeStateChanged(state);
        return;
    }
    queueCall(this, [this, state] { emit videoDecodeStateChanged(state); });
}

void StreamEngine::relayDecodeState(const VideoDecodeState& state)
{
    if (state.forcedNvidia && state.waitingForKeyFrame && !state.reason.isEmpty())
        disconnectFrame();  // no picture while NVIDIA decoding is interrupted
    announceDecodeState(state);
    QString description = state.description();
    emit decodeStatusChanged(description);
    QString line = description;
    line.replace(QLatin1Char('\n'), QStringLiteral(" · "));
    // The diagnostic line is the description flattened to one line, plus the adapter and the
    // reorder depth when they apply.
    if (!state.adapterLuid.isEmpty()) line += uiText(" · 适配器 LUID：%1").arg(state.adapterLuid);
    if (state.path != VideoDecodeState::None) line += uiText(" · 码流重排缓冲：%1 帧").arg(state.reorderFrames);
    emit diagnostic(line);
}

void StreamEngine::relayCameraState(const VideoDecodeState& state)
{
    // Camera states get no diagnostic line and never clear the picture, unlike decoder states.
    announceDecodeState(state);
    emit decodeStatusChanged(state.description());
}
