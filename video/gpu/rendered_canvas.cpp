#include "video/gpu/rendered_canvas.h"

RenderedCanvas::RenderedCanvas(RenderedCanvas&& other) noexcept { *this = std::move(other); }

RenderedCanvas& RenderedCanvas::operator=(RenderedCanvas&& other) noexcept {
    lastLayout = std::move(other.lastLayout);
    other.lastLayout.reset();
    lastSequences = other.lastSequences;
    lastCounters = std::move(other.lastCounters);
    snapshot = std::move(other.snapshot);
    lastError.swap(other.lastError);
    return *this;
}

RenderedCanvas::~RenderedCanvas() = default;

bool RenderedCanvas::render(const CanvasLayout&, const CanvasChannelFrames&, const CanvasChannelSequences&, GpuCanvas&,
                            const StatusCallback&, const CanvasClipFrames&, const CanvasClipCounters&) {
    return false;
}
