#pragma once

#include <QLayout>
#include <QList>

// Lays its widgets out left to right and starts a new line where the next one would
// not fit, so that a row of controls stays readable in a narrow window instead of being
// squeezed. Each widget gets its size hint (never less than its minimum size, never more
// than the line); the room left on a line goes in equal shares to the widgets that may
// grow horizontally. Widgets on a line are centred vertically. The height follows the
// width (height for width). GUI thread.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 4);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the shown items in `rect` (only measures when `apply` is false); returns the
    // height used, margins included.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items;
};
