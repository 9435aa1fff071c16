#include "video/gpu/gpu_canvas.h"

GpuCanvas::GpuCanvas() = default;
GpuCanvas::~GpuCanvas() = default;

std::shared_ptr<GpuVideoFrame> GpuCanvas::compose(const CanvasLayout&, const CanvasChannelFrames&, QString& error,
                                                  const CanvasClipFrames&) {
    error = QStringLiteral("GPU canvas: not ready");
    return nullptr;
}
