#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class GpuVideoFrame;
class GpuVideoPipeline;
class QSocketNotifier;
namespace platform::gpu {
class Device;
class SwapChain;
struct Query;
struct RenderTargetView;
}  // namespace platform::gpu

// Times of one frame on its way to the screen (monotonic nanoseconds; 0 = unknown).
struct FrameTiming {
    int64_t inputNs = 0;
    int64_t decodedNs = 0;
    int64_t readyNs = 0;
};

// A child widget that presents a frame held in textures of the graphics layer through
// its own swap chain on the frame's device: the frame and an optional overlay are
// rendered into the swap chain's back buffer and presented, never read back into a
// separate image. The GUI thread never blocks on the GPU: the widget waits for the
// frame-latency waitable through a notifier, presents without waiting and retries after
// 4 ms while the compositor is busy, and about once a second measures when the GPU
// finished a frame with an event query polled every 2 ms. GUI thread only; the owner
// creates it as a child and it goes with its parent.
class GpuPreview : public QWidget {
    Q_OBJECT

public:
    explicit GpuPreview(QWidget* parent);
    ~GpuPreview() override;

    // Called on the GUI thread after the widget has dropped its frame and swap chain.
    std::function<void(const QString&)> onFailure;
    // Paint start, render submitted, presentation returned, busy.
    std::function<void(int64_t, int64_t, int64_t, bool)> onPresented;
    // Input time, render submitted, completion observed.
    std::function<void(int64_t, int64_t, int64_t)> onCompleted;
    // A problem that does not stop the presentation.
    std::function<void(const QString&)> onDiagnostic;
    // Monotonic nanoseconds for every time the widget takes; tests replace it.
    std::function<int64_t()> clock;

    // Stores the frame and its timing; takes the overlay when its cache key differs
    // from the stored one; a null frame releases the swap chain. Schedules a paint
    // unless a wake-up (latency wait or retry) is already pending.
    void setFrame(std::shared_ptr<GpuVideoFrame> frame, const FrameTiming& timing, const QImage& overlay);
    // The swap chain and its target exist on the frame's device at the widget's device size.
    bool prepare(QString& error);
    void releaseSwapChain();

    // Observation for tests and diagnostics: the swap chain's size, (-1, -1) without one.
    QSize bufferSize() const { return size_; }
    // How often the overlay was put into a texture.
    int overlayUploads() const { return uploads; }
    platform::gpu::SwapChain* swapChain() const { return chain.get(); }
    platform::gpu::Query* timingQuery() const { return query.get(); }
    bool waitingForLatency() const;
    bool retryPending() const { return retryTimer.isActive(); }
    bool pollingCompletion() const { return pollTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fail(const QString& error);
    bool createTarget(QString& error);
    void latencySignalled();
    void pollCompletion();
    void showScreen();

    std::shared_ptr<GpuVideoFrame> frame;
    FrameTiming timing;
    QImage overlay;
    std::shared_ptr<GpuVideoFrame> uploadedOverlay;
    std::shared_ptr<platform::gpu::SwapChain> chain;
    std::shared_ptr<platform::gpu::Device> device;     // one reference while the swap chain lives
    std::shared_ptr<GpuVideoPipeline> devicePipeline;  // its context lock, for the last flush
    std::shared_ptr<platform::gpu::RenderTargetView> target;
    std::unique_ptr<QSocketNotifier> latencyNotifier;
    std::shared_ptr<platform::gpu::Query> query;
    QSize size_{-1, -1};
    bool dirty = true;
    bool busy = false;
    bool signalled = false;
    QTimer retryTimer;
    QTimer pollTimer;
    // The frame whose completion is being measured: held so that it stays alive.
    std::shared_ptr<GpuVideoFrame> pendingFrame;
    int64_t pendingInputNs = 0;
    int64_t pendingSubmittedNs = 0;
    int64_t nextSampleNs = 0;
    int uploads = 0;
};
