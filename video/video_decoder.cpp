/*
 * Turns Annex-B access units from a live channel, or demuxed packets from a background clip, into
 * VideoFrames through an FFmpeg H.264/HEVC context; for live input the context is opened only when
 * the first slice after a key frame arrives. push and pushMedia both feed sendAndReceive, whose
 * receive loop checks each picture, converts it with the GPU processor or the CPU converter,
 * updates the frame-rate estimate and the state, and then calls the frame callback. On a GPU
 * failure, fallback closes the codec, drops the device and waits for a key frame: Automatic then
 * reopens on the CPU for the rest of the run, while a forced NVIDIA decoder resolves its adapter
 * again on its next open. notifyState publishes state changes, skips duplicates and holds back
 * short-lived fps flicker.
 */
#include "video/video_decoder.h"

#include "language/ui_text.h"
#include "platform/process/usable_cores.h"
#include "video/av_error.h"
#include "video/transport/camera_clock.h"
#include "video/gpu/gpu_decode_surfaces.h"
#include "video/gpu/gpu_device.h"

#include <QDebug>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kMaxAccessUnit = 0x2000000;
// Bounds both width and height, and through max_pixels it also caps the codec's picture area at
// 4096×4096.
constexpr int kMaxDimension = 4096;
constexpr uint32_t kNvidia = 0x10DE;
constexpr int64_t kSecondNs = 1'000'000'000;

QString pixelFormatName(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? QString::fromLatin1(name) : QStringLiteral("none");
}

// Rounded half away from zero; 0 when outside 1..120.
int acceptedRate(double rate)
{
    // 29.97 rounds to 30 and is kept. 0.4 rounds to 0 and 150 is above 120, so both give 0, which
    // callers read as "no candidate".
    const double rounded = std::round(rate);
    return rounded >= 1 && rounded <= 120 ? static_cast<int>(rounded) : 0;
}

}  // namespace

VideoDecoder::VideoDecoder(FrameCallback frameCallback, VideoAcceleration acceleration, StateCallback stateCallback,
                           const QString& adapterLuid)
    : frameCallback(std::move(frameCallback)),
      stateCallback(std::move(stateCallback)),
      acceleration(acceleration),
      requestedLuid(adapterLuid)
{}

VideoDecoder::~VideoDecoder()
{
    // The codec objects are freed before the device reference is dropped, so no codec context
    // outlives the device it may decode on.
    close();
    device.reset();
}

QString VideoDecoder::codecName() const
{
    return hevc ? QStringLiteral("HEVC") : QStringLiteral("H.264");
}

void VideoDecoder::close()
{
    // Each FFmpeg free call nulls the pointer it is given, so close can run repeatedly and on a
    // decoder that was never opened.
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_frame_free(&hardwareFrame);
    converter.reset();
    processor.reset();
    surfaces.reset();
    hardwareCodec = false;
}

void VideoDecoder::clearFrameRate()
{
    // A zero lastPts makes the next timestamp start a new run instead of being measured as a gap.
    ptsBase = lastPts = ptsCount = fps = 0;
}

bool VideoDecoder::push(const uint8_t* data, size_t size, bool hevcStream, int64_t timestampNs)
{
    // Read before the lock, so the input time does not include any wait for another call to
    // finish.
    const int64_t inputNs = CameraClockNs();
    if (!data || size < 1 || size > kMaxAccessUnit) return false;
    std::lock_guard lock(mutex);
    error_.clear();
    // Switching between H.264 and HEVC throws away the codec, the rate estimate, the stored sets
    // and the state, because none of them carry over. The new stream starts by waiting for its
    // parameter sets and a key frame.
    if (hevcStream != hevc) {
        close();
        clearFrameRate();
        parameterSets.clear();
        hevc = hevcStream;
        waitingForKeyFrame = parameterSetsPending = true;
        state_ = VideoDecodeState{};
    }
    // The returned flags say whether the unit is valid Annex-B, and whether it held a stored
    // parameter set, a key frame or a slice.
    const uint32_t found = parameterSets.inspect(data, size, hevc);
    if (!(found & AnnexBParameterSets::kValid)) {
        error_ = uiText("收到无效的 Annex-B 视频数据");
        return false;
    }
    // A newly stored set must be sent again in front of the next packet so the codec sees it.
    if (found & AnnexBParameterSets::kStoredParameterSet) parameterSetsPending = true;
    const bool keyFrame = found & AnnexBParameterSets::kHasKeyFrame;
    // Until a key frame arrives with every set the codec needs, units are dropped but reported as
    // success, and the state shows the wait.
    if (waitingForKeyFrame && !(keyFrame && parameterSets.complete(hevc))) {
        state_.codec = codecName();
        state_.waitingForKeyFrame = true;
        state_.reason = fallbackReason;
        notifyState();
        return true;
    }
    // Units with no slice, such as bare parameter sets, give the codec nothing to decode.
    if (!(found & AnnexBParameterSets::kHasSlice)) return true;

    // At most two passes. A GPU failure on the first pass closes the codec. If the failing unit is
    // a key frame, the second pass reopens on the CPU and decodes that same unit, with the stored
    // sets in front of it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Live timestamps are in nanoseconds, so the packet time base is 1/1,000,000,000.
        if (!codec && !open(nullptr, 1, static_cast<int>(kSecondNs))) return false;
        // The stored sets go in front while waiting for a key frame, or after new sets arrived, so
        // a codec that was just opened or flushed can parse this slice.
        const QByteArray prefix = waitingForKeyFrame || parameterSetsPending ? parameterSets.prefix() : QByteArray();
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, static_cast<int>(prefix.size() + static_cast<qsizetype>(size))) < 0) {
            av_packet_free(&packet);
            error_ = uiText("视频数据内存不足");
            return false;
        }
        std::copy(prefix.constBegin(), prefix.constEnd(), reinterpret_cast<char*>(packet->data));
        std::copy(data, data + size, packet->data + prefix.size());
        // A zero or negative timestamp counts as absent.
        packet->pts = timestampNs > 0 ? timestampNs : AV_NOPTS_VALUE;
        // FFmpeg 5.1 carries no packet data into its pictures; the per-picture opaque value
        // it does carry holds the input time instead.
        codec->reordered_opaque = inputNs;
        // Cleared before decoding: a damaged picture met inside receive sets it again through
        // awaitKeyFrame, which the success branch then checks.
        waitingForKeyFrame = false;
        state_.waitingForKeyFrame = false;
        state_.codec = codecName();
        state_.reason = fallbackReason;
        // Whether this attempt ran on the GPU decides below between failing and falling back.
        const bool onHardware = hardwareCodec;
        const int code = sendAndReceive(packet);
        av_packet_free(&packet);
        if (code >= 0) {
            // A damaged picture met on the way asked for the sets again.
            if (!waitingForKeyFrame) parameterSetsPending = false;
            notifyState();
            return true;
        }
        // A more specific message already set inside receive, such as the size or D3D11 checks, is
        // kept.
        if (error_.isEmpty()) error_ = avError(uiText("视频解码失败"), code);
        // INVALIDDATA means the data was bad, not the device, so the GPU is kept.
        if (code == AVERROR_INVALIDDATA) {
            // Damaged or garbage data, not a failing device: what the codec holds may be
            // built on it, so it is dropped and the channel waits for the next key frame.
            awaitKeyFrame(true);
            return false;
        }
        // A CPU failure has nothing to fall back to.
        if (!onHardware) return false;
        // The reason records the error, codec, size, profile and pixel format the GPU failed on,
        // for the state text and the log.
        const QString reason =
            QStringLiteral("%1 · %2 %3×%4 / profile %5 / %6")
                .arg(error_, state_.codec)
                .arg(codec->width)
                .arg(codec->height)
                .arg(codec->profile)
                .arg(pixelFormatName(codec->sw_pix_fmt != AV_PIX_FMT_NONE ? codec->sw_pix_fmt : codec->pix_fmt));
        fallback(reason);
        // A forced NVIDIA decoder must never decode on the CPU, so the unit fails; fallback has
        // already put the reason into error().
        if (acceleration == VideoAcceleration::NvidiaHardware) return false;
        error_.clear();
        // A unit that is not a key frame cannot start the CPU codec. It is dropped as a success,
        // and later units stop at the key-frame check above.
        if (!keyFrame) return true;
    }
    return false;
}

int VideoDecoder::sendAndReceive(const AVPacket* packet)
{
    // When the codec's input is full, the waiting pictures are received first and the packet is
    // sent once more. A null packet starts draining.
    int code = avcodec_send_packet(codec, packet);
    if (code == AVERROR(EAGAIN)) {
        code = receive();
        if (code < 0) return code;
        code = avcodec_send_packet(codec, packet);
    }
    if (code < 0) return code;
    return receive();
}

bool VideoDecoder::open(const AVCodecParameters* parameters, int timeBaseNumerator, int timeBaseDenominator)
{
    // Adapter resolution runs once after each reset, and again after a forced decoder's fallback
    // clears adapterResolved.
    if (acceleration != VideoAcceleration::CpuOnly && !adapterResolved) {
        adapterResolved = true;
        adapterLuid = requestedLuid;
        QString deviceError;
        // A forced decoder that already knows its adapter name skips the probe.
        const bool known = acceleration == VideoAcceleration::NvidiaHardware && !adapterName.isEmpty();
        if (!known) {
            const GpuReport report = GpuDevice::cachedProbe();
            // With no requested LUID, the probe's selected adapter is used.
            if (adapterLuid.isEmpty()) adapterLuid = report.selectedLuid;
            for (const GpuAdapter& row : report.adapters)
                if (row.luid == adapterLuid) {
                    adapterName = row.name;
                    // If the selected adapter is a ready NVIDIA device, Automatic becomes
                    // NvidiaHardware, and from then on this decoder never falls back to the CPU.
                    if (adapterLuid == report.selectedLuid && row.vendorId == kNvidia && row.deviceReady) {
                        acceleration = VideoAcceleration::NvidiaHardware;
                        requestedLuid = adapterLuid;
                    }
                }
            deviceError = report.error;
        }
        // A forced adapter whose name is already known still reacquires its device here:
        // after a hardware failure this is what puts decoding back on the GPU.
        device.reset();
        // An empty LUID or a failed acquire leaves no device. Automatic then goes to the CPU with
        // the device error as its reason, and a forced decoder fails.
        if (!adapterLuid.isEmpty()) device = GpuDevice::shared(adapterLuid, deviceError);
        if (!device) {
            if (acceleration == VideoAcceleration::NvidiaHardware) {
                fallback(deviceError);
                return false;
            }
            fallbackReason = deviceError;
            cpuOnly = true;
        } else {
            cpuOnly = false;
        }
    }

    const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) {
        error_ = uiText("找不到视频解码器");
        return false;
    }
    codec = avcodec_alloc_context3(decoder);
    frame = av_frame_alloc();
    hardwareFrame = av_frame_alloc();
    if (!codec || !frame || !hardwareFrame) {
        close();
        error_ = uiText("视频解码器内存不足");
        return false;
    }
    if (parameters && avcodec_parameters_to_context(codec, parameters) < 0) {
        close();
        error_ = uiText("无法读取背景视频编码参数");
        return false;
    }
    // Needs both a device and a clear cpuOnly. After a fallback, cpuOnly stays set while an
    // Automatic decoder's adapterResolved also stays set.
    const bool gpu = device && !cpuOnly;
    // When workerThreads is 0, the usable cores are clamped to 1..4, so 12 cores give 4 and 1 core
    // gives 1.
    codec->thread_count =
        workerThreads > 0 ? workerThreads : std::clamp(static_cast<int>(process_usable_cores()), 1, 4);
    codec->thread_type = FF_THREAD_SLICE;
    codec->max_pixels = static_cast<int64_t>(kMaxDimension) * kMaxDimension;
    codec->pkt_timebase = AVRational{timeBaseNumerator, timeBaseDenominator};
    // Live input takes each picture out as soon as possible, while clips keep normal reordering.
    if (!media) codec->flags |= AV_CODEC_FLAG_LOW_DELAY;

    if (gpu) {
        // The device's decoding back end delivers its pictures into device textures.
        int code = 0;
        surfaces = GpuDecodeSurfaces::create(device->context, hevc, code);
        // Running out of memory is the only surface error that fails outright. Any other surface
        // error, or a failed open, is handled as a GPU failure.
        if (!surfaces && code == AVERROR(ENOMEM)) {
            close();
            error_ = uiText("GPU 设备引用内存不足");
            return false;
        }
        if (surfaces) code = avcodec_open2(codec, decoder, nullptr);
        if (!surfaces || code < 0) {
            const QString text = avError(uiText("初始化视频解码器"), code);
            // A clip has no CPU path, so it fails.
            if (media) {
                close();
                error_ = text;
                return false;
            }
            fallback(text);
            if (acceleration == VideoAcceleration::NvidiaHardware) return false;
            // After fallback, cpuOnly is set and an Automatic decoder's adapterResolved is still
            // true, so this call takes the CPU branch and does not recurse again.
            return open(nullptr, 1, static_cast<int>(kSecondNs));
        }
        hardwareCodec = true;
        return true;
    }
    // A clip that gets here had no device, and fallbackReason holds the device error from
    // resolution.
    if (media) {
        error_ = uiText("背景视频需要可用的 D3D11VA 硬件解码设备：%1").arg(fallbackReason);
        close();
        return false;
    }
    if (const int code = avcodec_open2(codec, decoder, nullptr); code < 0) {
        error_ = avError(uiText("初始化视频解码器"), code);
        close();
        return false;
    }
    return true;
}

void VideoDecoder::updateFrameRate(const AVFrame* picture)
{
    // The stream's declared rate is used when acceptedRate keeps it. Otherwise the rate is
    // averaged over 12 timestamp gaps, and each gap must move forward by at most a second or the
    // run restarts. For example, 12 gaps of 40 ms span 480 ms, which gives 25 fps.
    const bool hasTimestamp = picture->pts != AV_NOPTS_VALUE;
    auto estimate = [&](int64_t timestamp) {
        if (timestamp > lastPts && lastPts != 0 && timestamp - lastPts <= kSecondNs) {
            lastPts = timestamp;
            if (++ptsCount == 12) {
                if (const int candidate = acceptedRate(12.0 * kSecondNs / static_cast<double>(timestamp - ptsBase)))
                    fps = candidate;
                ptsBase = lastPts = timestamp;
                ptsCount = 0;
            }
            return;
        }
        ptsBase = lastPts = timestamp;
        ptsCount = 0;
    };
    if (codec->framerate.den != 0) {
        if (const int candidate = acceptedRate(av_q2d(codec->framerate))) {
            fps = candidate;
            return;
        }
        if (hasTimestamp) estimate(picture->pts);
        return;
    }
    // With no declared rate, only positive timestamps are measured.
    if (hasTimestamp && picture->pts > 0) estimate(picture->pts);
}

int VideoDecoder::receive()
{
    for (;;) {
        // Loops until the codec wants more input or has ended, both returned as 0. Any other
        // negative code stops the loop and is returned.
        int code = avcodec_receive_frame(codec, frame);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
        if (code < 0) return code;
        const int64_t decodedNs = CameraClockNs();
        // Unreferences both frames on every exit from this pass, including the early returns and
        // the continue, so each receive starts with empty frames.
        struct Release {
            AVFrame* a;
            AVFrame* b;
            ~Release()
            {
                av_frame_unref(a);
                av_frame_unref(b);
            }
        } release{frame, hardwareFrame};
        if (frame->width < 1 || frame->width > kMaxDimension || frame->height < 1 || frame->height > kMaxDimension) {
            error_ = uiText("视频尺寸超出 4096×4096");
            return AVERROR(EINVAL);
        }
        // A picture the codec had to conceal was decoded from damaged data or from garbage
        // that passed for slices: it is not handed on, and the channel waits for the next
        // key frame (with the stored parameter sets in front of it), where the stream is
        // whole again.
        if (!media && (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))) {
            awaitKeyFrame(false);
            continue;
        }
        AVFrame* picture = frame;
        // On the device path, wrap produces the picture in hardwareFrame, and that picture is used
        // from here on.
        if (hardwareCodec && surfaces) {
            if ((code = surfaces->wrap(frame, hardwareFrame)) < 0) return code;
            picture = hardwareFrame;
        }
        const bool d3d11 = picture->format == AV_PIX_FMT_D3D11;
        // Clips and forced NVIDIA decoders must yield D3D11 pictures. A CPU picture here is an
        // error, and on a live hardware push it leads to fallback.
        if ((media || acceleration == VideoAcceleration::NvidiaHardware) && !d3d11) {
            error_ = uiText("解码器未返回 D3D11 硬件帧");
            return AVERROR(EINVAL);
        }
        VideoFrame out;
        if (d3d11) {
            out = processor.convert(picture, error_);
        } else {
            out.image = converter.convert(picture, error_);
            if (!out.image.isNull()) {
                out.layout = CameraFrameLayout::rgba(out.image.width(), out.image.height(),
                                                     static_cast<int32_t>(out.image.bytesPerLine()));
                out.layout.timestampNs = picture->pts == AV_NOPTS_VALUE ? 0 : picture->pts;
            }
        }
        if (!out.hasPicture()) return AVERROR(EINVAL);
        if (media) {
            // PQ and HLG transfer curves mark HDR content.
            if (picture->color_trc == AVCOL_TRC_SMPTE2084 || picture->color_trc == AVCOL_TRC_ARIB_STD_B67) {
                error_ = uiText("背景视频暂不支持 HDR，请使用 SDR 视频");
                return AVERROR(EINVAL);
            }
            const int64_t best = picture->best_effort_timestamp;
            // Clip timestamps are rescaled from the packet time base to nanoseconds, so 3000 at
            // 1/90000 gives 33,333,333. A missing timestamp becomes -1.
            out.layout.timestampNs =
                best == AV_NOPTS_VALUE ? -1 : av_rescale_q(best, codec->pkt_timebase, AVRational{1, 1'000'000'000});
        }
        updateFrameRate(picture);

        state_.path = d3d11 ? VideoDecodeState::Gpu : VideoDecodeState::Cpu;
        state_.codec = codecName();
        if (d3d11) {
            state_.adapterName = adapterName;
            state_.adapterLuid = adapterLuid;
            state_.pixelFormat = pixelFormatName(gpuFramesContext(picture)->sw_format);
            // A GPU picture shows the hardware path works, so any earlier failure reason leaves
            // the state.
            fallbackReason.clear();
        } else {
            state_.adapterName.clear();
            state_.adapterLuid.clear();
            state_.pixelFormat = pixelFormatName(picture->format);
        }
        state_.width = picture->width;
        state_.height = picture->height;
        state_.fps = fps;
        state_.reorderFrames = codec->has_b_frames;
        state_.waitingForKeyFrame = false;
        state_.forcedNvidia = acceleration == VideoAcceleration::NvidiaHardware;
        state_.reason = fallbackReason;
        // The state is published before the frame is handed on.
        notifyState();

        // The input time stored on the codec in push comes back attached to this picture.
        out.inputNs = picture->reordered_opaque;
        out.decodedNs = decodedNs;
        out.readyNs = CameraClockNs();
        if (frameCallback) frameCallback(out, fps);
    }
}

void VideoDecoder::notifyState()
{
    // Within a second of the last publication, a change in fps alone is held back, so an estimate
    // moving between 29 and 30 does not flood the callback. A change in any other field still
    // publishes at once, with the new fps.
    if (!stateCallback || state_ == published) return;
    if (state_.fps != 0 && published.fps != 0 && state_.fps != published.fps && publishTimer.isValid() &&
        publishTimer.elapsed() < 1000) {
        VideoDecodeState sameRate = state_;
        sameRate.fps = published.fps;
        if (sameRate == published) return;
    }
    published = state_;
    publishTimer.start();
    stateCallback(state_);
}

void VideoDecoder::fallback(const QString& reason)
{
    // Resets the state from empty, so no old size or pixel format survives, and waits for a key
    // frame with cpuOnly set.
    const bool forced = acceleration == VideoAcceleration::NvidiaHardware;
    qWarning().noquote() << (forced ? "NVIDIA decode interrupted:" : "GPU -> CPU:") << reason;
    close();
    clearFrameRate();
    device.reset();
    cpuOnly = true;
    waitingForKeyFrame = true;
    fallbackReason = reason;
    state_ = VideoDecodeState{};
    state_.codec = codecName();
    state_.forcedNvidia = forced;
    // A forced decoder clears adapterResolved so its next open reacquires the device. It keeps the
    // reason in error() and its adapter in the state.
    if (forced) {
        adapterResolved = false;
        error_ = reason;
        state_.adapterLuid = adapterLuid;
        state_.adapterName = adapterName;
    }
    state_.waitingForKeyFrame = true;
    state_.reason = reason;
    notifyState();
}

void VideoDecoder::awaitKeyFrame(bool flush)
{
    // receive asks for no flush and keeps draining pictures already decoded; push and
    // discontinuity flush the damaged history.
    if (flush && codec) avcodec_flush_buffers(codec);
    waitingForKeyFrame = parameterSetsPending = true;
    state_.waitingForKeyFrame = true;
    notifyState();
}

void VideoDecoder::discontinuity()
{
    std::lock_guard lock(mutex);
    awaitKeyFrame(true);
}

void VideoDecoder::resetLocked()
{
    close();
    device.reset();
    parameterSets.clear();
    // media is cleared too. acceleration and requestedLuid are kept, so an Automatic decoder that
    // was promoted to NvidiaHardware stays promoted.
    media = adapterResolved = cpuOnly = false;
    adapterLuid.clear();
    adapterName.clear();
    fallbackReason.clear();
    error_.clear();
    clearFrameRate();
    waitingForKeyFrame = parameterSetsPending = true;
    state_ = VideoDecodeState{};
    notifyState();
}

void VideoDecoder::reset()
{
    std::lock_guard lock(mutex);
    resetLocked();
}

void VideoDecoder::setWorkerThreads(int count)
{
    std::lock_guard lock(mutex);
    // Negative counts are treated as 0.
    workerThreads = std::max(count, 0);
    converter.setThreads(workerThreads);
}

void VideoDecoder::gpuProcessingFailed(const QString& reason)
{
    std::lock_guard lock(mutex);
    // Only a decoder that is currently decoding on the GPU falls back, so reports arriving after a
    // fallback are ignored.
    if (codec && hardwareCodec) fallback(reason);
}

VideoDecodeState VideoDecoder::state() const
{
    std::lock_guard lock(mutex);
    return state_;
}

QString VideoDecoder::error() const
{
    std::lock_guard lock(mutex);
    return error_;
}

bool VideoDecoder::openMedia(const AVCodecParameters* parameters, int timeBaseNumerator, int timeBaseDenominator)
{
    std::lock_guard lock(mutex);
    resetLocked();
    if (parameters && timeBaseNumerator > 0 && timeBaseDenominator > 0 &&
        (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC)) {
        media = true;
        // Clips skip the key-frame wait, and their packets come in through pushMedia.
        waitingForKeyFrame = false;
        hevc = parameters->codec_id == AV_CODEC_ID_HEVC;
        return open(parameters, timeBaseNumerator, timeBaseDenominator);
    }
    error_ = uiText("背景视频仅支持 H.264 / HEVC 编码");
    return false;
}

bool VideoDecoder::pushMedia(const AVPacket* packet)
{
    std::lock_guard lock(mutex);
    if (!media || !codec) return false;
    error_.clear();
    const int code = sendAndReceive(packet);
    if (code < 0 && error_.isEmpty()) error_ = avError(uiText("背景视频解码失败"), code);
    return code >= 0;
}

void VideoDecoder::flushMedia()
{
    std::lock_guard lock(mutex);
    if (media && codec) avcodec_flush_buffers(codec);
}

bool VideoDecoder::drain()
{
    std::lock_guard lock(mutex);
    if (!codec) return true;
    // A null packet drains the codec, and the remaining pictures come out through receive.
    const int code = sendAndReceive(nullptr);
    if (code >= 0) return true;
    const QString text = error_.isEmpty() ? avError(uiText("结束视频解码失败"), code) : error_;
    // A live hardware decoder that fails at the end still falls back, so its next stream starts on
    // the CPU, or waits when forced.
    if (hardwareCodec && !media) fallback(text);
    error_ = text;
    return false;
}

int VideoDecoder::submit(const AVPacket* packet)
{
    // Takes no lock, unlike the other public calls. With no open codec it returns EINVAL.
    return codec ? sendAndReceive(packet) : AVERROR(EINVAL);
}
