#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class GpuVideoFrame;
namespace platform::gpu {
struct RenderTargetView;
}

// Times of one frame on its way to the screen (monotonic nanoseconds; 0 = unknown).
struct FrameTiming {
    int64_t inputNs = 0;
    int64_t decodedNs = 0;
    int64_t readyNs = 0;
};

// A child widget that presents a frame held in textures of the graphics layer. The
// frame and an optional overlay are drawn into the widget's own back buffer on the
// frame's device, and that buffer goes to the screen as it is: the picture is never
// read back into a separate image. GUI thread only; the owner creates it as a child
// and it goes with its parent.
class GpuPreview : public QWidget {
    Q_OBJECT

public:
    explicit GpuPreview(QWidget* parent);
    ~GpuPreview() override;

    // Called on the GUI thread after the widget has dropped its frame and back buffer.
    std::function<void(const QString&)> onFailure;
    // Paint start, render submitted, presentation returned, busy.
    std::function<void(int64_t, int64_t, int64_t, bool)> onPresented;
    // Input time, render submitted, completion observed.
    std::function<void(int64_t, int64_t, int64_t)> onCompleted;
    std::function<void(const QString&)> onDiagnostic;

    // Stores the frame and its timing; takes the overlay when its cache key differs
    // from the stored one; a null frame releases the back buffer. Schedules a paint.
    void setFrame(std::shared_ptr<GpuVideoFrame> frame, const FrameTiming& timing, const QImage& overlay);
    // The back buffer exists on the frame's device at the widget's device size.
    bool prepare(QString& error);
    void releaseSwapChain();

    // Observation for tests and diagnostics: the back buffer's size, (-1, -1) without one.
    QSize bufferSize() const { return size_; }
    // How often the overlay was put into a texture.
    int overlayUploads() const { return uploads; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fail(const QString& error);

    std::shared_ptr<GpuVideoFrame> frame;
    FrameTiming timing;
    QImage overlay;
    std::shared_ptr<GpuVideoFrame> uploadedOverlay;
    std::shared_ptr<GpuVideoFrame> buffer;  // the back buffer, an RGBA frame on the device
    std::shared_ptr<platform::gpu::RenderTargetView> target;
    const void* device = nullptr;  // identity of the buffer's device
    QSize size_{-1, -1};
    bool dirty = true;
    int uploads = 0;
};
