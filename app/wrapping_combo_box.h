#pragma once

#include <QComboBox>

// A combo box of the narrow inspector whose current choice breaks onto a second line at a
// space when it is wider than the box, instead of being cut off; the box grows by that
// line. The popup lists the choices as usual. GUI thread.
class WrappingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WrappingComboBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The current text as drawn at the present width: a line feed where it breaks.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int extraLines() const { return int(shownText().count(QLatin1Char('\n'))); }
};
