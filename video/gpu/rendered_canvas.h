#pragma once

#include "video/canvas_records.h"
#include "video/gpu/canvas_snapshot.h"
#include "video/gpu/gpu_canvas.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// One render slot of the composer (output or draft): renders a layout when something it
// shows changed, on the GPU or, when the GPU fails and no layer needs GPU effects, on the
// CPU. A new or moved-from slot is empty and renders fully on its first call.
class RenderedCanvas {
public:
    using StatusCallback = std::function<void(const QString&)>;

    RenderedCanvas() = default;
    RenderedCanvas(RenderedCanvas&& other) noexcept;
    RenderedCanvas& operator=(RenderedCanvas&& other) noexcept;
    RenderedCanvas(const RenderedCanvas&) = delete;
    RenderedCanvas& operator=(const RenderedCanvas&) = delete;
    ~RenderedCanvas();

    // True when `snapshot` holds a new result; false when nothing the layout shows changed
    // since the previous call (the snapshot is left as it was). `status` receives state
    // changes (GPU failures, fallback, return to the GPU, unusable layers) on this thread.
    bool render(const CanvasLayout& layout, const CanvasChannelFrames& frames, const CanvasChannelSequences& sequences,
                GpuCanvas& canvas, const StatusCallback& status, const CanvasClipFrames& clipFrames = {},
                const CanvasClipCounters& clipCounters = {});

    std::optional<CanvasLayout> lastLayout;
    CanvasChannelSequences lastSequences{};
    CanvasClipCounters lastCounters;
    CanvasSnapshot snapshot;
    QString lastError;  // GPU error of the last full render; empty after a success
};
