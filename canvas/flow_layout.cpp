/*
 * Places the shown items in rows from left to right and opens a new row where the next item would
 * overflow the width. setGeometry and heightForWidth both go through arrange, which builds rows
 * the same way and sets geometries only when asked, so the height reported for a width matches the
 * placement made at that width. The layout owns its items and deletes any that are left when it is
 * destroyed.
 */
#include "canvas/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent)
{
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.append(item);
}

int FlowLayout::count() const
{
    return int(items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // Only measures: a zero-height rect at the origin, so the result is the total row height plus
    // the top and bottom margins.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest single item; the height is that of the widest arrangement
    // the parent asks for through heightForWidth.
    QSize size;
    for (const QLayoutItem* item : items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        // The gap goes only between shown items: three items 50 wide with spacing 4 give 158.
        width += hint.width() + (shown++ ? spacing() : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    struct Placed {
        QLayoutItem* item;
        int width;
        int height;
    };
    QList<Placed> line;
    int y = area.top();
    const auto finishLine = [&] {
        if (line.isEmpty()) return;
        // Starts at -gap so that n items add n-1 gaps.
        int used = -gap, growing = 0, height = 0;
        for (const Placed& p : line) {
            used += p.width + gap;
            if (p.item->expandingDirections() & Qt::Horizontal) ++growing;
            height = std::max(height, p.height);
        }
        if (apply) {
            int spare = std::max(0, area.width() - used);
            int x = area.left();
            for (const Placed& p : line) {
                int width = p.width;
                if (growing && (p.item->expandingDirections() & Qt::Horizontal)) {
                    // The spare room is split among the remaining growers: 10 px over two growers
                    // gives 5, then 5/1. An item held back by its maximum width takes less, and
                    // the rest stays for the items after it.
                    const int share = spare / growing--;
                    const int grown = std::min(width + share, p.item->maximumSize().width());
                    spare -= grown - width;
                    width = grown;
                }
                // Centred in the row: an item 20 high in a row 30 high sits 5 px down.
                p.item->setGeometry(QRect(x, y + (height - p.height) / 2, width, p.height));
                x += width + gap;
            }
        }
        y += height + gap;
        line.clear();
    };
    int lineWidth = 0;
    for (QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        const QSize minimum = item->minimumSize();
        const QSize hint = item->sizeHint().expandedTo(minimum).boundedTo(item->maximumSize());
        // Capped at the area width but never below the minimum, so an item wider than the area
        // overflows rather than shrinking.
        const int width = std::min(hint.width(), std::max(area.width(), minimum.width()));
        // The first item of a row always stays, so an item too wide gets a row to itself.
        if (!line.isEmpty() && lineWidth + gap + width > area.width()) {
            finishLine();
            lineWidth = 0;
        }
        // An item whose height depends on width is measured at the width it actually gets.
        const int height =
            item->hasHeightForWidth() ? std::max(item->heightForWidth(width), hint.height()) : hint.height();
        lineWidth += (line.isEmpty() ? 0 : gap) + width;
        line.append({item, width, height});
    }
    finishLine();
    const bool any = y > area.top();
    // Drops the gap after the last row; with no shown items the result is just the top and bottom
    // margins.
    return (any ? y - gap : y) - rect.top() + contentsMargins().bottom();
}
