#include "canvas/gpu_preview.h"

#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/transport/camera_clock.h"

#include <QPainter>

#include <cmath>

namespace pg = platform::gpu;

GpuPreview::GpuPreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("gpuPreview"));
    // The back buffer covers every pixel; nothing behind it needs painting.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

GpuPreview::~GpuPreview()
{
    releaseSwapChain();
}

void GpuPreview::setFrame(std::shared_ptr<GpuVideoFrame> next, const FrameTiming& nextTiming, const QImage& nextOverlay)
{
    frame = std::move(next);
    timing = nextTiming;
    if (nextOverlay.cacheKey() != overlay.cacheKey()) {
        overlay = nextOverlay;
        uploadedOverlay.reset();
    }
    dirty = true;
    if (!frame) releaseSwapChain();
    update();
}

bool GpuPreview::prepare(QString& error)
{
    const qreal ratio = devicePixelRatioF();
    const QSize wanted(std::max(1, int(std::lround(width() * ratio))), std::max(1, int(std::lround(height() * ratio))));
    if (buffer && device == frame->device() && size_ == wanted) return true;
    if (!buffer || device != frame->device()) releaseSwapChain();
    // A new device or a new size: a new back buffer, rendered afresh.
    buffer.reset();
    target.reset();
    QString cause;
    buffer = GpuVideoFrame::createRgba(frame->pipeline, wanted, &target, cause);
    if (!buffer || !target) {
        buffer.reset();
        target.reset();
        error = cause.isEmpty() ? gpuError("GPU preview target", pg::kFail) : cause;
        return false;
    }
    device = frame->device();
    size_ = wanted;
    dirty = true;
    return true;
}

void GpuPreview::releaseSwapChain()
{
    uploadedOverlay.reset();
    target.reset();
    buffer.reset();
    device = nullptr;
    size_ = QSize(-1, -1);
    dirty = true;
}

void GpuPreview::fail(const QString& error)
{
    setFrame(nullptr, FrameTiming{}, QImage());
    if (onFailure) onFailure(error);
}

void GpuPreview::paintEvent(QPaintEvent*)
{
    if (!frame) return;
    const int64_t paintStart = CameraClockNs();
    QString error;
    if (!prepare(error)) return fail(error);

    int64_t submitted = paintStart;
    if (dirty) {
        if (!overlay.isNull() && !uploadedOverlay) {
            uploadedOverlay = frame->uploadImage(overlay.convertToFormat(QImage::Format_RGBA8888), error);
            if (!uploadedOverlay) return fail(error);
            ++uploads;
        }
        if (!frame->render(*target, size_.width(), size_.height(), error, nullptr, uploadedOverlay.get()))
            return fail(error);
        submitted = CameraClockNs();
        dirty = false;
    }

    {
        // The buffer's texels go to the screen where they lie, under the device lock
        // so no render writes them meanwhile.
        GpuContextLock lock(buffer->pipeline->context);
        const pg::Texture& texture = *buffer->textures[0];
        QImage view(texture.plane(0, 0), size_.width(), size_.height(), texture.rowPitch(), QImage::Format_RGBA8888);
        view.setDevicePixelRatio(devicePixelRatioF());
        QPainter painter(this);
        painter.drawImage(QPointF(0, 0), view);
    }
    if (onPresented) onPresented(paintStart, submitted, CameraClockNs(), false);
}
