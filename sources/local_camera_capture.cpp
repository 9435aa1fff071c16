// The capture half of LocalCameraSource: one outstanding read of an asynchronous reader,
// raw pictures through a latest-sample slot and a processing thread onto the GPU, H.264
// samples straight into the channel's decoder.
#include "sources/local_camera_source.h"

#include "language/ui_text.h"
#include "sources/camera_capture_media.h"
#include "sources/camera_media.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_report.h"
#include "video/transport/camera_clock.h"
#include "video/video_decoder.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace platform::media;

namespace {

// H.264 samples above 32 MiB end the capture before they are copied.
constexpr size_t kMaxH264Sample = 0x2000000;
// Statistics are reported once more than 4999 ms have passed since the last report.
constexpr int64_t kStatisticsNs = 4999LL * 1'000'000;

// Rounds to the nearest whole rate: 30000/1001 gives 29.97 + 0.5, so 30; a zero denominator gives
// 0.
int rounded_fps(const LocalCameraProfile& profile)
{
    if (profile.fpsDenominator == 0) return 0;
    return int(double(profile.fpsNumerator) / profile.fpsDenominator + 0.5);
}

}  // namespace

// Shared by the starting thread, the reader's callback thread and the processing thread; the
// callback holds only a raw pointer to it, so stop waits until no callback runs before destroying
// it.
struct LocalCameraSource::State {
    class Callback;

    std::unique_ptr<CaptureReader> reader;
    CaptureType currentType;
    LocalCameraProfile profile;
    std::unique_ptr<GpuCameraUploader> uploader;
    VideoDecoder* decoder = nullptr;
    FrameCallback frame;
    StateCallback decodeState;
    TextCallback status;
    TextCallback diagnostic;
    std::function<int64_t()> clock;
    // active is cleared by stop and finished set by the first fatal error; both are checked before
    // each read request and each delivery.
    std::atomic<bool> active{true};
    std::atomic<bool> finished{false};
    std::mutex stateMutex;   // the slot, its times, the counters, in-flight count, flushed
    std::mutex readerMutex;  // every read request and the flush
    std::condition_variable condition;
    // Set by onFlush; stop waits for it together with inFlight reaching zero.
    bool flushed = false;
    int inFlight = 0;
    // The one raw sample waiting for the processing thread; a newer arrival replaces it.
    std::shared_ptr<CaptureSample> latest;
    int64_t arrivalNs = 0;
    int64_t sampleTime = 0;
    std::thread processing;
    uint64_t delivered = 0;
    uint64_t replaced = 0;
    int nalLengthSize = 0;
    std::shared_ptr<Callback> callback;

    // The first fatal error is told once; every waiter is woken.
    void fatal(const QString& text)
    {
        // Only the first caller reports, so a failure seen by both the callback and processing
        // threads is told once; notifying under stateMutex keeps a waiter from missing it between
        // its check and its sleep.
        if (!finished.exchange(true)) {
            status(text);
            diagnostic(text);
        }
        std::lock_guard lock(stateMutex);
        condition.notify_all();
    }
    void requestNext()
    {
        // `active` is checked under the reader mutex, which stop holds while asking for the flush,
        // so a callback taking the mutex after the flush asks for nothing more.
        std::lock_guard lock(readerMutex);
        if (!active.load() || finished.load()) return;
        const MediaResult requested = reader->readSample();
        if (failed(requested)) fatal(CameraMedia::error("请求摄像头视频帧", requested));
    }
    bool compressed(CaptureSample& sample, int64_t time100ns);
    void process();
};

// Holds the callbacks-in-flight count for the length of one reader callback.
class LocalCameraSource::State::Callback : public CaptureCallback {
public:
    explicit Callback(State* state) : state_(state) {}

    void onReadSample(MediaResult status, uint32_t flags, int64_t time100ns,
                      std::shared_ptr<CaptureSample> sample) override
    {
        // Taken before the guard's locking, so the latency measured later starts at the callback's
        // entry.
        const int64_t arrival = state_->clock();
        // Counted for the whole callback, including requestNext, so stop does not destroy the
        // state while a callback still uses it.
        Active guard(*state_);
        State& s = *state_;
        if (!s.active.load() || s.finished.load()) return;
        // Returning before requestNext means no further read is asked for once the run has failed.
        if (failed(status)) return s.fatal(CameraMedia::error("摄像头采集失败", status));
        if (flags & (kReadError | kReadEndOfStream))
            return s.fatal(uiText("摄像头已结束采集或设备不可用，请检查连接后重新开始"));
        if (flags & (kReadNativeTypeChanged | kReadCurrentTypeChanged))
            return s.fatal(uiText("摄像头采集格式已变化，请重新选择规格并开始"));
        if (sample) {
            // H.264 goes straight to the decoder on this callback thread; raw samples only replace
            // the slot here and are uploaded on the processing thread.
            if (s.profile.format == QLatin1String("H.264")) {
                if (!s.compressed(*sample, time100ns)) return;
            } else {
                std::lock_guard lock(s.stateMutex);
                ++s.delivered;
                // A sample still in the slot was never taken by the processing thread and is
                // dropped.
                if (s.latest) ++s.replaced;
                s.latest = std::move(sample);
                s.arrivalNs = arrival;
                s.sampleTime = time100ns;
                s.condition.notify_all();
            }
        }
        // Keeps exactly one read outstanding: the next is asked for only after this one has been
        // handled.
        s.requestNext();
    }
    void onFlush() override
    {
        Active guard(*state_);
        std::lock_guard lock(state_->stateMutex);
        state_->flushed = true;
        state_->condition.notify_all();
    }
    void onEvent(MediaResult status) override
    {
        Active guard(*state_);
        // Events arriving after stop has cleared `active` are ignored.
        if (state_->active.load() && failed(status)) state_->fatal(CameraMedia::error("摄像头设备事件", status));
    }

private:
    struct Active {
        State& state;
        explicit Active(State& s) : state(s)
        {
            std::lock_guard lock(state.stateMutex);
            ++state.inFlight;
        }
        ~Active()
        {
            std::lock_guard lock(state.stateMutex);
            --state.inFlight;
            state.condition.notify_all();
        }
    };
    State* state_;
};

bool LocalCameraSource::State::compressed(CaptureSample& sample, int64_t time100ns)
{
    const uint8_t* scan0 = nullptr;
    const uint8_t* start = nullptr;
    int32_t pitch = 0;
    size_t length = 0;
    const MediaResult locked = sample.lock(scan0, pitch, start, length);
    if (failed(locked)) {
        fatal(CameraMedia::error("读取摄像头 H.264", locked));
        return false;
    }
    const size_t current = sample.currentLength();
    // The buffer start is used when the lock gives one, else the first scan line.
    const uint8_t* bytes = start ? start : scan0;
    if (current > kMaxH264Sample) {
        sample.unlock();
        fatal(uiText("摄像头 H.264 样本过大"));
        return false;
    }
    // Copies at most the locked length, so a larger current length cannot read past the buffer;
    // the copy lets the sample be unlocked before conversion and decoding.
    const QByteArray copy(reinterpret_cast<const char*>(bytes), bytes ? qsizetype(std::min(current, length)) : 0);
    sample.unlock();
    QString error;
    const QByteArray unit = CameraMedia::h264AnnexB(copy, nalLengthSize, error);
    if (!error.isEmpty()) {
        fatal(error);
        return false;
    }
    // An empty sample converts to empty with no error and is skipped.
    if (unit.isEmpty()) return true;
    // Sample times are in 100 ns units, so 333333 becomes 33333300 ns.
    if (decoder->push(reinterpret_cast<const uint8_t*>(unit.constData()), size_t(unit.size()), false, time100ns * 100))
        return true;
    const VideoDecodeState state = decoder->state();
    // A failed push is tolerated only when the decoder state reports both waitingForKeyFrame and
    // forcedNvidia.
    if (state.waitingForKeyFrame && state.forcedNvidia) return true;  // hardware restarts at the next key frame
    fatal(decoder->error());
    return false;
}

void LocalCameraSource::State::process()
{
    int64_t timerStart = clock();
    uint64_t ready = 0;
    int64_t latencySum = 0, latencyMax = 0;
    uint64_t deliveredAtReport = 0, replacedAtReport = 0;
    while (active.load() && !finished.load()) {
        std::shared_ptr<CaptureSample> sample;
        int64_t arrival = 0, time = 0;
        {
            std::unique_lock lock(stateMutex);
            // Wakes for a new sample, for stop or for a fatal error; the ending conditions are
            // checked first, so a sample left in the slot at that point is not uploaded.
            condition.wait(lock, [&] { return !active.load() || finished.load() || latest; });
            if (!active.load() || finished.load()) break;
            sample = std::move(latest);
            latest.reset();
            // The slot's times are reset with it, so each sample carries its own arrival and
            // timestamp.
            arrival = std::exchange(arrivalNs, 0);
            time = std::exchange(sampleTime, 0);
        }
        QString error;
        VideoFrame picture = CameraMedia::uploadSample(*sample, currentType, profile, *uploader, error);
        // Released right after the upload, before the frame callback runs, so the reader gets its
        // buffer back early.
        sample.reset();
        if (!picture.hasPicture()) {
            fatal(error);
            break;
        }
        picture.layout.timestampNs = time * 100;
        picture.inputNs = arrival;
        picture.readyNs = clock();
        const int64_t latency = picture.readyNs - arrival;
        latencySum += latency;
        latencyMax = std::max(latencyMax, latency);
        ++ready;
        // A picture finished after stop or a fatal error is not delivered.
        if (active.load() && !finished.load()) frame(picture, rounded_fps(profile));
        const int64_t elapsedNs = clock() - timerStart;
        if (elapsedNs > kStatisticsNs) {
            uint64_t deliveredNow = 0, replacedNow = 0;
            {
                std::lock_guard lock(stateMutex);
                deliveredNow = delivered;
                replacedNow = replaced;
            }
            // Whole milliseconds: 5000400000 ns gives 5000 ms. Driver fps is the delivered count
            // since the last report times 1000 over that; `ready` is at least 1 here, since it was
            // just counted.
            const double elapsedMs = double(elapsedNs / 1'000'000);
            diagnostic(
                uiText("本机采集 v1：%1 · 驱动交付 %2 fps / GPU 准备 %3 fps · 回调→就绪均值/峰值 %4 ms · "
                       "覆盖旧原始帧 %5 · PTS=MF 100ns（不与 QPC 相减）")
                    .arg(profile.description(),
                         QString::number(double(deliveredNow - deliveredAtReport) * 1000.0 / elapsedMs, 'f', 2),
                         QString::number(double(ready) * 1000.0 / elapsedMs, 'f', 2),
                         QStringLiteral("%1/%2").arg(QString::number(double(latencySum) / double(ready) / 1e6, 'f', 2),
                                                     QString::number(double(latencyMax) / 1e6, 'f', 2)))
                    .arg(replacedNow - replacedAtReport));
            timerStart = clock();
            ready = 0;
            latencySum = 0;
            latencyMax = 0;
            deliveredAtReport = deliveredNow;
            replacedAtReport = replacedNow;
        }
    }
}

LocalCameraSource::LocalCameraSource(CaptureDeviceSource* devices, std::function<int64_t()> clock)
    : devices_(devices), clock_(clock ? std::move(clock) : std::function<int64_t()>([] { return CameraClockNs(); }))
{}

LocalCameraSource::~LocalCameraSource()
{
    stop();
}

bool LocalCameraSource::finished() const
{
    return state_ && state_->finished.load();
}

bool LocalCameraSource::start(const LocalCameraConfig& config, const QString& adapterLuid, VideoDecoder& decoder,
                              FrameCallback frame, StateCallback decodeState, TextCallback status,
                              TextCallback diagnostic, QString& error)
{
    error.clear();
    // Any earlier run is torn down first, so one object holds at most one capture.
    stop();
    const LocalCameraProfile& wanted = config.profile;
    if (config.deviceIdentifier.isEmpty() || !wanted.usable()) {
        error = uiText("请选择可用的本机摄像头及原生采集规格");
        return false;
    }
    auto state = std::make_unique<State>();
    state->frame = std::move(frame);
    state->decodeState = std::move(decodeState);
    state->status = std::move(status);
    state->diagnostic = std::move(diagnostic);
    state->decoder = &decoder;
    state->clock = clock_;
    state->callback = std::make_shared<State::Callback>(state.get());
    // Stored before the device is opened, so that each failure below can let stop() undo what was
    // opened.
    state_ = std::move(state);
    State& s = *state_;

    MediaResult result = kFail;
    if (devices_) result = devices_->openCapture(config.deviceIdentifier.toStdString(), s.callback, s.reader);
    if (!failed(result)) {
        // Takes the first native type whose profile is usable and matches the wanted one; when
        // none matches, nativeType eventually fails and that failure becomes the error.
        for (uint32_t index = 0;; ++index) {
            CaptureType type;
            result = s.reader->nativeType(index, type);
            if (failed(result)) break;
            const LocalCameraProfile offered = CameraMedia::profile(type.native);
            if (!offered.usable() || !offered.matches(wanted)) continue;
            result = s.reader->setCurrentType(index);
            if (!failed(result)) result = s.reader->currentType(s.currentType);
            break;
        }
    }
    if (failed(result)) {
        error = CameraMedia::error("打开摄像头原生采集规格", result);
        stop();
        return false;
    }
    // Rechecked from the type the driver reports as current, since it may differ from the one
    // requested.
    s.profile = CameraMedia::profile(s.currentType.native);
    if (!s.profile.usable() || !s.profile.matches(wanted)) {
        error = uiText("驱动改变了所选采集规格，已停止，未自动降低画质或帧率");
        stop();
        return false;
    }
    if (s.profile.format == QLatin1String("H.264")) {
        // The parameter sets are pushed with timestamp 0 before the first read, and the prefix
        // size found here is used for every sample.
        const QByteArray headers = CameraMedia::h264Headers(s.currentType, s.nalLengthSize, error);
        if (error.isEmpty() && !headers.isEmpty() &&
            !decoder.push(reinterpret_cast<const uint8_t*>(headers.constData()), size_t(headers.size()), false, 0))
            error = decoder.error();
        if (!error.isEmpty()) {
            stop();
            return false;
        }
    } else {
        const GpuReport report = GpuDevice::probe();
        // An empty LUID falls back to the probe's selected adapter; with neither there is no raw
        // path.
        const QString adapter = adapterLuid.isEmpty() ? report.selectedLuid : adapterLuid;
        if (adapter.isEmpty()) {
            error = uiText("本机原始视频需要可用的 D3D11 GPU，未启用 CPU 颜色转换回退");
            stop();
            return false;
        }
        s.uploader = std::make_unique<GpuCameraUploader>();
        QString openError;
        s.uploader->open(adapter, openError);
        if (!openError.isEmpty()) {
            error = openError;
            stop();
            return false;
        }
        VideoDecodeState raw;
        raw.path = VideoDecodeState::Raw;
        raw.codec = s.profile.format;
        raw.pixelFormat = s.profile.format;
        // The adapter name comes from the probe entry with that LUID and stays empty when none has
        // it.
        for (const GpuAdapter& a : report.adapters)
            if (a.luid == adapter) raw.adapterName = a.name;
        raw.adapterLuid = adapter;
        raw.width = s.profile.width;
        raw.height = s.profile.height;
        raw.fps = rounded_fps(s.profile);
        raw.fpsNumerator = int32_t(s.profile.fpsNumerator);
        raw.fpsDenominator = int32_t(s.profile.fpsDenominator);
        if (s.decodeState) s.decodeState(raw);
        // Only raw formats get a processing thread; it reaches State through the reference, which
        // stays valid until stop joins it.
        s.processing = std::thread([&s] { s.process(); });
    }
    s.diagnostic(uiText("本机摄像头：%1 · %2 · 单个未完成读取 / 原始样本最新槽 · MF 转换器关闭 / 无自动视频处理 · "
                        "matrix=%3 / range=%4 / chroma=%5（未提供时按 SD=BT.601、HD=BT.709、有限范围解释）")
                     .arg(config.deviceIdentifier, s.profile.description())
                     .arg(s.currentType.yuvMatrix.value_or(0))
                     .arg(s.currentType.nominalRange.value_or(0))
                     .arg(s.currentType.chromaSiting.value_or(0)));
    s.status(uiText("本机摄像头采集中 · %1").arg(s.profile.description()));
    // Starts the single outstanding read; start reports failure when that first request already
    // ended the run.
    s.requestNext();
    return !s.finished.load();
}

void LocalCameraSource::stop()
{
    if (!state_) return;
    State& s = *state_;
    // Clearing active first stops new read requests and lets the processing thread leave its wait.
    s.active.exchange(false);
    {
        std::lock_guard lock(s.stateMutex);
        s.condition.notify_all();
    }
    if (s.reader) {
        // The flush is asked under the reader mutex, so that no read follows it; the wait
        // for its answer is outside, or a callback asking for its next read would wait on
        // this thread for ever.
        MediaResult flushed = kFail;
        {
            std::lock_guard lock(s.readerMutex);
            flushed = s.reader->flush();
        }
        // Waited for only when the flush was accepted, since otherwise no flush answer comes.
        if (!failed(flushed)) {
            std::unique_lock lock(s.stateMutex);
            s.condition.wait(lock, [&] { return s.flushed && s.inFlight == 0; });
        }
        s.reader->shutdown();
    }
    // Joined before the state is destroyed, since the thread uses State and the uploader in it.
    if (s.processing.joinable()) s.processing.join();
    s.reader.reset();
    {
        std::unique_lock lock(s.stateMutex);
        // Waits for callbacks again, which also covers the case where no flush was waited for,
        // before State is destroyed.
        s.condition.wait(lock, [&] { return s.inFlight == 0; });
        s.latest.reset();
        s.arrivalNs = 0;
        s.sampleTime = 0;
    }
    state_.reset();
}
