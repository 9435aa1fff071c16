#pragma once

#include "video/canvas_records.h"
#include "video/gpu/canvas_snapshot.h"
#include "video/transport/shared_image_memory.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class StreamEngine;

// What the canvas editor asks of the canvas composer: the one seam between the editor
// and the composition thread, so that tests can script the composer's snapshots.
// Lives on the GUI thread; `draftFrameReady` arrives there, queued.
class CanvasComposerPort : public QObject {
    Q_OBJECT

public:
    using Engines = std::array<StreamEngine*, 4>;
    // Status texts for the user; called on the composition thread.
    using StatusCallback = std::function<void(const QString&)>;
    using Factory = std::function<std::unique_ptr<CanvasComposerPort>(const Engines&, StatusCallback)>;

    // The composer of the program, rendering with the engines' latest frames.
    static std::unique_ptr<CanvasComposerPort> create(const Engines& engines, StatusCallback status);

    virtual void configure(std::optional<CanvasLayout> draft, std::optional<CanvasLayout> output) = 0;
    virtual CanvasSnapshot snapshot() const = 0;
    virtual QSize largestSourceSize(const CanvasLayout& layout) const = 0;

signals:
    void draftFrameReady();
    // The output's frames do not reach its camera, for the `cause` of the last failed
    // publication (no room in shared memory: the camera goes black), which `failure` words
    // as the status texts do; Cause::None once that is over.
    void publishFailureChanged(SharedImageMemory::PublishFailure::Cause cause, const QString& failure);
};
