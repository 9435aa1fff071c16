#include "video/canvas_composer.h"

#include "language/ui_text.h"
#include "platform/tasks/queued_call.h"
#include "sources/stream_engine.h"
#include "video/canvas_consumers.h"
#include "video/gpu/canvas_layer_geometry.h"
#include "video/gpu/gpu_canvas.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/gpu/rendered_canvas.h"
#include "video/media_clip.h"
#include "video/transport/camera_clock.h"
#include "video/transport/shared_image_memory.h"

#include <QMetaObject>
#include <QThreadPool>

#include <bit>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kCamera = 4;
constexpr int64_t kScanIntervalNs = 100'000'000;
constexpr auto kNoConsumerRescan = std::chrono::milliseconds(100);
constexpr int64_t kLatePictureWaitNs = FrameTimer::kSixtyHzPeriodNs / 2;
constexpr int64_t kLatePictureLookNs = 1'000'000;

using FailureCause = SharedImageMemory::PublishFailure::Cause;

bool showsMedia(const CanvasLayer& layer)
{
    return canvasLayerTakesPart(layer) && layer.type == CanvasLayerType::Media && layer.media;
}

bool showsChannel(const CanvasLayer& layer)
{
    return canvasLayerTakesPart(layer) && layer.type == CanvasLayerType::Video && layer.channel >= 0 &&
           layer.channel < 4;
}

void markChannels(const std::optional<CanvasLayout>& layout, std::array<bool, 4>& used)
{
    if (!layout) return;
    for (const CanvasLayer& layer : layout->layers)
        if (showsChannel(layer)) used[layer.channel] = true;
}

// The parts of a draft result the previews react to.
bool sameDraftResult(const CanvasSnapshot& a, const CanvasSnapshot& b)
{
    return a.frame == b.frame && a.image.cacheKey() == b.image.cacheKey() && a.clipErrors == b.clipErrors &&
           a.clipPositions == b.clipPositions && a.clipDurations == b.clipDurations && a.clipMedia == b.clipMedia &&
           a.status == b.status && a.layerErrors == b.layerErrors;
}

using ClipMap = std::map<const CanvasMedia*, std::unique_ptr<MediaClip>>;

// Cancelled here, so that its change callback never runs again; destroyed (its thread
// joined) on the pool, where a slow file call cannot hold up composition.
void retireClip(std::unique_ptr<MediaClip> clip)
{
    clip->cancel();
    std::shared_ptr<MediaClip> owned(std::move(clip));
    QThreadPool::globalInstance()->start([owned]() mutable { owned.reset(); });
}

void retireAll(ClipMap& clips)
{
    for (auto& entry : clips) retireClip(std::move(entry.second));
    clips.clear();
}

// What the status line says of a failed publication.
QString publishError(const SharedImageMemory::PublishFailure& failure)
{
    switch (failure.cause) {
        case FailureCause::NoRoom:
            return uiText("共享内存空间不足：需要 %1 字节，可用 %2 字节")
                .arg(failure.neededBytes)
                .arg(failure.freeBytes == UINT64_MAX ? QStringLiteral("?") : QString::number(failure.freeBytes));
        case FailureCause::LockTimedOut:
            return uiText("等待共享帧锁超时");
        case FailureCause::None:
        case FailureCause::Other:
            break;
    }
    return uiText("共享帧写入失败");
}

// Whether two failures are one as the user is told of them: a shortage is one failure
// however its bytes change from cycle to cycle.
bool sameFailure(FailureCause cause, const QString& error, FailureCause otherCause, const QString& otherError)
{
    return cause == otherCause && (cause == FailureCause::NoRoom || error == otherError);
}

}  // namespace

// The composition thread's own state; created when the thread starts, gone when it ends.
// The camera's frame memory is the composer's (the GUI thread withdraws the frame when the
// output stops); it outlives this state and clears a published frame when the composer goes.
struct ComposerCycle {
    explicit ComposerCycle(CanvasComposer& owner) : owner(owner), clock(*owner.clock) {}

    void run();
    void status(const QString& text) const
    {
        if (owner.status) owner.status(text);
    }
    void becomeIdle();
    void clearFrame();
    void updateClips(const std::optional<CanvasLayout>& draft, const std::optional<CanvasLayout>& output);
    void takeClipSnapshots();
    CanvasConsumerFormats negotiate(const QSize& canvas);
    void dropOutput();
    bool outputPictureArrived(const std::array<bool, 4>& shown) const;
    void awaitLatePicture(const std::optional<CanvasLayout>& output);
    void noteOutputPictures(const std::optional<CanvasLayout>& output);
    void publish(uint32_t generation, bool changed, bool consumersChanged, const CanvasConsumerFormats& wanted);
    void noteFailure(FailureCause cause, const QString& failure = QString());
    void storeDraft(const CanvasLayout& draft, CanvasSnapshot snapshot);

    CanvasComposer& owner;
    ComposerClock& clock;
    CameraUsageMemory consumerReader{kCamera};
    std::vector<CameraUsageMemory::Entry> consumers;
    std::optional<int64_t> lastScanNs;  // none: the next output cycle scans at once
    FrameTimer publishTimer{FrameTimer::kSixtyHzPeriodNs, &clock};
    FrameTimer draftTimer{FrameTimer::kSixtyHzPeriodNs, &clock};
    std::unique_ptr<GpuCanvas> canvas = std::make_unique<GpuCanvas>();
    RenderedCanvas outputCanvas;
    RenderedCanvas draftCanvas;
    GpuReadback readback;
    QByteArray readbackBytes;
    QString lastError;
    FailureCause lastCause = FailureCause::None;
    // The failure the owner's signal told of last.
    FailureCause toldCause = FailureCause::None;
    QString toldFailure;
    ClipMap clips;
    QHash<const CanvasMedia*, QString> lastClipError;
    bool lastRgb = false;
    bool lastYuv = false;
    uint32_t lastGeneration = 0;
    // The output channels' sequence numbers at the last output render (none before the
    // first), and how many output renders in a row have taken a new picture of them.
    std::optional<CanvasChannelSequences> outputSequences;
    uint32_t freshHistory = 0;  // one bit per output render, newest lowest: a new picture

    // Per cycle.
    CanvasClipFrames clipFrames;
    CanvasClipCounters clipCounters;
    QHash<const CanvasMedia*, MediaClip::Snapshot> clipSnapshots;
    CanvasChannelFrames frames;
    CanvasChannelSequences sequences{};
};

void ComposerCycle::becomeIdle()
{
    noteFailure(FailureCause::None);
    retireAll(clips);
    lastClipError.clear();
    clearFrame();
    // Hold no GPU resource while nothing is shown; a fresh canvas also gets a new try
    // at its own device.
    canvas = std::make_unique<GpuCanvas>();
    outputCanvas = RenderedCanvas();
    draftCanvas = RenderedCanvas();
    readback = GpuReadback();
    readbackBytes.clear();
}

void ComposerCycle::clearFrame()
{
    if (owner.frameMemory.published()) owner.frameMemory.Clear();
    // Also when no frame of this output ever found room: the word that said so goes with it.
    owner.frameMemory.TakeBackShortfall();
}

void ComposerCycle::updateClips(const std::optional<CanvasLayout>& draft, const std::optional<CanvasLayout>& output)
{
    std::map<const CanvasMedia*, std::shared_ptr<const CanvasMedia>> wanted;
    for (const std::optional<CanvasLayout>* layout : {&draft, &output})
        if (*layout)
            for (const CanvasLayer& layer : (*layout)->layers)
                if (showsMedia(layer)) wanted.emplace(layer.media.get(), layer.media);
    for (auto it = clips.begin(); it != clips.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        lastClipError.remove(it->first);
        retireClip(std::move(it->second));
        it = clips.erase(it);
    }
    for (auto& [address, media] : wanted) {
        if (clips.count(address)) continue;
        CanvasComposer* composer = &owner;
        clips.emplace(address, std::make_unique<MediaClip>(media, [composer] { composer->wakeUp(); }));
    }
}

void ComposerCycle::takeClipSnapshots()
{
    for (const auto& [address, clip] : clips) {
        MediaClip::Snapshot snapshot = clip->snapshot();
        clipFrames.insert(address, snapshot.frame);
        clipCounters.insert(address, snapshot.counter);
        if (!snapshot.error.isEmpty() && snapshot.error != lastClipError.value(address)) status(snapshot.error);
        lastClipError.insert(address, snapshot.error);
        clipSnapshots.insert(address, std::move(snapshot));
    }
}

CanvasConsumerFormats ComposerCycle::negotiate(const QSize& canvas)
{
    const int64_t now = clock.nowNs();
    if (!lastScanNs || now - *lastScanNs >= kScanIntervalNs) {
        CameraUsageMemory::Entries entries{};
        // A table that cannot be read leaves the previous decision in force.
        if (consumerReader.Open() && consumerReader.Snapshot(&entries)) {
            consumers.clear();
            for (const CameraUsageMemory::Entry& entry : entries)
                if (canvas_consumer_plausible(entry)) consumers.push_back(entry);
        }
        lastScanNs = now;
    }
    return canvas_consumers_wanted(consumers, canvas);
}

void ComposerCycle::noteFailure(FailureCause cause, const QString& failure)
{
    if (sameFailure(cause, failure, toldCause, toldFailure)) return;
    toldCause = cause;
    toldFailure = failure;
    emit owner.publishFailureChanged(cause, failure);
}

void ComposerCycle::dropOutput()
{
    clearFrame();
    noteFailure(FailureCause::None);  // nobody watches the camera
    outputCanvas = RenderedCanvas();
    readback = GpuReadback();
    readbackBytes.clear();
    outputSequences.reset();
    freshHistory = 0;
}

bool ComposerCycle::outputPictureArrived(const std::array<bool, 4>& shown) const
{
    for (int channel = 0; channel < 4; ++channel) {
        if (!shown[channel] || !owner.engines[channel]) continue;
        uint64_t sequence = 0;
        owner.engines[channel]->latestVideoFrame(&sequence);
        if (sequence != (*outputSequences)[channel]) return true;
    }
    return false;
}

// A source that runs at the output's own 60 Hz hands over one picture per tick, but its
// pictures reach the channel's slot with some jitter. When they arrive around the moment
// of the tick, one tick finds none and the next finds two, of which the first is lost
// unseen. So while the output's channels keep bringing new pictures (to at least three of
// the last four output renders), a tick that finds none waits up to half a period for
// one, looking every millisecond; the timer's phase stays as it is. A source that pauses
// is waited for at most twice more; one that runs at half the rate or slower never is.
void ComposerCycle::awaitLatePicture(const std::optional<CanvasLayout>& output)
{
    if (!outputSequences || std::popcount(freshHistory & 0xFu) < 3) return;
    std::array<bool, 4> shown{};
    markChannels(output, shown);
    const int64_t limit = clock.nowNs() + kLatePictureWaitNs;
    while (!outputPictureArrived(shown)) {
        const int64_t now = clock.nowNs();
        if (now >= limit) return;
        clock.waitUntilNs(std::min(limit, now + kLatePictureLookNs), nullptr);
    }
}

void ComposerCycle::noteOutputPictures(const std::optional<CanvasLayout>& output)
{
    std::array<bool, 4> shown{};
    markChannels(output, shown);
    CanvasChannelSequences taken{};
    for (int channel = 0; channel < 4; ++channel)
        if (shown[channel]) taken[channel] = sequences[channel];
    const bool fresh = outputSequences && taken != *outputSequences;
    freshHistory = (freshHistory << 1) | (fresh ? 1u : 0u);
    outputSequences = taken;
}

// `generation` is the one this cycle's output was copied under. Once the output has been
// stopped (or stopped and started again) the frame belongs to the stop's withdrawal: the
// picture of the old output, rendered while the stop came, is neither published nor kept
// fresh.
void ComposerCycle::publish(uint32_t generation, bool changed, bool consumersChanged,
                            const CanvasConsumerFormats& wanted)
{
    SharedImageMemory& memory = owner.frameMemory;
    const auto current = [this, generation] { return owner.frameGeneration == generation; };
    if (!current()) return;
    // A busy mutex only skips a beat; a picture that may have been damaged or removed since it
    // was published is painted again.
    if (!changed && !consumersChanged && lastError.isEmpty() && memory.published() &&
        memory.Heartbeat(current) != SharedImageMemory::kRepaintDue)
        return;
    const CanvasSnapshot& result = outputCanvas.snapshot;
    const QSize size = result.layout ? result.layout->size : QSize();
    const int64_t readyNs = CameraClockNs();
    CameraFrameLayout layout =
        CameraFrameLayout::rgba(size.width(), size.height(), static_cast<int32_t>(result.image.bytesPerLine()));
    layout.timestampNs = readyNs;
    const void* pixels = result.image.isNull() ? nullptr : result.image.constBits();
    QString error;
    if (result.frame) {
        if (result.frame->download(wanted.rgb, layout, readbackBytes, error, nullptr, wanted.yuv, &readback))
            pixels = readbackBytes.constData();
    } else {
        // Composed on the CPU: the picture goes out as it is.
        readback = GpuReadback();
        readbackBytes.clear();
    }
    const int64_t preparedNs = CameraClockNs();
    // An error so far is the read-back's.
    FailureCause cause = error.isEmpty() ? FailureCause::None : FailureCause::Other;
    if (error.isEmpty() && !memory.Publish(layout, pixels, readyNs, preparedNs, current)) {
        if (!current()) return;  // the stop came during the read-back
        const SharedImageMemory::PublishFailure& failure = memory.lastPublishFailure();
        cause = failure.cause;
        error = publishError(failure);
    }
    const bool reported = sameFailure(cause, error, lastCause, lastError);
    if (!error.isEmpty() && !reported) status(uiText("画布摄像头发布失败，正在重试 · %1").arg(error));
    if (error.isEmpty() && !lastError.isEmpty()) status(uiText("画布摄像头已恢复发布"));
    noteFailure(cause, error);
    lastError = error;
    lastCause = cause;
}

void ComposerCycle::storeDraft(const CanvasLayout& draft, CanvasSnapshot snapshot)
{
    for (const CanvasLayer& layer : draft.layers) {
        if (layer.type != CanvasLayerType::Media) continue;
        const int key = layer.key();
        const auto found = clipSnapshots.constFind(layer.media.get());
        const bool known = layer.media && found != clipSnapshots.constEnd();
        snapshot.clipPositions[key] = known ? found->positionMs : 0;
        snapshot.clipDurations[key] = known ? found->durationMs : 0;
        snapshot.clipMedia[key] = layer.media;
        if (known && !found->error.isEmpty()) snapshot.clipErrors[key] = found->error;
    }
    std::unique_lock lock(owner.mutex);
    if (!owner.draft || !(*owner.draft == draft) || sameDraftResult(snapshot, owner.stored)) return;
    owner.stored = std::move(snapshot);
    lock.unlock();
    if (owner.draftNotifyPending.exchange(true)) return;
    CanvasComposer* composer = &owner;
    queueCall(composer, [composer] {
        composer->draftNotifyPending.exchange(false);
        emit composer->draftFrameReady();
    });
}

void ComposerCycle::run()
{
    const RenderedCanvas::StatusCallback report = [this](const QString& text) { status(text); };
    std::unique_lock lock(owner.mutex);
    for (;;) {
        if (owner.stop) break;
        if (!owner.draft && !owner.output) {
            lock.unlock();
            becomeIdle();
            lock.lock();
            clock.waitFor(owner.condition, lock, std::nullopt,
                          [this] { return owner.stop || owner.draft || owner.output; });
            continue;
        }
        const std::optional<CanvasLayout> draft = owner.draft;
        const std::optional<CanvasLayout> output = owner.output;
        const uint32_t generation = owner.generation;
        owner.wake = false;
        lock.unlock();

        updateClips(draft, output);
        takeClipSnapshots();

        if (generation != lastGeneration) {
            clearFrame();
            lastError.clear();
            lastCause = FailureCause::None;
            noteFailure(FailureCause::None);
            outputCanvas = RenderedCanvas();
            outputSequences.reset();
            freshHistory = 0;
            lastScanNs.reset();
            lastGeneration = generation;
        }

        CanvasConsumerFormats wanted;
        if (output) wanted = negotiate(output->size);
        const bool consumersChanged = wanted.rgb != lastRgb || wanted.yuv != lastYuv;
        const bool renderOutput = output && wanted.any();

        std::array<bool, 4> used{};
        markChannels(draft, used);
        if (renderOutput)
            markChannels(output, used);
        else
            dropOutput();
        if (renderOutput) awaitLatePicture(output);
        for (int channel = 0; channel < 4; ++channel) {
            if (!used[channel] || !owner.engines[channel]) continue;
            frames[channel] = owner.engines[channel]->latestVideoFrame(&sequences[channel]);
        }

        if (renderOutput) {
            noteOutputPictures(output);
            clock.rendering(true);
            const bool changed =
                outputCanvas.render(*output, frames, sequences, *canvas, report, clipFrames, clipCounters);
            publish(generation, changed, consumersChanged, wanted);
        }

        if (!draft) {
            draftCanvas = RenderedCanvas();
        } else if (renderOutput && *draft == *output) {
            draftCanvas = RenderedCanvas();
            storeDraft(*draft, outputCanvas.snapshot);
        } else {
            clock.rendering(false);
            draftCanvas.render(*draft, frames, sequences, *canvas, report, clipFrames, clipCounters);
            storeDraft(*draft, draftCanvas.snapshot);
        }

        frames = CanvasChannelFrames{};
        sequences = CanvasChannelSequences{};
        clipFrames.clear();
        clipCounters.clear();
        clipSnapshots.clear();

        if (renderOutput) {
            publishTimer.wait();
            lastRgb = wanted.rgb;
            lastYuv = wanted.yuv;
            lock.lock();
            continue;
        }
        if (draft) draftTimer.wait();
        lock.lock();
        const auto woken = [&] {
            return owner.stop || owner.wake || owner.draft != draft || owner.output != output ||
                   owner.generation != generation;
        };
        // With an output but no matching consumer the table is read again at the next
        // rescan, whether or not anything else happens.
        clock.waitFor(owner.condition, lock,
                      output ? std::optional<std::chrono::nanoseconds>(kNoConsumerRescan) : std::nullopt, woken);
        lastRgb = lastYuv = false;
    }
    lock.unlock();
    retireAll(clips);
}

void ComposerClock::waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                            std::optional<std::chrono::nanoseconds> bound, const std::function<bool()>& woken)
{
    if (bound)
        condition.wait_for(lock, *bound, woken);
    else
        condition.wait(lock, woken);
}

void ComposerClock::rendering(bool) {}

CanvasComposer::CanvasComposer(const Engines& engines, StatusCallback status, std::shared_ptr<ComposerClock> clock)
    : engines(engines),
      status(std::move(status)),
      clock(clock ? std::move(clock) : std::make_shared<ComposerClock>()),
      frameMemory(kCamera)
{
    for (int channel = 0; channel < 4; ++channel) {
        if (!engines[channel]) continue;
        connect(engines[channel], &StreamEngine::frameAvailable, this,
                [this, channel] { channelFrameAvailable(channel); });
    }
    thread = std::thread([this] { run(); });
}

CanvasComposer::~CanvasComposer()
{
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    condition.notify_all();
    if (thread.joinable()) thread.join();
}

void CanvasComposer::run()
{
    ComposerCycle cycle(*this);
    cycle.run();
}

void CanvasComposer::wakeUp()
{
    {
        std::lock_guard lock(mutex);
        wake = true;
    }
    condition.notify_all();
}

void CanvasComposer::channelFrameAvailable(int channel)
{
    bool shown = false;
    {
        std::lock_guard lock(mutex);
        if (draft)
            for (const CanvasLayer& layer : draft->layers)
                if (showsChannel(layer) && layer.channel == channel) shown = true;
        if (shown) wake = true;
    }
    if (shown) condition.notify_all();
}

void CanvasComposer::configure(std::optional<CanvasLayout> newDraft, std::optional<CanvasLayout> newOutput)
{
    bool outputGone = false;
    {
        std::lock_guard lock(mutex);
        if (!newDraft) stored = CanvasSnapshot{};
        if (output.has_value() != newOutput.has_value()) ++generation;
        outputGone = output && !newOutput;
        frameGeneration = generation;
        draft = std::move(newDraft);
        output = std::move(newOutput);
    }
    // A cycle of the old output may be rendering or publishing right now; from here on it
    // can no longer publish, and the camera goes black with this call rather than when that
    // cycle ends. The composition thread completes the clear when it sees the new generation.
    if (outputGone) frameMemory.Withdraw();
    condition.notify_all();
}

CanvasSnapshot CanvasComposer::snapshot() const
{
    std::lock_guard lock(mutex);
    return stored;
}

QSize CanvasComposer::largestSourceSize(const CanvasLayout& layout) const
{
    QSize best(-1, -1);
    int64_t bestArea = 0;
    for (const CanvasLayer& layer : layout.layers) {
        if (!showsChannel(layer) || !engines[layer.channel]) continue;
        const CameraFrameLayout frame = engines[layer.channel]->latestVideoFrame().layout;
        if (frame.width <= 3 || frame.height <= 3) continue;
        const int64_t area = int64_t(frame.width) * frame.height;
        if (area <= bestArea) continue;
        bestArea = area;
        best = layer.rotation % 180 != 0 ? QSize(frame.height, frame.width) : QSize(frame.width, frame.height);
    }
    return best;
}
