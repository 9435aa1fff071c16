#pragma once

#include "video/canvas_records.h"
#include "video/gpu/canvas_snapshot.h"
#include "video/transport/camera_clock.h"
#include "video/transport/shared_image_memory.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class StreamEngine;

// What the composition thread measures time with: the present and the waits of its two
// frame timers, the interval of its consumer-table rescans, the waits on its condition
// variable, and a note of each render it starts. The program's own is the system's
// monotonic clock; tests give their own, so that rescans, waits and renders are checked
// by what the thread asks for rather than by how long a loaded machine took. Every call
// comes from the composition thread.
class ComposerClock : public FrameClock {
public:
    // Waits on `condition` (with `lock` held on entry and on return) until `woken` holds,
    // at most `bound` when one is given.
    virtual void waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                         std::optional<std::chrono::nanoseconds> bound, const std::function<bool()>& woken);
    // A render of the output layout (true) or of the draft layout (false) starts.
    virtual void rendering(bool output);
};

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

    // `clock` replaces the system's clock (null: the system's).
    CanvasComposer(const Engines& engines, StatusCallback status, std::shared_ptr<ComposerClock> clock = nullptr);
    CanvasComposer(const CanvasComposer&) = delete;
    CanvasComposer& operator=(const CanvasComposer&) = delete;
    // Joins the thread; a published frame is cleared on the way out.
    ~CanvasComposer() override;

    // An empty draft empties the stored snapshot. An empty output stops publishing: once
    // this returns no capture program gets the camera's frame any more (the composition
    // thread completes the clear), and a cycle of the old output still running publishes
    // nothing after that. Never waits for another program's lock.
    void configure(std::optional<CanvasLayout> draft, std::optional<CanvasLayout> output);
    // The latest draft result.
    CanvasSnapshot snapshot() const;
    // The size of the largest visible channel picture of `layout` as the layer turns it,
    // or (-1, -1) when no channel shows one.
    QSize largestSourceSize(const CanvasLayout& layout) const;

signals:
    // A new draft snapshot is stored. At most one is queued at a time.
    void draftFrameReady();
    // The output's frames do not reach its camera, for the `cause` of the last failed
    // publication: no room in shared memory (the camera goes black), the frame lock not had
    // in time, or another failure (a failed read-back among them), which `failure` words as
    // the status texts do; Cause::None once a publication goes through again or the output
    // stops. Emitted on the composition thread whenever the failure changes; a shortage is
    // one failure however its bytes change.
    void publishFailureChanged(SharedImageMemory::PublishFailure::Cause cause, const QString& failure);

private:
    friend struct ComposerCycle;

    void run();
    void channelFrameAvailable(int channel);
    void wakeUp();

    const Engines engines;
    const StatusCallback status;
    const std::shared_ptr<ComposerClock> clock;
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::optional<CanvasLayout> draft;
    std::optional<CanvasLayout> output;
    CanvasSnapshot stored;
    uint32_t generation = 0;
    bool stop = false;
    bool wake = false;
    std::atomic<bool> draftNotifyPending{false};
    // The camera's frame memory and the generation whose output may write it. The
    // composition thread publishes there only while its cycle's generation is still the
    // current one; `configure` withdraws the frame when the output stops, waiting for no
    // other program and for no more of the composition thread than a frame copy under way.
    SharedImageMemory frameMemory;
    std::atomic<uint32_t> frameGeneration{0};
    std::thread thread;
};
