#pragma once

// A picture of a window with its texts taken out, and every text that its widgets drew:
// what a look check needs to judge a text against what lies behind it and against the
// other texts, whichever way a widget drew it (a label, a style, a delegate or its own
// paint event). GUI thread; the window must be laid out and shown.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <vector>

struct DrawnText {
    QString text;
    // The widget whose paint event drew it (a view's viewport, not the view).
    QPointer<QWidget> widget;
    // The glyphs' line box, from the baseline's ascent to its descent, and the part of it
    // that the painter's clip lets through and nothing opaque painted later covers, in
    // window pixels.
    QRectF box;
    QRegion shown;
    QPointF baseline;
    // The pen with the painter's opacity in its alpha.
    QColor colour;
};

struct DrawnWindow {
    // Everything the window paints but its texts.
    QImage background;
    std::vector<DrawnText> texts;
};

// Draws the whole window, or only what lies in `region` (window pixels; the rest of the
// picture stays transparent).
DrawnWindow drawWindow(QWidget* window, const QRegion& region = QRegion());

// The contrast ratio of two opaque colours, 1:1 to 21:1, as readers' guidelines measure it.
double contrast(const QColor& a, const QColor& b);
// `top`, with its alpha, painted over the opaque `below`.
QColor over(const QColor& top, const QColor& below);

struct TextContrast {
    double ratio = 0;  // 0 when nothing of the text is shown
    QColor behind;     // what lies behind the text where it stands out least
};
// The contrast that a text of `colour` shown in `shown` reaches against at least nine
// tenths of what lies behind it in `background`, so that a stray border line does not
// decide, and a text half over a light and half over a dark panel does.
TextContrast textContrast(const QRegion& shown, const QColor& colour, const QImage& background);
