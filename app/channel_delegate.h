#pragma once

#include <QStyledItemDelegate>

// Paints one row of the channel list: number badge, title, status dot and word,
// all from the item's data roles. No state.
class ChannelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
