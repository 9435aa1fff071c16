/*
 * Turns a card document into an image in two stages. planRender lays the text out as a painter
 * path and works out the card size, either fixed or grown to fit text and picture plus padding. It
 * also finds the text area and, for a template text box, the largest font size up to the
 * document's that fits, and it fails with a translated message when the card would pass 4096
 * pixels a side or the text cannot fit. render then paints the plan onto a transparent image in a
 * fixed order: rounded background, picture, shadow, outline, fill.
 */
#include "assets/asset_render.h"

#include "language/ui_text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace Assets {

namespace {

// The largest card side in pixels; readDocument applies the same number to fixed sizes.
constexpr int largestSide = 4096;

struct Layout {
    QPainterPath path;
    QRectF bounds;
};

// A pixel size, not a point size, so the card comes out the same on any screen.
QFont cardFont(const Document& document, int pixelSize)
{
    QFont font(document.font);
    font.setPixelSize(pixelSize);
    font.setWeight(document.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    return font;
}

// One font, one set of metrics and one path per size: the text-box search runs this
// up to nine times per render, and the dialog renders after every edit.
Layout layOut(const Document& document, const QStringList& lines, int pixelSize)
{
    Layout layout;
    if (document.text.isEmpty()) return layout;  // no outline or shadow around nothing
    const QFont font = cardFont(document, pixelSize);
    const QFontMetricsF metrics(font);
    QList<qreal> advances;
    advances.reserve(lines.size());
    qreal widest = 0;
    for (const QString& line : lines) {
        advances.append(metrics.horizontalAdvance(line));
        widest = std::max(widest, advances.back());
    }
    const qreal ascent = metrics.ascent();
    const qreal lineHeight = metrics.height();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qreal advance = advances[i];
        // Lines sit in a box as wide as the widest line: centred by default, at 0 for alignment 1,
        // right-aligned for 2.
        qreal x = (widest - advance) * 0.5;
        if (document.alignment == 1) x = 0;
        if (document.alignment == 2) x = widest - advance;
        // Baseline of line i: i line heights plus spacing, then the ascent. With height 80, ascent
        // 64 and spacing 8 the baselines are 64, 152 and 240.
        const qreal y = i * (lineHeight + document.lineSpacing) + ascent;
        layout.path.addText(QPointF(x, y), font, lines[i]);
    }
    const qsizetype count = lines.size();
    // The nominal box: the widest advance across, and all lines with their spacing down.
    layout.bounds = QRectF(0, 0, widest, count * lineHeight + (count - 1) * document.lineSpacing);
    const QRectF drawn = layout.path.boundingRect();
    // Glyphs can reach past the nominal box, so the union keeps whichever is larger on each side.
    layout.bounds = layout.bounds.united(drawn);  // a null rectangle takes no part
    const qreal half = document.strokeWidth / 2.0;
    // Half the outline pen lies outside the glyph edges on every side.
    layout.bounds.adjust(-half, -half, half, half);
    if (document.shadowX != 0 || document.shadowY != 0) {
        // The shadow is an offset copy of the text, so the bounds grow to cover both positions.
        layout.bounds = layout.bounds.united(layout.bounds.translated(document.shadowX, document.shadowY));
    }
    return layout;
}

bool fits(const QRectF& bounds, const QSizeF& available)
{
    return bounds.width() <= available.width() && bounds.height() <= available.height();
}

}  // namespace

bool planRender(const Document& document, RenderPlan& plan, QString& error)
{
    // The plan is reset first, so on failure it holds no values from an earlier call.
    plan = RenderPlan();
    if (document.text.size() > 10000) {
        error = uiText("文字不能超过 10000 个字符");
        return false;
    }
    const QRect& textBox = document.textBox;
    const bool hasTextBox = textBox.isValid();
    const bool fixedSize = document.width >= 1 && document.height >= 1;
    // A text box must lie inside the per-mille square, and the card must have a fixed size because
    // the box is a share of that size.
    if (hasTextBox &&
        (textBox.left() < 0 || textBox.top() < 0 || textBox.right() > 999 || textBox.bottom() > 999 || !fixedSize)) {
        error = uiText("模板文字区域无效");
        return false;
    }

    const QStringList lines = document.text.split(QLatin1Char('\n'));
    plan.pixelSize = document.fontSize;
    // Laid out at the document's size first; a text box may shrink the size below.
    Layout layout = layOut(document, lines, document.fontSize);

    if (!document.sourceImage.isNull()) {
        // A crop that reaches outside the picture is cut to it; a crop wholly outside leaves an
        // invalid rectangle, and then no picture is used.
        plan.pictureSource = document.crop.isValid() ? document.crop.intersected(document.sourceImage.rect())
                                                     : document.sourceImage.rect();
    }
    const qint64 sourceWidth = plan.pictureSource.isValid() ? plan.pictureSource.width() : 0;
    const qint64 sourceHeight = plan.pictureSource.isValid() ? plan.pictureSource.height() : 0;

    const qint64 p = document.padding;
    qint64 width = document.width;
    qint64 height = document.height;
    // Example: text bounds 300×90, no picture and padding 24 give a 348×138 card.
    if (document.width <= 0 || document.height <= 0) {
        // 64-bit sums: a long line at a large size must fail with the size message,
        // not wrap around into a small card.
        const double textWidth = std::ceil(layout.bounds.width());
        const double textHeight = std::ceil(layout.bounds.height());
        const double limit = 2.0 * largestSide;
        // Text sizes are capped at twice the limit before the conversion, so a huge layout still
        // becomes a number that fails the check below.
        width = std::max<qint64>(static_cast<qint64>(std::min(textWidth, limit)), sourceWidth) + 2 * p;
        height = std::max<qint64>(static_cast<qint64>(std::min(textHeight, limit)), sourceHeight) + 2 * p;
        // Empty text with no picture and no padding still gives a 1×1 card.
        width = std::max<qint64>(width, 1);
        height = std::max<qint64>(height, 1);
    }
    if (width > largestSide || height > largestSide) {
        error = uiText("素材不能超过 4096 × 4096 像素，请减小字号、内容或尺寸");
        return false;
    }
    plan.size = QSize(static_cast<int>(width), static_cast<int>(height));

    if (hasTextBox) {
        // Per-mille to pixels: a box at x 100 on a 1280-wide card starts at 128.
        plan.box = QRectF(qint64(textBox.x()) * width / 1000.0, qint64(textBox.y()) * height / 1000.0,
                          qint64(textBox.width()) * width / 1000.0, qint64(textBox.height()) * height / 1000.0);
    } else {
        plan.box = QRectF(0, 0, width, height);
    }
    // Padding also applies inside a text box; when it is more than half the box, the room is
    // negative and no text fits.
    plan.available = QSizeF(plan.box.width() - 2.0 * p, plan.box.height() - 2.0 * p);

    // Binary search for the largest size from 8 up to one below the document's size that fits;
    // each fitting trial becomes the kept layout. If none fits, the layout stays at the document's
    // size, and the fixed-size check below fails.
    if (hasTextBox && !fits(layout.bounds, plan.available)) {
        int low = 8;
        int high = document.fontSize - 1;
        while (low <= high) {
            const int middle = (low + high) / 2;
            Layout trial = layOut(document, lines, middle);
            if (fits(trial.bounds, plan.available)) {
                layout = std::move(trial);
                plan.pixelSize = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
    }

    // This also covers text boxes, because a text box requires a fixed size.
    if (fixedSize && !fits(layout.bounds, plan.available)) {
        error = uiText("文字超出指定图片尺寸，请换行、减小字号或增大尺寸");
        return false;
    }

    plan.text = layout.path;
    plan.textBounds = layout.bounds;
    // The spare width goes to the left side by alignment: none for 1, all for 2, half otherwise.
    // Vertically the text is always centred.
    const qreal slack = std::max<qreal>(0, plan.available.width() - layout.bounds.width());
    const qreal share = document.alignment == 1 ? 0.0 : document.alignment == 2 ? 1.0 : 0.5;
    // Subtracting the bounds' origin moves the layout's top-left corner to the padded box corner.
    // That origin can be negative after the stroke and shadow widening.
    plan.textOffset =
        QPointF(plan.box.x() + p - layout.bounds.x() + slack * share,
                plan.box.y() + p - layout.bounds.y() + (plan.available.height() - layout.bounds.height()) * 0.5);

    if (plan.pictureSource.isValid()) {
        // Without a text box the picture sits inside the padding; with one, it fills the whole
        // card and the text box lies over it.
        const int inset = hasTextBox ? 0 : static_cast<int>(2 * p);
        const QSize target(std::max(plan.size.width() - inset, 1), std::max(plan.size.height() - inset, 1));
        // The picture is scaled to fit, keeping its aspect ratio (it may grow or shrink), and then
        // centred.
        const QSize scaled = plan.pictureSource.size().scaled(target, Qt::KeepAspectRatio);
        plan.pictureTarget = QRectF((plan.size.width() - scaled.width()) / 2.0,
                                    (plan.size.height() - scaled.height()) / 2.0, scaled.width(), scaled.height());
    }
    return true;
}

QImage render(const Document& document, QString& error)
{
    RenderPlan plan;
    if (!planRender(document, plan, error)) return {};

    QImage image(plan.size, QImage::Format_ARGB32_Premultiplied);
    // A null image means the pixel memory could not be allocated.
    if (image.isNull()) {
        error = uiText("无法分配素材图像内存");
        return {};
    }
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // The background fills the whole card with rounded corners; the default transparent background
    // leaves it clear.
    painter.setBrush(document.background);
    painter.drawRoundedRect(QRectF(0, 0, plan.size.width(), plan.size.height()), document.radius, document.radius,
                            Qt::AbsoluteSize);

    if (plan.pictureSource.isValid()) {
        painter.drawImage(plan.pictureTarget, document.sourceImage, plan.pictureSource);
    }

    // Painting order: the shadow under everything, then the outline, then the fill, so the fill
    // covers the inner half of the stroke.
    if (!plan.text.isEmpty()) {
        const QPainterPath path = plan.text.translated(plan.textOffset);
        if (document.shadowX != 0 || document.shadowY != 0) {
            painter.fillPath(path.translated(document.shadowX, document.shadowY), document.shadow);
        }
        if (document.strokeWidth != 0) {
            painter.strokePath(path,
                               QPen(document.stroke, document.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.fillPath(path, document.foreground);
    }
    // The painter is ended so that it lets go of the image before it is returned.
    painter.end();
    return image;
}

}  // namespace Assets
