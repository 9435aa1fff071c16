#pragma once

#include "canvas/canvas_records.h"
#include "video/gpu/canvas_snapshot.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class StreamEngine;

// The one composition thread of the program: renders the editor's draft layout for the
// previews and the output layout for the virtual camera, and publishes the output into
// the camera's shared frame memory while a capture program runs the camera at the
// canvas size. Lives on the GUI thread; its thread runs for the object's whole life.
class CanvasComposer : public QObject {
    Q_OBJECT
public:
    using Engines = std::array<StreamEngine*, 4>;
    // Status and error texts for the user; called on the composition thread.
    using StatusCallback = std::function<void(const QString&)>;

    CanvasComposer(const Engines& engines, StatusCallback status);
    CanvasComposer(const CanvasComposer&) = delete;
    CanvasComposer& operator=(const CanvasComposer&) = delete;
    // Joins the thread; a published frame is cleared on the way out.
    ~CanvasComposer() override;

    // An empty draft empties the stored snapshot; an empty output stops publishing.
    void configure(std::optional<CanvasLayout> draft, std::optional<CanvasLayout> output);
    // The latest draft result.
    CanvasSnapshot snapshot() const;
    // The size of the largest visible channel picture of `layout` as the layer turns it,
    // or (-1, -1) when no channel shows one.
    QSize largestSourceSize(const CanvasLayout& layout) const;

signals:
    // A new draft snapshot is stored. At most one is queued at a time.
    void draftFrameReady();

private:
    friend struct ComposerCycle;

    void run();
    void channelFrameAvailable(int channel);
    void wakeUp();

    const Engines engines;
    const StatusCallback status;
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::optional<CanvasLayout> draft;
    std::optional<CanvasLayout> output;
    CanvasSnapshot stored;
    uint32_t generation = 0;
    bool stop = false;
    bool wake = false;
    std::atomic<bool> draftNotifyPending{false};
    std::thread thread;
};
