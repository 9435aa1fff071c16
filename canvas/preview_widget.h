#pragma once

#include "video/video_frame.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class GpuPreview;

// The source monitor's picture of one input channel. A GPU frame goes to a GpuPreview
// child where GPU presentation is available; an image is painted scaled to fit; no
// frame paints a placeholder. Every five seconds it reports the average and peak time
// of each stage from a frame's arrival to its presentation. GUI thread only.
class PreviewWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    // The GPU path failed; the child is already hidden.
    std::function<void(const QString&)> onFailure;
    // One diagnostic line (the stage reports and the GPU child's diagnostics).
    std::function<void(const QString&)> onDiagnostic;

    // Shows one frame; an empty frame clears the picture. The same frame again is a no-op.
    void setFrame(VideoFrame frame);
    // Called after every presentation by the widget's own painting and by the GPU child.
    void recordPresentation(int64_t paintStart, int64_t submitted, int64_t presented, bool busy);

    // Seams: the clock of the stage times (monotonic ns), and whether GPU frames go to a
    // GpuPreview child (default: platforms with real windows) or are read back.
    void setClock(std::function<int64_t()> clock);
    void setGpuPresentation(bool on) { gpuPath = on; }
    // Reads a GPU frame back off the GPU path (default GpuVideoFrame::readImage).
    void setReadBack(std::function<QImage(const GpuVideoFrame&)> readBack);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Stage {
        int64_t total = 0;
        int64_t peak = 0;
        int32_t count = 0;
        void add(int64_t value);
    };

    void resetStatistics();
    QString stageText(const Stage& stage, const char* empty) const;

    QImage image;
    std::shared_ptr<GpuVideoFrame> gpuFrame;
    QByteArray bytes;
    CameraFrameLayout layout;
    int64_t inputNs = 0;
    int64_t decodedNs = 0;
    int64_t readyNs = 0;
    // The GPU frame the current image was read back from, so a repeat is not read again.
    std::weak_ptr<GpuVideoFrame> readFrom;

    GpuPreview* gpuChild = nullptr;
    bool gpuPath = false;
    std::function<int64_t()> clock;
    std::function<QImage(const GpuVideoFrame&)> readBack;
    int64_t handOverNs = 0;
    int64_t lastCountedInput = 0;
    uint32_t updates = 0;
    uint32_t busyRetries = 0;
    std::array<Stage, 9> stages;
    int64_t windowStartNs = -1;  // -1: no report window runs
};
