#include "app/wrapping_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

WrappingComboBox::WrappingComboBox(QWidget* parent) : QComboBox(parent)
{
    // A new choice may need another line count than the old one.
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateGeometry(); });
}

QString WrappingComboBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QString text = option.currentText;
    const int room = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    const QFontMetrics metrics(font());
    if (room <= 0 || metrics.horizontalAdvance(text) <= room) return text;
    // Break at the last space that leaves a first line that fits; a text without one stays whole.
    for (qsizetype at = text.lastIndexOf(QLatin1Char(' ')); at > 0; at = text.lastIndexOf(QLatin1Char(' '), at - 1)) {
        if (metrics.horizontalAdvance(text.left(at)) <= room)
            return text.left(at) + QLatin1Char('\n') + text.mid(at + 1);
    }
    return text;
}

QSize WrappingComboBox::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    size.rheight() += extraLines() * fontMetrics().lineSpacing();
    return size;
}

QSize WrappingComboBox::minimumSizeHint() const
{
    QSize size = QComboBox::minimumSizeHint();
    size.rheight() += extraLines() * fontMetrics().lineSpacing();
    return size;
}

void WrappingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void WrappingComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    // The width decides the line count, and the line count the height.
    if (sizeHint().height() != height()) updateGeometry();
}
