/*
 * Draws one picture scaled into the widget and turns a left-button drag over it into a crop
 * rectangle in picture pixels. imageRect gives the fitted placement used both for painting and for
 * mapping the mouse through sourcePoint. A press sets an anchor, moves and the release widen a
 * rectangle that spans the anchor and the pointer, and the release emits cropSelected. showImage
 * replaces picture, mode and rectangle together and cancels a drag, so the dialog controls all of
 * this state.
 */
#include "assets/asset_preview.h"

#include "language/ui_language.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace Assets {

Preview::Preview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("assetPreview"));
    UiLanguage::bind(this, "accessibleName", "PNG 透明预览，可拖选裁剪范围");
    setMinimumSize(280, 260);
}

void Preview::showImage(QImage shown, bool cropOn, QRect rectangle)
{
    image = std::move(shown);
    cropMode = cropOn;
    crop = rectangle;
    dragging = false;
    // The cross cursor shows that a drag will select; outside crop mode, clicks do nothing.
    setCursor(cropMode ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

void Preview::setBackground(int choice)
{
    background = choice;
    update();
}

QRectF Preview::imageRect() const
{
    if (image.isNull()) return {};
    // There is a 16-pixel margin on each side, and small pictures are enlarged too. Example: a
    // 1920×1080 picture in a 400×300 widget gets 368×268 of room, scales to 368×207 and sits at
    // (16, 46.5).
    const QSizeF available(width() - 32.0, height() - 32.0);
    const QSizeF scaled = QSizeF(image.size()).scaled(available, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - scaled.width()) * 0.5, (height() - scaled.height()) * 0.5), scaled);
}

QPoint Preview::sourcePoint(QPointF position) const
{
    const QRectF r = imageRect();
    // Empty when there is no picture or no room for one; the origin is returned then.
    if (r.isEmpty()) return {};
    // The value is truncated and then clamped, so a point on the far edge maps to the last pixel.
    // In the example above, the right edge gives 1920, which is clamped to 1919.
    int x = static_cast<int>((position.x() - r.left()) * image.width() / r.width());
    int y = static_cast<int>((position.y() - r.top()) * image.height() / r.height());
    x = std::max(std::min(x, image.width() - 1), 0);
    y = std::max(std::min(y, image.height() - 1), 0);
    return {x, y};
}

void Preview::mousePressEvent(QMouseEvent* event)
{
    // Presses outside the drawn picture are ignored, so a drag always starts on a real pixel.
    if (!cropMode || event->button() != Qt::LeftButton || !imageRect().contains(event->position())) return;
    const QPoint p = sourcePoint(event->position());
    anchor = p;
    // The rectangle starts as one pixel, so a click without movement still selects that pixel.
    crop = QRect(p, p);
    dragging = true;
    update();
}

namespace {

// The pixels of both ends and everything between, whichever way the drag went.
// QRect::normalized() would give a backward drag a rectangle one pixel short on each
// side (and an empty one for a drag of one pixel), so the corners are sorted instead.
QRect spanning(QPoint a, QPoint b)
{
    // Example: anchor (10, 5) and pointer (3, 8) give left 3, top 5, right 10, bottom 8: an 8×4
    // rectangle that includes both pixels.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

}  // namespace

void Preview::mouseMoveEvent(QMouseEvent* event)
{
    // Moves without a left press in crop mode do nothing.
    if (!dragging) return;
    crop = spanning(anchor, sourcePoint(event->position()));
    update();
}

void Preview::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a drag leaves the drag running.
    if (!dragging || event->button() != Qt::LeftButton) return;
    crop = spanning(anchor, sourcePoint(event->position()));
    dragging = false;
    // No repaint here: the receiver leaves crop mode and shows the card again.
    emit cropSelected(crop);
}

void Preview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The widget's own backdrop; with no picture, nothing else is drawn.
    painter.fillRect(rect(), QColor(0x12, 0x20, 0x2e));
    const QRectF r = imageRect();
    if (image.isNull()) return;

    painter.save();
    // The clip keeps the checkerboard and the crop shading inside the picture.
    painter.setClipRect(r, Qt::ReplaceClip);
    painter.fillRect(r, background == 1 ? QColor(0x20, 0x20, 0x20) : QColor(0xee, 0xee, 0xee));
    // Only choice 0 adds the 12-pixel checkerboard over the light fill.
    if (background == 0) {
        // Cells are counted from the widget's corner so they stay put when the
        // picture moves inside a resized widget.
        const QColor cell(0xc9, 0xc9, 0xc9);
        for (int y = 0; y <= height() - 1; y += 12) {
            for (int x = 0; x <= width() - 1; x += 12) {
                // A cell is dark when its column plus its row is odd.
                if ((x / 12 + y / 12) % 2 == 1) painter.fillRect(QRect(x, y, 12, 12), cell);
            }
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(r, image, QRectF(0, 0, image.width(), image.height()));

    if (cropMode && crop.isValid()) {
        // Maps the crop from picture pixels to widget coordinates with the same scale and origin
        // that imageRect uses.
        const QRectF c(crop.left() * r.width() / image.width() + r.left(),
                       crop.top() * r.height() / image.height() + r.top(), crop.width() * r.width() / image.width(),
                       crop.height() * r.height() / image.height());
        const QColor shade(0, 0, 0, 120);
        // Four bands darken everything outside the crop: full-width bands above and below it, and
        // side bands only as tall as the crop.
        painter.fillRect(QRectF(r.left(), r.top(), r.width(), c.top() - r.top()), shade);
        painter.fillRect(QRectF(r.left(), c.bottom(), r.width(), r.bottom() - c.bottom()), shade);
        painter.fillRect(QRectF(r.left(), c.top(), c.left() - r.left(), c.height()), shade);
        painter.fillRect(QRectF(c.right(), c.top(), r.right() - c.right(), c.height()), shade);
        painter.setPen(QPen(QColor(0x30, 0xbd, 0xa3), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(c);
    }
    // The clip is dropped first, so the border drawn next is not cut off at the picture's edges.
    painter.restore();
    painter.setPen(QColor(0x64, 0x7b, 0x8a));
    painter.drawRect(r);
}

}  // namespace Assets
