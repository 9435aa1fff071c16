#pragma once

#include "assets/asset_document.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace Assets {

// Where every part of a card goes, worked out before any pixel is painted. render()
// paints exactly this plan; tests read it to check geometry without font pixels.
struct RenderPlan {
    QSize size;            // the card, W x H
    QRectF box;            // the area the text is laid out for
    QSizeF available;      // the box less the padding on each side; may be negative
    int pixelSize = 0;     // the font size of the text actually drawn
    QPainterPath text;     // the text outlines at the layout's own origin
    QRectF textBounds;     // the laid-out text grown by outline and shadow
    QPointF textOffset;    // where the text path is moved to on the card
    QRect pictureSource;   // part of the source picture drawn; invalid when none
    QRectF pictureTarget;  // where that part lands on the card
};

// Lays out a document. False with a translated message when the card cannot be
// made; the document is never changed. Calling thread; no state.
bool planRender(const Document& document, RenderPlan& plan, QString& error);

// The card as an ARGB32-premultiplied image, or a null image with a translated
// message in `error`. Calling thread; uses no window and no GPU.
QImage render(const Document& document, QString& error);

}  // namespace Assets
