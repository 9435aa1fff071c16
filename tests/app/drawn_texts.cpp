/*
 * Renders a widget tree into an offscreen picture through a paint engine that passes every drawing
 * call on to a QPainter over a transparent ARGB image, but records text items instead of drawing
 * them. While drawWindow renders, an application event filter tracks whose paint event is running,
 * so each recorded text knows the widget that drew it. The engine keeps a clip in picture pixels
 * and, after each opaque fill or image, removes the covered pixels from the shown region of every
 * text noted so far. contrast, over and textContrast then judge a text colour against the
 * background pixels under its shown region.
 */
#include "tests/app/drawn_texts.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Passes every drawing call to a painter on the picture, except texts, which it notes.
class TextTakingEngine : public QPaintEngine {
public:
    // The three pointers are borrowed: the picture belongs to the device, the list to the
    // DrawnWindow and the widget pointer to the event filter in drawWindow, so all must outlive
    // the engine. Claiming AllFeatures lets calls reach these overrides as given, so text arrives
    // here as drawTextItem.
    TextTakingEngine(QImage* picture, std::vector<DrawnText>* texts, const QPointer<QWidget>* painting)
        : QPaintEngine(AllFeatures), picture(picture), texts(texts), painting(painting)
    {}

    // The device QPainter passes in is ignored; the inner painter opens on the picture, and its
    // failure makes the outer begin fail.
    bool begin(QPaintDevice*) override { return out.begin(picture); }
    bool end() override { return out.end(); }
    Type type() const override { return User; }

    // Copies each dirty part of the outer painter's state onto the inner one, so forwarded calls
    // paint alike. The clip is left out here; syncClip rebuilds it before every draw.
    void updateState(const QPaintEngineState& state) override
    {
        const DirtyFlags dirty = state.state();
        // A clip is given in the coordinates of the transform that comes with it.
        if (dirty & DirtyTransform) out.setTransform(state.transform());
        if (dirty & DirtyPen) out.setPen(state.pen());
        if (dirty & DirtyBrush) out.setBrush(state.brush());
        if (dirty & DirtyBrushOrigin) out.setBrushOrigin(state.brushOrigin());
        if (dirty & DirtyBackground) out.setBackground(state.backgroundBrush());
        if (dirty & DirtyBackgroundMode) out.setBackgroundMode(state.backgroundMode());
        if (dirty & DirtyFont) out.setFont(state.font());
        if (dirty & DirtyHints) out.setRenderHints(state.renderHints());
        if (dirty & DirtyCompositionMode) out.setCompositionMode(state.compositionMode());
        if (dirty & DirtyOpacity) out.setOpacity(state.opacity());
    }

    // The clip is synced first because cover intersects with it; each rectangle hides earlier
    // texts only when the brush is opaque.
    void drawRects(const QRect* rects, int count) override
    {
        syncClip();
        for (int i = 0; i < count; ++i) cover(QRectF(rects[i]));
        out.drawRects(rects, count);
    }
    void drawRects(const QRectF* rects, int count) override
    {
        syncClip();
        for (int i = 0; i < count; ++i) cover(rects[i]);
        out.drawRects(rects, count);
    }
    // Lines, points, ellipses and polygons are drawn but never counted as covering a text.
    void drawLines(const QLine* lines, int count) override
    {
        syncClip();
        out.drawLines(lines, count);
    }
    void drawLines(const QLineF* lines, int count) override
    {
        syncClip();
        out.drawLines(lines, count);
    }
    void drawEllipse(const QRectF& r) override
    {
        syncClip();
        out.drawEllipse(r);
    }
    void drawEllipse(const QRect& r) override
    {
        syncClip();
        out.drawEllipse(r);
    }
    void drawPath(const QPainterPath& path) override
    {
        syncClip();
        // The fill polygon is mapped into picture pixels and rounded to integer points before it
        // is subtracted from the texts.
        if (opaque(out.brush())) cover(QRegion(out.transform().map(path.toFillPolygon()).toPolygon()));
        out.drawPath(path);
    }
    void drawPoints(const QPointF* points, int count) override
    {
        syncClip();
        out.drawPoints(points, count);
    }
    void drawPoints(const QPoint* points, int count) override
    {
        syncClip();
        out.drawPoints(points, count);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        syncClip();
        // PolygonDrawMode values other than the three named ones, such as OddEvenMode, fall to an
        // odd-even fill.
        switch (mode) {
            case PolylineMode:
                out.drawPolyline(points, count);
                break;
            case ConvexMode:
                out.drawConvexPolygon(points, count);
                break;
            case WindingMode:
                out.drawPolygon(points, count, Qt::WindingFill);
                break;
            default:
                out.drawPolygon(points, count, Qt::OddEvenFill);
                break;
        }
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override
    {
        syncClip();
        // Converts to floating points to reuse the other overload; its own syncClip finds the clip
        // unchanged and returns at once.
        QPolygonF polygon;
        for (int i = 0; i < count; ++i) polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), count, mode);
    }
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override
    {
        syncClip();
        // A pixmap with an alpha channel may let a text show through, so only one without alpha
        // covers its whole pixels.
        if (!pixmap.hasAlphaChannel()) coverArea(r);
        out.drawPixmap(r, pixmap, source);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pixmap, const QPointF& offset) override
    {
        syncClip();
        if (!pixmap.hasAlphaChannel()) coverArea(r);
        out.drawTiledPixmap(r, pixmap, offset);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& source, Qt::ImageConversionFlags flags) override
    {
        syncClip();
        if (!image.hasAlphaChannel()) coverArea(r);
        out.drawImage(r, image, source, flags);
    }

    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        syncClip();
        // The line box runs from ascent above the baseline to descent below it. For example, at
        // (10, 30) with ascent 9, descent 3 and width 40 it is (10, 21, 40×12) before the
        // transform.
        const QTransform transform = out.transform();
        const QPointF baseline = transform.map(at);
        const QRectF box =
            transform.mapRect(QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        // A blank run is never a text of its own. It is either joined to the previous text or
        // dropped.
        if (item.text().trimmed().isEmpty()) {
            // A blank drawn as a run of its own, as between Chinese and Latin letters, belongs
            // to the text it follows: "正在检测 GPU…" is one text, not two a space apart.
            if (!texts->empty()) {
                DrawnText& last = texts->back();
                // Joins only when the previous text is the same widget's, sits on a baseline
                // within half a pixel, and ends within half a pixel of where the blank starts.
                if (last.widget == *painting && std::abs(last.baseline.y() - baseline.y()) < 0.5 &&
                    std::abs(last.box.right() - box.left()) < 0.5) {
                    last.text += item.text();
                    last.box |= box;
                }
            }
            return;
        }
        DrawnText text;
        text.text = item.text();
        text.widget = *painting;
        text.baseline = baseline;
        text.box = box;
        // The box is widened to whole pixels and cut to the current clip; opaque drawing that
        // follows can only shrink this region.
        text.shown = QRegion(text.box.toAlignedRect()) & clip;
        QColor colour = out.pen().color();
        // The pen's alpha is scaled by the painter's opacity. A fully opaque pen at opacity 0.5
        // gives alpha 0.5.
        colour.setAlphaF(colour.alphaF() * out.opacity());
        text.colour = colour;
        texts->push_back(text);
    }

private:
    // Only a solid brush at full alpha counts; gradients, textures and translucent colours never
    // cover a text.
    static bool opaque(const QBrush& brush)
    {
        return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
    }
    // Something opaque painted over the texts drawn so far hides them there.
    void cover(const QRegion& area)
    {
        const QRegion covered = area & clip;
        // At lower opacity or under another composition mode the earlier pixels may still show
        // through, so nothing is removed.
        if (out.opacity() < 1 || out.compositionMode() != QPainter::CompositionMode_SourceOver) return;
        const QRect bounds = covered.boundingRect();
        // The bounding-box test skips texts that lie nowhere near the covered area before doing
        // the costlier region subtraction.
        for (DrawnText& text : *texts)
            if (text.shown.boundingRect().intersects(bounds)) text.shown -= covered;
    }
    void cover(const QRectF& r)
    {
        if (opaque(out.brush())) coverArea(r);
    }
    // Only whole pixels count as covered: a background that reaches a text's pixel at an
    // edge leaves it readable.
    void coverArea(const QRectF& r)
    {
        // Worked example: mapped edges 10.4 and 30.6 give from 11 and to 30, so pixels 11 to 29
        // are covered. Less than one whole pixel in either direction covers nothing.
        const QRectF mapped = out.transform().mapRect(r);
        const QPoint from(int(std::ceil(mapped.left())), int(std::ceil(mapped.top())));
        const QPoint to(int(std::floor(mapped.right())), int(std::floor(mapped.bottom())));
        if (to.x() > from.x() && to.y() > from.y()) cover(QRegion(QRect(from, to - QPoint(1, 1))));
    }

    // The clip in picture pixels: the painter's own, within the part of the picture that the
    // widget being painted may paint (its system clip), put on the painter of the picture.
    void syncClip()
    {
        // Starts from the whole picture, narrows it to the painter's clip mapped into picture
        // pixels, then to the system clip, which is already in device pixels.
        QRegion now(picture->rect());
        if (painter() && painter()->hasClipping()) now &= out.transform().map(painter()->clipRegion());
        if (!systemClip().isEmpty()) now &= systemClip();
        // The clip is only set again when it changed or when the inner painter has none yet.
        if (now == clip && out.hasClipping()) return;
        clip = now;
        const QTransform transform = out.transform();
        // setClipRegion reads its region in the current transform's coordinates; the clip is in
        // picture pixels, so it is set under the identity and the transform is put back
        // afterwards.
        out.resetTransform();
        out.setClipRegion(clip);
        out.setTransform(transform);
    }

    QImage* picture;
    std::vector<DrawnText>* texts;
    const QPointer<QWidget>* painting;
    QPainter out;
    // The last clip put on the inner painter, in picture pixels; it bounds both the shown part of
    // new texts and each covered area.
    QRegion clip;
};

// The device's picture is both the paint target and what drawWindow returns as background. The
// engine is mutable because paintEngine is const.
class TextTakingDevice : public QPaintDevice {
public:
    TextTakingDevice(QSize size, std::vector<DrawnText>* texts, const QPointer<QWidget>* painting)
        : picture(size, QImage::Format_ARGB32_Premultiplied), engine(&picture, texts, painting)
    {
        // Pixels outside the rendered region stay transparent.
        picture.fill(Qt::transparent);
    }
    QPaintEngine* paintEngine() const override { return &engine; }
    QImage picture;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // Measured like the picture, so that fonts come out at the size they have on screen.
        switch (metric) {
            case PdmWidth:
                return picture.width();
            case PdmHeight:
                return picture.height();
            case PdmWidthMM:
                return picture.widthMM();
            case PdmHeightMM:
                return picture.heightMM();
            case PdmNumColors:
                return picture.colorCount();
            case PdmDepth:
                return picture.depth();
            case PdmDpiX:
                return picture.logicalDpiX();
            case PdmDpiY:
                return picture.logicalDpiY();
            case PdmPhysicalDpiX:
                return picture.physicalDpiX();
            case PdmPhysicalDpiY:
                return picture.physicalDpiY();
            // A ratio of 1 makes one device pixel one picture pixel, so window coordinates and
            // picture coordinates agree.
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(devicePixelRatioFScale());
            default:
                return QPaintDevice::metric(metric);
        }
    }

private:
    // Built after the picture, since the member order places the picture first and the engine
    // holds its address.
    mutable TextTakingEngine engine;
};

// Notes which widget is painting: a widget's paint event reaches the application's
// filters before the widget, and painting a tree paints one widget at a time.
class PaintingWidget : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Records the last widget to receive a paint event and never consumes the event. The
        // QPointer goes null if that widget is destroyed.
        if (event->type() == QEvent::Paint && watched->isWidgetType()) current = static_cast<QWidget*>(watched);
        return false;
    }
    QPointer<QWidget> current;
};

}  // namespace

// The filter is installed only for the length of the render, so only the paint events of this
// rendering are noted.
DrawnWindow drawWindow(QWidget* window, const QRegion& region)
{
    DrawnWindow drawn;
    PaintingWidget painting;
    TextTakingDevice device(window->size(), &drawn.texts, &painting.current);
    qApp->installEventFilter(&painting);
    // Rendering puts the region's top left corner at the offset: window pixels stay where they are.
    const QPoint offset = region.isEmpty() ? QPoint() : region.boundingRect().topLeft();
    window->render(&device, offset, region, QWidget::DrawWindowBackground | QWidget::DrawChildren);
    qApp->removeEventFilter(&painting);
    // RGB32 drops the alpha, so every background pixel reads as an opaque colour, as contrast
    // expects.
    drawn.background = device.picture.convertToFormat(QImage::Format_RGB32);
    return drawn;
}

namespace {

double channel(int value)
{
    const double v = value / 255.0;
    // sRGB value to linear light. Example: 0 gives 0 and 255 gives 1.0; values at or below 0.04045
    // are scaled linearly.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

// Example: white against black gives (1 + 0.05) / (0 + 0.05) = 21. The order of the arguments does
// not matter.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below)
{
    // Alpha blend into an opaque colour. Red at alpha 0.5 over white gives (1, 0.5, 0.5).
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

TextContrast textContrast(const QRegion& shown, const QColor& colour, const QImage& background)
{
    std::vector<std::pair<double, QRgb>> samples;
    // Only pixels that are both shown and inside the image are sampled; each sample pairs the
    // blended contrast with its background pixel.
    for (const QRect& area : shown& background.rect())
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // Reads each scan line as QRgb, so the image must have 32 bits per pixel, like
            // drawWindow's RGB32 background.
            const auto* line = reinterpret_cast<const QRgb*>(background.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor below = QColor::fromRgb(line[x]);
                samples.emplace_back(contrast(over(colour, below), below), line[x]);
            }
        }
    if (samples.empty()) return {};
    // nth_element places the sample of rank decile at that index. With 100 pixels this is the
    // 11th-lowest contrast, so up to 10 may fall below it; with fewer than 10 it is the lowest.
    const size_t decile = samples.size() / 10;
    std::nth_element(samples.begin(), samples.begin() + qsizetype(decile), samples.end());
    return {samples[decile].first, QColor::fromRgb(samples[decile].second)};
}
