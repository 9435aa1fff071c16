#pragma once

#include "video/canvas_records.h"
#include "video/gpu/canvas_snapshot.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class GpuPreview;
class GpuVideoFrame;
class QPainter;

// The draft canvas as the user edits it: the composer's picture of the scene scaled
// into the widget, with an overlay that frames the selected layer and marks layers
// without a picture. It never edits a layer: every gesture leaves as a signal with the
// layer key, and the editor shows the new draft through showScene. GUI thread only;
// the snapshot is a private copy, so painting takes no lock.
class CanvasPreview : public QWidget {
    Q_OBJECT

public:
    // Reads a GPU frame back into an image; safe to call from a pool thread.
    using ReadBack = std::function<QImage(const std::shared_ptr<GpuVideoFrame>&)>;

    explicit CanvasPreview(QWidget* parent = nullptr);
    ~CanvasPreview() override;

    // Presents `layout` with the composer's `snapshot`. An unchanged call (same layout,
    // tables, key and flag, and the same picture) costs nothing. Not interactive: no
    // overlay, no mouse, keys or drops, and a running drag ends without editFinished.
    void showScene(const CanvasLayout& layout, CanvasSnapshot snapshot, int selected, bool interactive);
    // Presents the held scene; `changed` says whether anything besides the picture changed.
    void presentScene(bool changed);

    // The canvas picture inside the widget, in widget coordinates.
    QRectF pictureRect() const;
    // The on-screen rectangle of one layer inside `picture`, as the composer places it.
    QRectF layerRect(const CanvasLayer& layer, const QRectF& picture) const;
    // The selection frames, missing-picture labels and the empty-canvas hint.
    void paintOverlay(QPainter& painter) const;

    // The presentation seam. With `gpuPath` the snapshot's GPU frame goes to a GpuPreview
    // child and a failure of that child falls back to read-back on the thread pool;
    // without it the preview paints a CPU picture and reads frames back on the thread
    // pool too, one at a time, showing the last picture read meanwhile. By default the GPU path is taken on every
    // platform with real windows (not "offscreen" or "minimal"); `readBack` defaults to GpuVideoFrame::readImage.
    void setPresentation(bool gpuPath, ReadBack readBack = {});

signals:
    void editStarted();
    void editFinished();
    void layerSelected(int channel);
    void layerMoved(int channel, QPoint position);
    void layerEditRequested(int channel);
    void imagesDropped(const QList<QString>& paths);
    void diagnostic(const QString& message);
    void visibilityChanged(bool visible);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool frameMatches() const;
    bool candidate(const CanvasLayer& layer) const;
    const CanvasLayer* hitTest(const QPointF& position) const;
    void gpuFailed(const QString& error);
    void startReadBack();
    // The held frame's picture: the last read-back when it was of the same frame.
    bool reuseReadBack();

    CanvasLayout draft;
    CanvasSnapshot snapshot;
    GpuPreview* gpuPreview = nullptr;
    QImage overlayImage;
    QPointF grabOffset;
    int selectedLayer = -1;
    int draggedLayer = -1;
    bool interactive = false;
    bool gpuFailedFlag = false;
    bool readBackPending = false;

    bool gpuPath = false;
    ReadBack readBack;
    // The frame last read back and its picture, so a frame shown again is not read twice.
    std::weak_ptr<GpuVideoFrame> readFrame;
    QImage readImage;
};
