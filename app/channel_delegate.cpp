/*
 * Paints each channel-list row at a fixed height. Hover and selection add a faint rounded fill,
 * and selection also adds a left accent bar. Each row then shows a numbered badge, the title from
 * UserRole+1, a status dot coloured by the integer in UserRole, the elided word from UserRole+2,
 * and a dotted frame when the row has focus. All drawing sits between one save and one restore, so
 * fonts, pens and brushes set here do not carry over to the next row.
 */
#include "app/channel_delegate.h"

#include <QPainter>

QSize ChannelDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Width 0 leaves the width to the view; only the height is fixed, and the rectangles below
    // assume it, since the word line ends 54 pixels below the top.
    return QSize(0, 64);
}

void ChannelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (selected || (option.state & QStyle::State_MouseOver)) {
        QColor fill = selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid);
        // The alpha keeps the tint faint enough for the text over it to stay readable, with
        // selection a little stronger than hover.
        fill.setAlpha(selected ? 24 : 18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(r.adjusted(2, 2, -2, -2), 4, 4);
    }
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.highlight());
        painter->drawRoundedRect(QRectF(r.left() + 2, r.top() + 23, 3, 22), 1.5, 1.5);
    }

    const QRect badge(QPoint(r.left() + 11, r.top() + 14), QPoint(r.left() + 36, r.top() + 41));
    painter->setPen(palette.color(QPalette::Mid));
    painter->setBrush(palette.base());
    painter->drawRoundedRect(badge, 4, 4);
    QFont font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::PlaceholderText));
    // The number is one-based and padded to two digits, so row 0 shows "01" and row 11 shows "12".
    painter->drawText(badge, Qt::AlignCenter, QStringLiteral("%1").arg(index.row() + 1, 2, 10, QLatin1Char('0')));

    // r.right() - r.left() is one less than the width, so a 300-pixel row gives 299 - 55 = 244,
    // and the title runs from left+46 to left+289; the clamp keeps a very narrow row at zero
    // instead of a negative width.
    const int titleWidth = std::max(0, r.right() - r.left() - 55);
    const QRect title(QPoint(r.left() + 46, r.top() + 12), QPoint(r.left() + 45 + titleWidth, r.top() + 32));
    QFont titleFont = option.font;
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    painter->setFont(titleFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(
        title, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(titleFont).elidedText(index.data(Qt::UserRole + 1).toString(), Qt::ElideRight, titleWidth));

    const int state = index.data(Qt::UserRole).toInt();
    QColor dot = palette.color(QPalette::PlaceholderText);
    // State 2 draws green, state 3 amber, and any other value, including a missing role read as 0,
    // keeps the placeholder colour.
    if (state == 2)
        dot = QColor(QStringLiteral("#0f7b47"));
    else if (state == 3)
        dot = QColor(QStringLiteral("#a66b00"));
    painter->setPen(Qt::NoPen);
    painter->setBrush(dot);
    painter->drawEllipse(QPointF(r.left() + 49, r.top() + 45), 2.5, 2.5);

    QFont wordFont = option.font;
    wordFont.setPixelSize(11);
    wordFont.setWeight(QFont::Normal);
    painter->setFont(wordFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    // The word starts 12 pixels right of the title but ends with it. With the 244 example,
    // title.right() - title.left() is 243, minus 11 gives 232, which is exactly the span from
    // left+58 to left+289.
    const int wordWidth = std::max(0, title.right() - title.left() - 11);
    const QRect word(QPoint(r.left() + 58, r.top() + 35), QPoint(title.right(), r.top() + 54));
    painter->drawText(
        word, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(wordFont).elidedText(index.data(Qt::UserRole + 2).toString(), Qt::ElideRight, wordWidth));

    if (option.state & QStyle::State_HasFocus) {
        QPen pen(palette.highlight(), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r.adjusted(4, 4, -4, -4), 4, 4);
    }
    painter->restore();
}
