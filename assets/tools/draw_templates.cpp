// Draws the image-template artwork of the repository: the catalog, one background per
// template at its card size, and one 240 x 144 thumbnail showing the background with
// its sample text. Run it after changing the artwork and commit what it writes:
//   draw_templates <repository>/resources/image-templates
// Everything is painted here with QPainter; no picture comes from elsewhere.
#include "assets/asset_render.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

// Selects which painter routine draws a background. Its integer position is also written to the
// catalog as "slice", so reordering the enumerators changes that field.
enum class Art { Ribbon, Pill, Tag, Paper, Board, Metal, Cloud, Plate };

// One template as built into this tool. The text fields are UTF-8 literals written verbatim to the
// catalog, size is the card size in pixels, textBox is in per-mille of that size, and hue in
// degrees tints the artwork.
struct Entry {
    const char* id;
    const char* name;
    const char* category;
    const char* text;
    const char* foreground;
    int fontSize;
    QSize size;
    QRect textBox;
    Art art;
    int hue;
};

// main walks this array in order, so the catalog order is the order of these entries.
const Entry entries[] = {
    {"welcome-ribbon",
     "欢迎来到直播间",
     "欢迎互动",
     "欢迎来到直播间",
     "#ffffff",
     76,
     {1024, 256},
     {80, 170, 840, 590},
     Art::Ribbon,
     350},
    {"follow-ribbon",
     "关注不迷路",
     "欢迎互动",
     "点个关注 · 不迷路",
     "#ffffff",
     72,
     {1024, 256},
     {80, 190, 840, 580},
     Art::Ribbon,
     205},
    {"like-ribbon",
     "点赞支持",
     "欢迎互动",
     "喜欢就点个赞",
     "#ffffff",
     76,
     {1024, 256},
     {80, 170, 840, 590},
     Art::Ribbon,
     330},
    {"share-ribbon",
     "分享直播间",
     "欢迎互动",
     "分享快乐 · 一起围观",
     "#ffffff",
     68,
     {1024, 256},
     {80, 170, 840, 590},
     Art::Ribbon,
     25},
    {"fan-ribbon",
     "加入粉丝团",
     "欢迎互动",
     "加入粉丝团 · 一起玩",
     "#ffffff",
     68,
     {1024, 256},
     {80, 190, 840, 580},
     Art::Ribbon,
     275},
    {"limited-offer",
     "限时福利",
     "活动带货",
     "限时福利\n今天宠粉",
     "#ffffff",
     68,
     {960, 320},
     {80, 110, 840, 730},
     Art::Pill,
     355},
    {"special-price",
     "直播专享价",
     "活动带货",
     "直播专享 ¥99",
     "#513709",
     76,
     {960, 256},
     {70, 140, 860, 680},
     Art::Plate,
     44},
    {"new-product",
     "新品上架",
     "活动带货",
     "新品上架\n直播间专享",
     "#ffffff",
     68,
     {960, 320},
     {80, 110, 840, 730},
     Art::Pill,
     165},
    {"daily-topic",
     "今日主题",
     "标题标签",
     "今日主题 · 分享好物",
     "#194c3a",
     68,
     {960, 256},
     {80, 140, 840, 680},
     Art::Tag,
     150},
    {"hot-picks",
     "人气推荐",
     "活动带货",
     "人气推荐 · 值得拥有",
     "#513709",
     68,
     {960, 256},
     {80, 140, 840, 680},
     Art::Tag,
     38},
    {"notice-paper",
     "直播公告",
     "公告提醒",
     "直播公告\n每晚 20:00 开播",
     "#65421e",
     62,
     {720, 480},
     {100, 130, 800, 740},
     Art::Paper,
     40},
    {"schedule-board",
     "开播时间",
     "公告提醒",
     "每晚八点\n不见不散",
     "#65421e",
     68,
     {720, 480},
     {120, 140, 760, 720},
     Art::Board,
     30},
    {"be-right-back",
     "稍作休息",
     "公告提醒",
     "稍作休息\n马上回来",
     "#65421e",
     68,
     {800, 400},
     {100, 150, 800, 700},
     Art::Paper,
     48},
    {"thanks-board",
     "感谢陪伴",
     "欢迎互动",
     "感谢陪伴\n记得常来",
     "#65421e",
     68,
     {800, 400},
     {140, 180, 720, 640},
     Art::Board,
     22},
    {"gaming-team",
     "开黑招募",
     "标题标签",
     "开黑招募\n一起上分",
     "#ffffff",
     68,
     {960, 320},
     {110, 150, 780, 700},
     Art::Metal,
     265},
    {"chat-rules",
     "直播须知",
     "公告提醒",
     "直播须知\n文明互动 · 理性消费",
     "#ffffff",
     62,
     {960, 400},
     {110, 150, 780, 700},
     Art::Metal,
     210},
    {"new-friends",
     "欢迎新朋友",
     "欢迎互动",
     "新朋友 · 欢迎加入",
     "#253149",
     72,
     {960, 320},
     {150, 200, 700, 600},
     Art::Cloud,
     200},
    {"streamer-name",
     "主播名牌",
     "标题标签",
     "主播名称 | 分享美好生活",
     "#22283e",
     64,
     {1024, 256},
     {80, 180, 840, 640},
     Art::Plate,
     215},
};

// Maps each Art to the label stored in the catalog's "source" field. The final empty return is
// reached only for a value outside the enumerators.
const char* artName(Art art)
{
    switch (art) {
        case Art::Ribbon:
            return "ribbon";
        case Art::Pill:
            return "button";
        case Art::Tag:
            return "label";
        case Art::Paper:
            return "paper";
        case Art::Board:
            return "wood-board";
        case Art::Metal:
            return "metal-panel";
        case Art::Cloud:
            return "cloud";
        case Art::Plate:
            return "metal-plate";
    }
    return "";
}

QColor hsv(int hue, int saturation, int value, int alpha = 255)
{
    // Wraps any integer hue into 0..359 before QColor::fromHsv, so callers may add or subtract
    // offsets freely. For example, 25 - 40 = -15 gives ((-15 % 360) + 360) % 360 = 345.
    return QColor::fromHsv(((hue % 360) + 360) % 360, saturation, value, alpha);
}

// The free area of a card in pixels, where the text goes.
QRectF freeArea(const Entry& entry)
{
    const QSize s = entry.size;
    const QRect b = entry.textBox;
    // Each per-mille coordinate is scaled by its matching dimension. A textBox of (80, 170, 840,
    // 590) on a 1024 x 256 card gives x 81.92, y 43.52, width 860.16 and height 151.04.
    return QRectF(b.x() * s.width() / 1000.0, b.y() * s.height() / 1000.0, b.width() * s.width() / 1000.0,
                  b.height() * s.height() / 1000.0);
}

// Fills the shape several times, widest first, each grown by a round-joined stroke of width 2*i
// and filled at alpha/layers. The layers overlap, so the shadow darkens toward the shape. With 5
// layers and alpha 90, each layer adds 18 and the core receives all five. Callers draw this before
// the shape itself.
void softShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int layers, int alpha)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = layers; i >= 1; --i) {
        QPainterPathStroker stroker;
        stroker.setWidth(i * 2.0);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath grown = stroker.createStroke(shape).united(shape);
        p.setBrush(QColor(0, 0, 0, alpha / layers));
        p.drawPath(grown.translated(offset));
    }
    p.restore();
}

void sparkle(QPainter& p, QPointF centre, qreal radius, const QColor& colour)
{
    QPainterPath star;
    for (int i = 0; i < 8; ++i) {
        // Eight points 45 degrees apart, starting straight up; even points sit at the full radius
        // and odd points at 0.28 of it, giving a four-pointed star.
        const qreal angle = i * M_PI / 4 - M_PI / 2;
        const qreal r = (i % 2 == 0) ? radius : radius * 0.28;
        const QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(star);
}

void ribbon(QPainter& p, const Entry& e)
{
    const qreal w = e.size.width();
    const qreal h = e.size.height();
    const QRectF area = freeArea(e);
    // The body extends 34 px beyond the free area on each side and 14 px above and below it, so
    // the text box lies wholly on the band.
    const qreal top = area.top() - 14;
    const qreal bottom = area.bottom() + 14;
    const qreal left = area.left() - 34;
    const qreal right = area.right() + 34;
    const QColor base = hsv(e.hue, 190, 225);
    const QColor dark = hsv(e.hue, 210, 140);
    const QColor light = hsv(e.hue, 120, 255);

    // Tails: behind the body, lower, with a V notch at the outer end.
    const qreal tailTop = top + 34;
    // Keeps the tail bottom at least 6 px inside the card. For welcome-ribbon, bottom is 194.56 +
    // 14 = 208.56, so the tail ends at 238.56, below the 250 px limit.
    const qreal tailBottom = std::min(h - 6, bottom + 30);
    for (int side = 0; side < 2; ++side) {
        // The inner end lies 46 px inside the body edge, so the body drawn afterwards covers it.
        // The notch cuts 40 px in from the outer end, at the tail's mid-height.
        const qreal inner = side == 0 ? left + 46 : right - 46;
        const qreal outer = side == 0 ? 8 : w - 8;
        const qreal notch = side == 0 ? outer + 40 : outer - 40;
        QPainterPath tail;
        tail.moveTo(inner, tailTop);
        tail.lineTo(outer, tailTop);
        tail.lineTo(notch, (tailTop + tailBottom) / 2);
        tail.lineTo(outer, tailBottom);
        tail.lineTo(inner, tailBottom);
        tail.closeSubpath();
        softShadow(p, tail, QPointF(0, 4), 4, 70);
        QLinearGradient shade(0, tailTop, 0, tailBottom);
        shade.setColorAt(0, hsv(e.hue, 200, 190));
        shade.setColorAt(1, dark);
        p.setPen(QPen(hsv(e.hue, 220, 110), 2));
        p.setBrush(shade);
        p.drawPath(tail);
        // The fold where the tail goes behind the body.
        QPainterPath fold;
        // A dark triangle joins the body's lower corner to the tail's inner lower corner,
        // suggesting the ribbon folding back.
        const qreal edge = side == 0 ? left : right;
        fold.moveTo(edge, bottom);
        fold.lineTo(inner, tailBottom);
        fold.lineTo(inner, bottom);
        fold.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(hsv(e.hue, 230, 90));
        p.drawPath(fold);
    }

    // Body: a gently arched band.
    QPainterPath body;
    // The upper edge's ends sit arch below the top while its control point sits arch above it, so
    // that edge bows upward. The lower edge's control point at bottom - 2*arch bows it upward as
    // well, keeping the band's thickness close to even.
    const qreal arch = 10;
    body.moveTo(left, top + arch);
    body.quadTo(w / 2, top - arch, right, top + arch);
    body.lineTo(right, bottom);
    body.quadTo(w / 2, bottom - 2 * arch, left, bottom);
    body.closeSubpath();
    softShadow(p, body, QPointF(0, 5), 5, 90);
    QLinearGradient fill(0, top, 0, bottom);
    fill.setColorAt(0, light);
    fill.setColorAt(0.45, base);
    fill.setColorAt(1, dark);
    p.setPen(QPen(hsv(e.hue, 230, 120), 3));
    p.setBrush(fill);
    p.drawPath(body);
    // Stitching along both edges.
    QPen stitch(QColor(255, 255, 255, 150), 2, Qt::DashLine);
    // Dash lengths are in pen widths, so with width 2 this draws 8 px dashes and 8 px gaps.
    stitch.setDashPattern({4, 4});
    p.setPen(stitch);
    p.setBrush(Qt::NoBrush);
    QPainterPath upper;
    // Each stitch line follows its edge's curve 9 px inward and stops 12 px short of each end.
    upper.moveTo(left + 12, top + arch + 9);
    upper.quadTo(w / 2, top - arch + 9, right - 12, top + arch + 9);
    p.drawPath(upper);
    QPainterPath lower;
    lower.moveTo(left + 12, bottom - 9);
    lower.quadTo(w / 2, bottom - 2 * arch - 9, right - 12, bottom - 9);
    p.drawPath(lower);
    // Gloss on the upper half.
    QPainterPath gloss;
    gloss.moveTo(left + 8, top + arch + 4);
    gloss.quadTo(w / 2, top - arch + 4, right - 8, top + arch + 4);
    // The gloss reaches down 42% of the band's height at its ends, with a control point at 30% in
    // the middle, and fades out by 45%.
    gloss.lineTo(right - 8, top + (bottom - top) * 0.42);
    gloss.quadTo(w / 2, top + (bottom - top) * 0.30, left + 8, top + (bottom - top) * 0.42);
    gloss.closeSubpath();
    QLinearGradient shine(0, top, 0, top + (bottom - top) * 0.45);
    shine.setColorAt(0, QColor(255, 255, 255, 110));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawPath(gloss);
    // Drawn last so the sparkles sit over the body and its gloss.
    sparkle(p, QPointF(left + 26, top + 4), 16, QColor(255, 244, 190));
    sparkle(p, QPointF(right - 30, bottom - 6), 12, QColor(255, 244, 190));
    sparkle(p, QPointF(right - 8, top + 12), 8, QColor(255, 255, 255, 220));
}

QPainterPath roundedBox(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void pill(QPainter& p, const Entry& e)
{
    // The button is the free area grown by 34 px sideways and 18 px vertically; a radius of half
    // its height gives fully round ends.
    const QRectF area = freeArea(e).adjusted(-34, -18, 34, 18);
    const qreal radius = area.height() / 2;
    const QPainterPath outer = roundedBox(area, radius);
    softShadow(p, outer, QPointF(0, 6), 6, 110);
    // Gold rim.
    QLinearGradient rim(0, area.top(), 0, area.bottom());
    rim.setColorAt(0, QColor(255, 236, 160));
    rim.setColorAt(0.5, QColor(214, 160, 50));
    rim.setColorAt(1, QColor(255, 220, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    p.drawPath(outer);
    // A 9 px inset leaves a ring of the gold rim around the coloured face.
    const QRectF face = area.adjusted(9, 9, -9, -9);
    QLinearGradient fill(0, face.top(), 0, face.bottom());
    fill.setColorAt(0, hsv(e.hue, 170, 250));
    fill.setColorAt(0.55, hsv(e.hue, 220, 215));
    fill.setColorAt(1, hsv(e.hue, 230, 150));
    p.setBrush(fill);
    p.drawPath(roundedBox(face, face.height() / 2));
    // Glass highlight.
    const QRectF glassRect(face.left() + face.height() * 0.3, face.top() + 6, face.width() - face.height() * 0.6,
                           face.height() * 0.38);
    QLinearGradient glass(0, glassRect.top(), 0, glassRect.bottom());
    glass.setColorAt(0, QColor(255, 255, 255, 120));
    glass.setColorAt(1, QColor(255, 255, 255, 8));
    p.setBrush(glass);
    p.drawPath(roundedBox(glassRect, glassRect.height() / 2));
    // Confetti dots around the button.
    QRandomGenerator random(static_cast<quint32>(e.hue * 7 + 3));
    for (int i = 0; i < 26; ++i) {
        const qreal x = random.bounded(e.size.width());
        const qreal y = random.bounded(e.size.height());
        // Dots on the button, or within 6 px of it, are skipped, so the count drawn depends on the
        // seed.
        if (area.adjusted(-6, -6, 6, 6).contains(QPointF(x, y))) continue;
        // Every third dot is gold. The others step the hue by 0, 30, 60 or 90 degrees, following i
        // % 4.
        p.setBrush(i % 3 == 0 ? QColor(255, 214, 90, 220) : hsv(e.hue + 30 * (i % 4), 160, 250, 200));
        // Each radius is drawn separately from 3 to 6 px, so the dots may be slightly oval.
        p.drawEllipse(QPointF(x, y), 3 + random.bounded(4), 3 + random.bounded(4));
    }
    sparkle(p, QPointF(area.left() + 30, area.top() + 10), 20, QColor(255, 250, 210));
    sparkle(p, QPointF(area.right() - 36, area.bottom() - 12), 14, QColor(255, 250, 210));
}

void tag(QPainter& p, const Entry& e)
{
    // The tag is the free area grown by 30 px sideways and 14 px vertically.
    const QRectF area = freeArea(e).adjusted(-30, -14, 30, 14);
    QPainterPath shape;
    // The point's slope starts half the height in from the left and meets at the vertical centre,
    // 4 px outside the area.
    const qreal notch = area.height() / 2;
    shape.moveTo(area.left() + notch, area.top());
    shape.lineTo(area.right() - 14, area.top());
    // The two right-hand corners are rounded by quadratic curves reaching 14 px along each edge.
    shape.quadTo(area.right(), area.top(), area.right(), area.top() + 14);
    shape.lineTo(area.right(), area.bottom() - 14);
    shape.quadTo(area.right(), area.bottom(), area.right() - 14, area.bottom());
    shape.lineTo(area.left() + notch, area.bottom());
    shape.lineTo(area.left() - 4, area.center().y());
    shape.closeSubpath();
    softShadow(p, shape, QPointF(0, 5), 5, 90);
    QLinearGradient fill(0, area.top(), 0, area.bottom());
    fill.setColorAt(0, hsv(e.hue, 60, 255));
    fill.setColorAt(1, hsv(e.hue, 110, 235));
    p.setPen(QPen(hsv(e.hue, 170, 170), 4));
    p.setBrush(fill);
    p.drawPath(shape);
    // Inner dashed line and the eyelet of the tag.
    QPen dash(hsv(e.hue, 150, 180), 2, Qt::DashLine);
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    QPainterPathStroker inset;
    p.drawPath(shape.translated(0, 0));
    p.setPen(QPen(hsv(e.hue, 170, 150), 3));
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QPointF(area.left() + notch * 0.55, area.center().y()), 9, 9);
    // A string leaving the eyelet.
    QPainterPath string;
    string.moveTo(area.left() + notch * 0.55, area.center().y());
    // The string's curve ends near the card's top-left corner at (6, 10).
    string.cubicTo(area.left() - 10, area.center().y() - 40, 20, 30, 6, 10);
    p.setPen(QPen(hsv(e.hue, 120, 120), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(string);
    // Stripes in the right corner.
    p.save();
    // The clip keeps the stripes inside the tag outline; save and restore drop it again for the
    // callers.
    p.setClipPath(shape);
    p.setPen(QPen(hsv(e.hue, 90, 255, 160), 10));
    for (int i = 0; i < 5; ++i) {
        // Five stripes start 80 px left of the right edge and are spaced 26 px apart. Each slants
        // 60 px rightward over the full height, and the clip trims what overshoots.
        const qreal x = area.right() - 80 + i * 26;
        p.drawLine(QPointF(x, area.top()), QPointF(x + 60, area.bottom()));
    }
    p.restore();
}

void paperGrain(QPainter& p, const QRectF& area, quint32 seed, const QColor& ink)
{
    // Draws 1800 specks of radius 1.2 at seeded positions with alpha 6..19, so the grain is the
    // same on every run. Callers clip first, because specks near the edge spill past `area` by up
    // to 1.2 px.
    QRandomGenerator random(seed);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 1800; ++i) {
        const QPointF point(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height()));
        QColor speck = ink;
        speck.setAlpha(6 + random.bounded(14));
        p.setBrush(speck);
        p.drawEllipse(point, 1.2, 1.2);
    }
}

void paper(QPainter& p, const Entry& e)
{
    // The sheet is the free area grown by 44 px on every side.
    const QRectF area = freeArea(e).adjusted(-44, -44, 44, 44);
    QPainterPath sheet;
    // A slightly uneven edge so the sheet reads as paper.
    QRandomGenerator random(static_cast<quint32>(e.hue));
    const int steps = 24;
    // random.bounded(100) gives 0..99, so each jitter lies between -2 and 1.96 px.
    auto jitter = [&]() { return (random.bounded(100) - 50) / 25.0; };
    sheet.moveTo(area.topLeft());
    // Walks the four edges clockwise in 24 steps each, displacing every point across its edge. The
    // last loop stops at i = 1 because closeSubpath returns to the undisplaced top-left start.
    for (int i = 1; i <= steps; ++i) sheet.lineTo(area.left() + area.width() * i / steps, area.top() + jitter());
    for (int i = 1; i <= steps; ++i) sheet.lineTo(area.right() + jitter(), area.top() + area.height() * i / steps);
    for (int i = steps - 1; i >= 0; --i) sheet.lineTo(area.left() + area.width() * i / steps, area.bottom() + jitter());
    for (int i = steps - 1; i >= 1; --i) sheet.lineTo(area.left() + jitter(), area.top() + area.height() * i / steps);
    sheet.closeSubpath();
    softShadow(p, sheet, QPointF(4, 8), 7, 120);
    // The radius is 0.7 of the sheet width, so the edges darken only near the corners of wide
    // sheets.
    QRadialGradient fill(area.center(), area.width() * 0.7);
    fill.setColorAt(0, hsv(e.hue, 28, 255));
    fill.setColorAt(0.8, hsv(e.hue, 55, 246));
    fill.setColorAt(1, hsv(e.hue, 90, 222));
    p.setPen(QPen(hsv(e.hue, 90, 190), 1.5));
    p.setBrush(fill);
    p.drawPath(sheet);
    p.save();
    // The clip keeps the grain, rules and folded corner inside the ragged outline; restore removes
    // it before the pins, which sit near the top edge.
    p.setClipPath(sheet);
    paperGrain(p, area, static_cast<quint32>(e.hue * 13), hsv(e.hue, 160, 110));
    // Ruled lines, faint, under the text.
    p.setPen(QPen(hsv(e.hue + 170, 40, 200, 70), 1.5));
    // Rules start 70 px below the top and repeat every 44 px while more than 20 px remain above
    // the bottom.
    for (qreal y = area.top() + 70; y < area.bottom() - 20; y += 44)
        p.drawLine(QPointF(area.left() + 26, y), QPointF(area.right() - 26, y));
    // Folded corner.
    QPainterPath corner;
    // A 54 px shaded triangle marks the turned-up corner, and the lighter flap drawn next covers
    // part of it.
    corner.moveTo(area.right() - 54, area.bottom());
    corner.lineTo(area.right(), area.bottom() - 54);
    corner.lineTo(area.right(), area.bottom());
    corner.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(corner);
    QPainterPath flap;
    flap.moveTo(area.right() - 54, area.bottom());
    flap.lineTo(area.right(), area.bottom() - 54);
    flap.lineTo(area.right() - 46, area.bottom() - 46);
    flap.closeSubpath();
    p.setBrush(hsv(e.hue, 70, 235));
    p.drawPath(flap);
    p.restore();
    // Pins in the two upper corners.
    for (const QPointF pin :
         {QPointF(area.left() + 30, area.top() + 26), QPointF(area.right() - 30, area.top() + 26)}) {
        // Each pin draws an offset dark disc first as its shadow, then the head with its highlight
        // up and to the left.
        QRadialGradient head(pin - QPointF(3, 3), 14);
        head.setColorAt(0, QColor(255, 170, 160));
        head.setColorAt(1, QColor(190, 40, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 70));
        p.drawEllipse(pin + QPointF(3, 4), 11, 11);
        p.setBrush(head);
        p.drawEllipse(pin, 11, 11);
    }
}

void board(QPainter& p, const Entry& e)
{
    // The frame is the free area grown by 62 px; the panel below is inset 30 px from it, so the
    // text area sits 32 px inside the cream.
    const QRectF frame = freeArea(e).adjusted(-62, -62, 62, 62);
    const QPainterPath outer = roundedBox(frame, 18);
    softShadow(p, outer, QPointF(4, 8), 7, 130);
    // Wooden frame with grain.
    QLinearGradient wood(frame.topLeft(), frame.bottomRight());
    wood.setColorAt(0, hsv(e.hue, 170, 170));
    wood.setColorAt(0.5, hsv(e.hue, 190, 130));
    wood.setColorAt(1, hsv(e.hue, 200, 100));
    p.setPen(QPen(hsv(e.hue, 200, 70), 3));
    p.setBrush(wood);
    p.drawPath(outer);
    p.save();
    p.setClipPath(outer);
    // 46 seeded grain strokes each cross the full frame width, with control points drifting -6..5
    // px and the end drifting -4..3 px. The clip keeps them inside the rounded frame.
    QRandomGenerator random(static_cast<quint32>(e.hue * 31));
    for (int i = 0; i < 46; ++i) {
        const qreal y = frame.top() + random.bounded(frame.height());
        QPainterPath grain;
        grain.moveTo(frame.left(), y);
        grain.cubicTo(frame.left() + frame.width() * 0.3, y + random.bounded(12) - 6,
                      frame.left() + frame.width() * 0.7, y + random.bounded(12) - 6, frame.right(),
                      y + random.bounded(8) - 4);
        p.setPen(QPen(hsv(e.hue, 210, 80, 60 + random.bounded(50)), 1 + random.bounded(2)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(grain);
    }
    p.restore();
    // Cream panel inside.
    const QRectF panel = frame.adjusted(30, 30, -30, -30);
    QLinearGradient cream(0, panel.top(), 0, panel.bottom());
    cream.setColorAt(0, hsv(e.hue + 10, 25, 255));
    cream.setColorAt(1, hsv(e.hue + 10, 55, 240));
    p.setPen(QPen(hsv(e.hue, 120, 120), 2));
    p.setBrush(cream);
    p.drawPath(roundedBox(panel, 10));
    p.save();
    p.setClipRect(panel);
    paperGrain(p, panel, static_cast<quint32>(e.hue * 17), hsv(e.hue, 150, 120));
    p.restore();
    // Brass nails in the four frame corners.
    for (const QPointF nail : {frame.topLeft() + QPointF(16, 16), frame.topRight() + QPointF(-16, 16),
                               frame.bottomLeft() + QPointF(16, -16), frame.bottomRight() + QPointF(-16, -16)}) {
        QRadialGradient head(nail - QPointF(2, 2), 8);
        head.setColorAt(0, QColor(255, 240, 180));
        head.setColorAt(1, QColor(150, 110, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(head);
        p.drawEllipse(nail, 7, 7);
    }
    // A small heart or sun above the panel edge.
    QPainterPath heart;
    // Centred horizontally, 15 px below the frame top, on the border above the panel.
    const QPointF c(frame.center().x(), frame.top() + 15);
    heart.moveTo(c + QPointF(0, 10));
    heart.cubicTo(c + QPointF(-22, -6), c + QPointF(-10, -22), c + QPointF(0, -8));
    heart.cubicTo(c + QPointF(10, -22), c + QPointF(22, -6), c + QPointF(0, 10));
    // The pen is still Qt::NoPen from the nail loop, so this shape is filled without an outline.
    p.setBrush(QColor(230, 80, 90));
    p.drawPath(heart);
}

void rivet(QPainter& p, QPointF centre)
{
    // Shared by the metal and plate artwork; the gradient's centre is offset up and to the left,
    // giving the head a highlight.
    QRadialGradient head(centre - QPointF(2, 2), 8);
    head.setColorAt(0, QColor(250, 252, 255));
    head.setColorAt(1, QColor(90, 100, 115));
    p.setPen(QPen(QColor(40, 46, 56), 1));
    p.setBrush(head);
    p.drawEllipse(centre, 6.5, 6.5);
}

void metal(QPainter& p, const Entry& e)
{
    const QRectF area = freeArea(e).adjusted(-46, -40, 46, 40);
    // Panel with cut corners.
    const qreal cut = 26;
    QPainterPath shape;
    shape.moveTo(area.left() + cut, area.top());
    shape.lineTo(area.right() - cut, area.top());
    shape.lineTo(area.right(), area.top() + cut);
    shape.lineTo(area.right(), area.bottom() - cut);
    shape.lineTo(area.right() - cut, area.bottom());
    shape.lineTo(area.left() + cut, area.bottom());
    shape.lineTo(area.left(), area.bottom() - cut);
    shape.lineTo(area.left(), area.top() + cut);
    shape.closeSubpath();
    softShadow(p, shape, QPointF(0, 8), 7, 140);
    QLinearGradient steel(0, area.top(), 0, area.bottom());
    steel.setColorAt(0, hsv(e.hue, 70, 120));
    steel.setColorAt(0.5, hsv(e.hue, 90, 70));
    steel.setColorAt(1, hsv(e.hue, 100, 45));
    p.setPen(QPen(hsv(e.hue, 160, 255), 4));
    p.setBrush(steel);
    p.drawPath(shape);
    p.save();
    p.setClipPath(shape);
    // Brushed texture.
    QRandomGenerator random(static_cast<quint32>(e.hue * 5));
    // 220 faint, nearly horizontal lines give a brushed look; each line's right end drifts -1..1
    // px.
    for (int i = 0; i < 220; ++i) {
        const qreal y = area.top() + random.bounded(area.height());
        p.setPen(QPen(QColor(255, 255, 255, 6 + random.bounded(12)), 1));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y + random.bounded(3) - 1));
    }
    // Neon accent bars along the top and bottom.
    QLinearGradient neon(area.left(), 0, area.right(), 0);
    neon.setColorAt(0, hsv(e.hue - 40, 200, 255, 0));
    neon.setColorAt(0.5, hsv(e.hue - 40, 200, 255, 230));
    neon.setColorAt(1, hsv(e.hue - 40, 200, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(neon);
    p.drawRect(QRectF(area.left(), area.top() + 10, area.width(), 4));
    p.drawRect(QRectF(area.left(), area.bottom() - 14, area.width(), 4));
    // Diagonal hazard stripes in the cut corners.
    p.setPen(QPen(hsv(e.hue - 40, 180, 255, 90), 6));
    // Four 45-degree strokes 14 px apart cross the top-left and bottom-right cut corners; the clip
    // trims them to the panel.
    for (int i = 0; i < 4; ++i) {
        p.drawLine(QPointF(area.left() + i * 14, area.top() + 50 + i * 14),
                   QPointF(area.left() + 50 + i * 14, area.top() + i * 14));
        p.drawLine(QPointF(area.right() - 50 - i * 14, area.bottom() - i * 14),
                   QPointF(area.right() - i * 14, area.bottom() - 50 - i * 14));
    }
    // Restoring drops the clip before the outline and rivets, which are drawn at full extent.
    p.restore();
    // Inner bevel line.
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape.translated(0, 0));
    // Rivets sit 20 px in from the sides and 44 px from the top and bottom, clear of the 26 px
    // chamfers.
    for (const QPointF at :
         {QPointF(area.left() + 20, area.top() + 44), QPointF(area.right() - 20, area.top() + 44),
          QPointF(area.left() + 20, area.bottom() - 44), QPointF(area.right() - 20, area.bottom() - 44)}) {
        rivet(p, at);
    }
}

void cloud(QPainter& p, const Entry& e)
{
    // The cloud core is the free area grown by 40 px sideways and 24 px vertically, with fully
    // round ends.
    const QRectF area = freeArea(e).adjusted(-40, -24, 40, 24);
    QPainterPath shape = roundedBox(area, area.height() / 2);
    // Puffs along the top and bottom edges.
    const int puffs = 7;
    for (int i = 0; i < puffs; ++i) {
        // Spreads 7 puff centres evenly from 0.45 heights inside the left end to 0.45 heights
        // inside the right end: i = 0 falls at left + 0.45h and i = 6 at right - 0.45h.
        const qreal x = area.left() + area.height() * 0.45 + (area.width() - area.height() * 0.9) * i / (puffs - 1);
        // Puff radii cycle through 34, 42 and 50 px; lower puffs are shifted 20 px right and are
        // smaller, and each is merged into one outline.
        const qreal r = 34 + (i % 3) * 8;
        QPainterPath puff;
        puff.addEllipse(QPointF(x, area.top() + 8), r, r * 0.8);
        shape = shape.united(puff);
        QPainterPath low;
        low.addEllipse(QPointF(x + 20, area.bottom() - 6), r * 0.8, r * 0.6);
        shape = shape.united(low);
    }
    // The shadow and outline follow the merged shape, so the puffs show no inner seams.
    softShadow(p, shape, QPointF(0, 6), 6, 80);
    QLinearGradient fill(0, area.top() - 40, 0, area.bottom() + 30);
    fill.setColorAt(0, QColor(255, 255, 255));
    fill.setColorAt(1, hsv(e.hue, 60, 250));
    p.setPen(QPen(hsv(e.hue, 120, 225), 4));
    p.setBrush(fill);
    p.drawPath(shape);
    // Little hearts and a balloon on the sides.
    const QPointF balloon(area.left() - 4, area.top() + 8);
    QRadialGradient ball(balloon - QPointF(6, 6), 30);
    ball.setColorAt(0, QColor(255, 200, 210));
    ball.setColorAt(1, QColor(236, 84, 120));
    p.setPen(QPen(QColor(160, 60, 90), 2));
    p.setBrush(ball);
    p.drawEllipse(balloon, 24, 29);
    p.setPen(QPen(QColor(120, 120, 140), 2));
    p.drawLine(balloon + QPointF(0, 29), balloon + QPointF(8, 80));
    // Three stars step 36 px leftward at alternating heights, shrinking from 12 to 10 to 8 px.
    for (int i = 0; i < 3; ++i)
        sparkle(p, QPointF(area.right() - 10 - i * 36, area.top() - 16 + (i % 2) * 22), 12 - i * 2,
                QColor(255, 210, 80));
}

void plate(QPainter& p, const Entry& e)
{
    // The plate is the free area grown by 36 px sideways and 22 px vertically.
    const QRectF area = freeArea(e).adjusted(-36, -22, 36, 22);
    const QPainterPath shape = roundedBox(area, 22);
    softShadow(p, shape, QPointF(0, 6), 6, 110);
    // Hues below 90 pick the gold palette, so special-price (44) is gold; any other hue is silver,
    // as for streamer-name (215).
    const bool gold = e.hue < 90;
    QLinearGradient rim(0, area.top(), 0, area.bottom());
    rim.setColorAt(0, gold ? QColor(255, 240, 190) : QColor(250, 252, 255));
    rim.setColorAt(0.5, gold ? QColor(190, 138, 40) : QColor(130, 140, 156));
    rim.setColorAt(1, gold ? QColor(250, 214, 120) : QColor(220, 226, 236));
    p.setPen(QPen(gold ? QColor(120, 80, 20) : QColor(70, 78, 92), 2));
    p.setBrush(rim);
    p.drawPath(shape);
    const QRectF face = area.adjusted(10, 10, -10, -10);
    QLinearGradient fill(0, face.top(), 0, face.bottom());
    fill.setColorAt(0, gold ? QColor(255, 236, 168) : QColor(246, 248, 252));
    fill.setColorAt(0.5, gold ? QColor(246, 204, 96) : QColor(208, 216, 228));
    fill.setColorAt(1, gold ? QColor(232, 180, 70) : QColor(232, 236, 244));
    p.setBrush(fill);
    p.setPen(QPen(gold ? QColor(170, 120, 40) : QColor(150, 160, 175), 1.5));
    p.drawPath(roundedBox(face, 14));
    p.save();
    // The clip keeps the brushed lines and the sheen inside the rounded face.
    p.setClipPath(roundedBox(face, 14));
    QRandomGenerator random(static_cast<quint32>(e.hue * 11));
    for (int i = 0; i < 160; ++i) {
        const qreal y = face.top() + random.bounded(face.height());
        p.setPen(QPen(QColor(255, 255, 255, 20 + random.bounded(30)), 1));
        p.drawLine(QPointF(face.left(), y), QPointF(face.right(), y));
    }
    // Outside its stops the gradient pads with the end colours, so only a band between 15% and 45%
    // of the width is lit, brightest at 30%.
    QLinearGradient sheen(face.left(), 0, face.right(), 0);
    sheen.setColorAt(0.15, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.3, QColor(255, 255, 255, 110));
    sheen.setColorAt(0.45, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawRect(face);
    p.restore();
    for (const QPointF screw :
         {QPointF(face.left() + 16, face.center().y()), QPointF(face.right() - 16, face.center().y())}) {
        rivet(p, screw);
        p.setPen(QPen(QColor(60, 66, 76), 2));
        p.drawLine(screw + QPointF(-4, -4), screw + QPointF(4, 4));
    }
}

QImage background(const Entry& e)
{
    // The canvas starts fully transparent, so only the artwork is opaque and the area around it
    // stays clear.
    QImage image(e.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    switch (e.art) {
        case Art::Ribbon:
            ribbon(p, e);
            break;
        case Art::Pill:
            pill(p, e);
            break;
        case Art::Tag:
            tag(p, e);
            break;
        case Art::Paper:
            paper(p, e);
            break;
        case Art::Board:
            board(p, e);
            break;
        case Art::Metal:
            metal(p, e);
            break;
        case Art::Cloud:
            cloud(p, e);
            break;
        case Art::Plate:
            plate(p, e);
            break;
    }
    // The painter is ended before the conversion, so the converted copy holds every stroke.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Renders the card with the sample text over the picture, then fits it into a 240 x 144 thumbnail
// on a dark gradient.
QImage thumbnail(const Entry& e, const QImage& picture)
{
    Assets::Document card;
    card.text = QString::fromUtf8(e.text);
    card.foreground = QColor::fromString(QString::fromLatin1(e.foreground));
    card.fontSize = e.fontSize;
    card.textBox = e.textBox;
    card.width = e.size.width();
    card.height = e.size.height();
    // The same padding, stroke and radius are used here as in imageTemplateDocument, so the
    // thumbnail matches an applied template.
    card.padding = 8;
    card.strokeWidth = 0;
    card.radius = 0;
    card.sourceImage = picture;
    QString error;
    const QImage rendered = Assets::render(card, error);
    QImage out(240, 144, QImage::Format_ARGB32_Premultiplied);
    // A dark stage so that light and dark cards both stand out in the library grid.
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QLinearGradient stage(0, 0, 0, 144);
    stage.setColorAt(0, QColor(38, 58, 78));
    stage.setColorAt(1, QColor(20, 34, 48));
    p.fillRect(out.rect(), stage);
    // If rendering fails, the bare background is shown instead, so a thumbnail is still written.
    const QImage shown = rendered.isNull() ? picture : rendered;
    // Fits within 224 x 128, leaving an 8 px margin. A 1024 x 256 card becomes 224 x 56, placed at
    // x 8 and y 44.
    const QSize fitted = shown.size().scaled(224, 128, Qt::KeepAspectRatio);
    p.drawImage(QRectF((240 - fitted.width()) / 2.0, (144 - fitted.height()) / 2.0, fitted.width(), fitted.height()),
                shown);
    p.end();
    // A failed render is reported on stderr but does not change the exit code.
    if (rendered.isNull()) QTextStream(stderr) << e.id << ": " << error << '\n';
    return out.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv)
{
    // The GUI application object exists before any painting, since QPainter text drawing needs the
    // font system it sets up.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: draw_templates <resources/image-templates folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parent folders; failing to create either subfolder exits with
    // code 1.
    if (!QDir().mkpath(folder + "/backgrounds") || !QDir().mkpath(folder + "/thumbnails")) return 1;

    QJsonArray catalog;
    for (const Entry& e : entries) {
        const QImage picture = background(e);
        // Any failed save exits at once with code 1, leaving the files already written and no new
        // catalog.
        if (!picture.save(folder + "/backgrounds/" + e.id + ".png", "PNG")) return 1;
        if (!thumbnail(e, picture).save(folder + "/thumbnails/" + e.id + ".png", "PNG")) return 1;
        QJsonObject entry;
        entry.insert("id", e.id);
        entry.insert("name", QString::fromUtf8(e.name));
        entry.insert("category", QString::fromUtf8(e.category));
        entry.insert("text", QString::fromUtf8(e.text));
        entry.insert("foreground", e.foreground);
        entry.insert("fontSize", e.fontSize);
        entry.insert("size", QJsonArray{e.size.width(), e.size.height()});
        entry.insert("textBox", QJsonArray{e.textBox.x(), e.textBox.y(), e.textBox.width(), e.textBox.height()});
        entry.insert("source", QString::fromLatin1(artName(e.art)));
        entry.insert("hue", e.hue);
        // Stores the enumerator's position, 0 for Ribbon through 7 for Plate.
        entry.insert("slice", static_cast<int>(e.art));
        catalog.append(entry);
    }
    QFile file(folder + "/catalog.json");
    if (!file.open(QIODevice::WriteOnly)) return 1;
    // The catalog is written last, only after every background and thumbnail has been saved.
    file.write(QJsonDocument(catalog).toJson(QJsonDocument::Indented));
    return 0;
}
