/*
 * Draws a word-wrapped plain-text label whose lines come from itemLines rather than from QLabel's
 * own wrapping. Painting and every size query compute those lines from the same text, font and
 * inner width, so the height reported for a width matches what is painted. chrome is what the
 * frame and margin take around the text box; it is subtracted from widths and added back to sizes.
 */
#include "app/item_label.h"

#include "canvas/item_lines.h"

#include <QPainter>
#include <QStyle>

ItemLabel::ItemLabel(QWidget* parent) : ItemLabel(QString(), parent) {}

ItemLabel::ItemLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QSize ItemLabel::chrome() const
{
    const QMargins frame = contentsMargins();
    return {frame.left() + frame.right() + 2 * margin(), frame.top() + frame.bottom() + 2 * margin()};
}

QStringList ItemLabel::shownLines() const
{
    ensurePolished();
    return itemLines(text(), font(), width() - chrome().width());
}

int ItemLabel::heightForWidth(int width) const
{
    ensurePolished();
    const qsizetype lines = itemLines(text(), font(), width - chrome().width()).size();
    // Example: 3 lines at a spacing of 17 px with 10 px of chrome give 61.
    return int(lines) * fontMetrics().lineSpacing() + chrome().height();
}

QSize ItemLabel::sizeHint() const
{
    ensurePolished();
    int widest = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    // The preferred width is the widest line between the text's own newlines plus chrome, with the
    // height at that width.
    const int width = widest + chrome().width();
    return {width, heightForWidth(width)};
}

QSize ItemLabel::minimumSizeHint() const
{
    ensurePolished();
    const int width = itemLinesMinimumWidth(text(), font()) + chrome().width();
    // The height is the one laid out at the greatest width a widget may have.
    return {width, heightForWidth(QWIDGETSIZE_MAX)};
}

void ItemLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QMargins frame = contentsMargins();
    const QRect box = rect().marginsRemoved(frame).adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = itemLines(text(), font(), box.width());
    const int spacing = fontMetrics().lineSpacing();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    // Centring moves the first line down by half the spare height: a 100 px box with 3 lines of 20
    // px starts 20 px lower. Each line is drawn in its own row one line spacing high, centred
    // vertically in it, with visualAlignment mirroring left and right in right-to-left layouts.
    int top = box.top();
    if (align & Qt::AlignVCenter)
        top += (box.height() - int(lines.size()) * spacing) / 2;
    else if (align & Qt::AlignBottom)
        top += box.height() - int(lines.size()) * spacing;
    for (const QString& line : lines) {
        style()->drawItemText(&painter, QRect(box.left(), top, box.width(), spacing),
                              int(align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, palette(), isEnabled(), line,
                              foregroundRole());
        top += spacing;
    }
}
