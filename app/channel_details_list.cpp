#include "app/channel_details_list.h"

#include "canvas/item_lines.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

namespace {

constexpr int kPadding = 4;  // inside a cell on every side, as the theme pads the list's items
constexpr int kRule = 1;     // the line the theme draws under each row

// Draws column 0 of a row as the row's texts, column by column, one under another; the
// other columns are hidden. Column 0 keeps its own colour, which tells the channel's state.
class StackedDetailsDelegate : public QStyledItemDelegate {
public:
    explicit StackedDetailsDelegate(QTreeWidget* list) : QStyledItemDelegate(list), list(list) {}

    // A row's texts that are not empty, column by column, broken into the lines of `width`.
    struct Part {
        QModelIndex cell;
        QStringList lines;
    };
    static std::vector<Part> parts(const QModelIndex& index, const QFont& font, int width)
    {
        std::vector<Part> found;
        for (int column = 0; column < index.model()->columnCount(); ++column) {
            const QModelIndex cell = index.siblingAtColumn(column);
            const QString text = cell.data().toString();
            if (!text.isEmpty()) found.push_back({cell, itemLines(text, font, width)});
        }
        return found;
    }

    // Half a line between the texts of a row, so that each reads as a part of its own.
    static int gap(const QFontMetrics& metrics) { return metrics.lineSpacing() / 2; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.text.clear();
        const QStyle* style = o.widget ? o.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
        const QRect area = o.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding - kRule);
        const QFontMetrics metrics(o.font);
        const QPalette::ColorGroup group = o.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(o.font);
        int y = area.top();
        for (const Part& part : parts(index, o.font, area.width())) {
            const QVariant colour = part.cell.data(Qt::ForegroundRole);
            painter->setPen(colour.isValid() ? colour.value<QBrush>().color() : o.palette.color(group, QPalette::Text));
            for (const QString& line : part.lines) {
                painter->drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                                  Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.lineSpacing();
            }
            y += gap(metrics);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = std::max(1, list->viewport()->width() - 2 * kPadding);
        const QFontMetrics metrics(option.font);
        const std::vector<Part> found = parts(index, option.font, width);
        int count = 0;
        for (const Part& part : found) count += int(part.lines.size());
        const int gaps = std::max(0, int(found.size()) - 1) * gap(metrics);
        return {width, 2 * kPadding + kRule + std::max(1, count) * metrics.lineSpacing() + gaps};
    }

private:
    QTreeWidget* list;
};

}  // namespace

ChannelDetailsList::ChannelDetailsList(QWidget* parent) : QTreeWidget(parent)
{
    setItemDelegate(new StackedDetailsDelegate(this));
    // Rows differ in height with their texts; none of them scrolls.
    setUniformRowHeights(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setHeaderHidden(true);
    // Flat rows: no branch indents column 0, which spans the list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    header()->setStretchLastSection(false);
    connect(model(), &QAbstractItemModel::dataChanged, this, &ChannelDetailsList::fitRows);
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ChannelDetailsList::fitRows);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ChannelDetailsList::fitRows);
    connect(model(), &QAbstractItemModel::columnsInserted, this, &ChannelDetailsList::fitRows);
}

void ChannelDetailsList::fitRows()
{
    if (fitting) return;
    fitting = true;
    // Column 0 spans the list and draws the others.
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < columnCount(); ++column) header()->setSectionHidden(column, true);
    // The rows' heights are asked of the delegate again, for the texts and width of now.
    doItemsLayout();
    int height = 2 * frameWidth();
    for (int row = 0; row < topLevelItemCount(); ++row) height += rowHeight(indexFromItem(topLevelItem(row)));
    setFixedHeight(height);
    fitting = false;
}

void ChannelDetailsList::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitRows();
}

bool ChannelDetailsList::viewportEvent(QEvent* event)
{
    const bool handled = QTreeWidget::viewportEvent(event);
    // The width decides the lines of each row; a change of height alone is the list's own.
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) fitRows();
    }
    return handled;
}
