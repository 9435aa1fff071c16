#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QWidget>

class AssetPreviewTest;

namespace Assets {

// The large preview of the asset editor: one picture scaled to fit with a 16-pixel
// margin over an on-screen background, and, in crop mode, a left-button drag that
// becomes a rectangle in picture pixels. It stores nothing of the document; the
// dialog pushes pictures in and takes the crop from cropSelected. GUI thread only;
// owned by its Qt parent.
class Preview : public QWidget {
    Q_OBJECT

public:
    explicit Preview(QWidget* parent = nullptr);

    // Shows a picture (a shared copy is kept) and ends any drag without a signal.
    void showImage(QImage image, bool cropMode, QRect crop);
    // 0 checkerboard, 1 dark, anything else light; only what is shown changes.
    void setBackground(int background);
    // Where the picture lies in the widget; empty when there is none.
    QRectF imageRect() const;
    // The picture pixel under a widget position, clamped to the picture.
    QPoint sourcePoint(QPointF position) const;

signals:
    // Once per finished left-button drag in crop mode, inside the picture.
    void cropSelected(QRect crop);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ::AssetPreviewTest;

    QImage image;
    QRect crop;
    QPoint anchor;
    int background = 0;
    bool cropMode = false;
    bool dragging = false;
};

}  // namespace Assets
