#pragma once

#include <QLabel>

// A word-wrapped plain-text label for the status texts of the system tab, which are
// lists of items ("Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0 GiB ↑420.0 MiB"): its
// lines break as itemLines (canvas/item_lines.h) breaks them, only between items, never
// between a number and its unit. text() and setText() are QLabel's own, so the text
// stays as it was set; only the drawing and the height for a width follow the lines.
// GUI thread.
class ItemLabel : public QLabel {
public:
    explicit ItemLabel(QWidget* parent = nullptr);
    explicit ItemLabel(const QString& text, QWidget* parent = nullptr);

    // The lines drawn at the label's present width.
    QStringList shownLines() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the frame and the margin take of the label's width and height.
    QSize chrome() const;
};
