/*
 * Draws the newest GPU frame and its overlay into its own swap chain and presents it from
 * paintEvent, which drives everything else. prepare makes or resizes the swap chain on the frame's
 * device. A non-blocking latency wait (woken through a socket notifier) and a single-shot retry
 * decide when a present is tried. A sampled event query, polled by a timer, reports when the GPU
 * finished. Three flags carry state between paints: dirty means a frame not yet rendered, busy
 * means a rendered frame whose present was refused, and signalled means a latency wake-up already
 * taken. Any failure releases the frame and swap chain before onFailure runs.
 */
#include "canvas/gpu_preview.h"

#include "language/ui_text.h"
#include "platform/gpu/swap_chain.h"
#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/transport/camera_clock.h"

#include <QPainter>
#include <QSocketNotifier>

#include <cmath>

namespace pg = platform::gpu;

namespace {

// "%1: HRESULT 0x%2" with the step's name translated.
QString stepError(const char* step, pg::HResult code)
{
    // The code is printed as eight lower-case hex digits: 0x1a becomes "0000001a".
    return QStringLiteral("%1: HRESULT 0x%2")
        .arg(uiText(step))
        .arg(QString::number(uint32_t(code), 16).rightJustified(8, QLatin1Char('0')));
}

// The next completion sample is taken no sooner than one second after the last submission.
constexpr int64_t kSampleSpacingNs = 1'000'000'000;

}  // namespace

// Frame timings and paint times are compared against this clock, so it defaults to the camera
// clock.
GpuPreview::GpuPreview(QWidget* parent) : QWidget(parent), clock(&CameraClockNs)
{
    retryTimer.setParent(this);
    retryTimer.setObjectName(QStringLiteral("gpuPreviewRetry"));
    pollTimer.setParent(this);
    pollTimer.setObjectName(QStringLiteral("gpuPreviewPoll"));
    setObjectName(QStringLiteral("gpuPreview"));
    // The swap chain covers every pixel; nothing behind it needs painting.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    retryTimer.setSingleShot(true);
    retryTimer.setTimerType(Qt::PreciseTimer);
    // The retry only schedules a repaint, and paintEvent presents again.
    retryTimer.setInterval(4);
    pollTimer.setInterval(2);
    connect(&retryTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&pollTimer, &QTimer::timeout, this, &GpuPreview::pollCompletion);
}

GpuPreview::~GpuPreview()
{
    releaseSwapChain();
}

bool GpuPreview::waitingForLatency() const
{
    return latencyNotifier && latencyNotifier->isEnabled();
}

void GpuPreview::setFrame(std::shared_ptr<GpuVideoFrame> next, const FrameTiming& nextTiming, const QImage& nextOverlay)
{
    frame = std::move(next);
    timing = nextTiming;
    // The same image, or a shared copy of it, keeps the uploaded texture; any other image drops it
    // so that the next render uploads again.
    if (nextOverlay.cacheKey() != overlay.cacheKey()) {
        overlay = nextOverlay;
        uploadedOverlay.reset();
    }
    dirty = true;
    if (!frame) releaseSwapChain();
    // A pending wake-up paints the newest frame anyway.
    if (waitingForLatency() || retryTimer.isActive()) return;
    update();
}

bool GpuPreview::createTarget(QString& error)
{
    std::shared_ptr<pg::Texture> buffer;
    pg::HResult hr = chain->getBuffer(buffer);
    if (!pg::failed(hr)) hr = device->createRenderTargetView(buffer, target);
    if (pg::failed(hr)) {
        target.reset();
        error = stepError("GPU preview target", hr);
        return false;
    }
    return true;
}

bool GpuPreview::prepare(QString& error)
{
    const qreal ratio = devicePixelRatioF();
    // Device pixels: a 200×100 widget at ratio 1.5 wants 300×150, and at least 1×1 even when the
    // widget has no size.
    const QSize wanted(std::max(1, int(std::lround(width() * ratio))), std::max(1, int(std::lround(height() * ratio))));
    pg::Device* frameDevice = frame->device();
    // The swap chain is reused only on the frame's own device; a frame from another device
    // recreates everything.
    if (chain && device.get() == frameDevice) {
        if (size_ == wanted) return target || createTarget(error);
        target.reset();
        if (const pg::HResult hr = chain->resizeBuffers(wanted.width(), wanted.height()); pg::failed(hr)) {
            error = stepError("ResizeBuffers", hr);
            return false;
        }
        size_ = wanted;
        // New buffers have no content, so the frame must be rendered again, and a refused present
        // no longer applies.
        dirty = true;
        busy = false;
        return createTarget(error);
    }

    releaseSwapChain();
    GpuDeviceContext* context = frame->pipeline ? frame->pipeline->context : nullptr;
    // The frame's pipeline context must hold the same device the frame reports; otherwise no swap
    // chain is made.
    if (!context || !context->device || context->device.get() != frameDevice) {
        error = stepError("GPU preview factory", pg::kFail);
        return false;
    }
    device = context->device;
    devicePipeline = frame->pipeline;
    if (const pg::HResult hr = pg::SwapChain::create(device, wanted.width(), wanted.height(), chain); pg::failed(hr)) {
        device.reset();
        devicePipeline.reset();
        error = stepError("CreateSwapChainForHwnd", hr);
        return false;
    }
    chain->setMaximumFrameLatency(1);
    // A negative handle means no waitable, and paints then go ahead without a latency wait. The
    // notifier starts disabled and is armed only by paintEvent.
    if (chain->frameLatencyWaitable() >= 0) {
        latencyNotifier = std::make_unique<QSocketNotifier>(chain->frameLatencyWaitable(), QSocketNotifier::Read);
        latencyNotifier->setEnabled(false);
        connect(latencyNotifier.get(), &QSocketNotifier::activated, this, &GpuPreview::latencySignalled);
    }
    // Without a query the preview still works; only the completion timing stops.
    if (const pg::HResult hr = device->createQuery(query); pg::failed(hr)) {
        query.reset();
        if (onDiagnostic) onDiagnostic(stepError("创建 GPU 计时查询", hr));
    }
    size_ = wanted;
    return createTarget(error);
}

void GpuPreview::releaseSwapChain()
{
    pollTimer.stop();
    pendingFrame.reset();
    query.reset();
    nextSampleNs = 0;
    retryTimer.stop();
    latencyNotifier.reset();  // before the swap chain, which owns the waitable
    dirty = true;
    signalled = false;
    busy = false;
    uploadedOverlay.reset();
    target.reset();
    chain.reset();
    // Pending device work is flushed under the context lock before this widget drops its device
    // reference.
    if (device && devicePipeline) {
        GpuContextLock lock(devicePipeline->context);
        device->immediateContext().flush();
    }
    device.reset();
    devicePipeline.reset();
    // (-1, -1) never equals a wanted size, so the next prepare always rebuilds.
    size_ = QSize(-1, -1);
}

void GpuPreview::fail(const QString& error)
{
    setFrame(nullptr, FrameTiming{}, QImage());
    if (onFailure) onFailure(error);
}

void GpuPreview::latencySignalled()
{
    latencyNotifier->setEnabled(false);
    chain->tryWaitFrameLatency();  // the notifier's wait takes the count, as a kernel wait would
    // The wait count is already taken, so the next paint skips tryWaitFrameLatency.
    signalled = true;
    update();
}

void GpuPreview::pollCompletion()
{
    if (!pendingFrame || !query) {
        pollTimer.stop();
        pendingFrame.reset();
        return;
    }
    const pg::HResult status = pendingFrame->completionStatus(*query);
    // kFalse means the GPU has not finished yet, so polling goes on.
    if (status == pg::kFalse) return;
    pollTimer.stop();
    if (status == pg::kOk) {
        // The completion time is when the poll saw it, up to one poll interval late.
        if (onCompleted) onCompleted(pendingInputNs, pendingSubmittedNs, clock());
    } else if (onDiagnostic) {
        onDiagnostic(stepError("GPU 计时查询", status));
    }
    pendingFrame.reset();
}

void GpuPreview::showScreen()
{
    // What the compositor shows: the last presented buffer, where it lies.
    if (!chain) return;
    const pg::Texture& screen = chain->screen();
    // Wraps the buffer's plane without copying, with rowPitch as the bytes per line. With the
    // ratio set, a 300×150 buffer at ratio 1.5 covers the widget's 200×100 logical pixels.
    const QImage view(screen.plane(0, 0), chain->width(), chain->height(), screen.rowPitch(), QImage::Format_RGBA8888);
    QImage shown = view;
    shown.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), shown);
}

void GpuPreview::paintEvent(QPaintEvent*)
{
    // With no frame, or while a retry waits, only what was last presented is drawn.
    if (!frame || retryTimer.isActive()) return showScreen();
    const int64_t paintStart = clock();
    QString error;
    if (!prepare(error)) return fail(error);
    // With nothing new to render and nothing to re-present, or while the latency wait is armed,
    // the old picture is shown.
    if ((!dirty && !busy) || waitingForLatency()) return showScreen();
    // A refused present already holds its latency slot. Otherwise a failed non-blocking wait arms
    // the notifier, and latencySignalled repaints later.
    if (!busy && !signalled && latencyNotifier && !chain->tryWaitFrameLatency()) {
        latencyNotifier->setEnabled(true);
        return showScreen();
    }
    signalled = false;

    int64_t submitted = paintStart;
    if (dirty) {
        if (!overlay.isNull() && !uploadedOverlay) {
            uploadedOverlay = frame->uploadImage(overlay.convertToFormat(QImage::Format_RGBA8888), error);
            if (!uploadedOverlay) return fail(error);
            ++uploads;
        }
        pg::Query* sample = nullptr;
        // A sample needs a known input time, a query, no measurement in flight and the one-second
        // spacing to have passed.
        if (timing.inputNs != 0 && query && !pendingFrame && paintStart >= nextSampleNs) sample = query.get();
        // Cleared before render so that render decides whether the sample was ended.
        if (sample) sample->ended = false;
        if (!frame->render(*target, size_.width(), size_.height(), error, sample, uploadedOverlay.get()))
            return fail(error);
        submitted = clock();
        if (sample) {
            pendingFrame = frame;
            pendingInputNs = timing.inputNs;
            pendingSubmittedNs = submitted;
            nextSampleNs = submitted + kSampleSpacingNs;
            pollTimer.start();
        }
        dirty = false;
    }

    pg::HResult presented;
    {
        GpuContextLock lock(frame->pipeline->context);
        presented = chain->present(0, pg::kPresentDoNotWait);
    }
    const int64_t returned = clock();
    if (presented == pg::kOk || presented == pg::kWasStillDrawing) {
        const bool stillDrawing = presented == pg::kWasStillDrawing;
        if (onPresented) onPresented(paintStart, submitted, returned, stillDrawing);
        // kWasStillDrawing keeps busy set with dirty cleared, so the retry 4 ms later presents the
        // same buffer without rendering it again.
        busy = stillDrawing;
        if (busy) retryTimer.start();
        return showScreen();
    }
    busy = false;
    fail(stepError("GPU preview Present", presented));
}
