/*
 * Paints one 1280×720 frame per call on a 640×360 drawing space scaled by two on each axis, so
 * each step of the frame number moves the bar five units across.
 */
#include "sources/test_pattern.h"

#include "language/ui_text.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <array>

namespace {

const std::array<QColor, 4>& channel_colours()
{
    static const std::array<QColor, 4> colours = {QColor(QStringLiteral("#12213a")), QColor(QStringLiteral("#183c28")),
                                                  QColor(QStringLiteral("#4b2033")), QColor(QStringLiteral("#422f10"))};
    return colours;
}

QFont pattern_font(int points)
{
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

}  // namespace

QImage test_pattern_image(int channel, int64_t frameNumber)
{
    constexpr int kWidth = 1280, kHeight = 720;
    constexpr qreal kSpaceWidth = 640, kSpaceHeight = 360;
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    if (image.isNull()) return image;
    // Only the low two bits of the channel pick the colour, so channel 5 shows the same background
    // as channel 1.
    image.fill(channel_colours()[size_t(channel) & 3]);

    QPainter painter(&image);
    painter.scale(kWidth / kSpaceWidth, kHeight / kSpaceHeight);
    // The bar's left edge is frameNumber × 5 modulo 640: frame 130 gives 650 % 640 = 10. Near 636
    // its 12-unit width runs past the image and is clipped.
    painter.fillRect(QRectF(qreal(frameNumber * 5 % 640), 0, 12, 360), QColor(QStringLiteral("#4ba3ff")));
    painter.fillRect(QRectF(0, 0, 640, 30), Qt::red);
    painter.fillRect(QRectF(0, 330, 640, 30), Qt::blue);
    painter.setPen(Qt::white);
    painter.setFont(pattern_font(22));
    // The text shows channel + 1, so channel 0 reads as 1.
    painter.drawText(QRectF(35, 30, 570, 300), Qt::AlignCenter,
                     uiText("Corvane · 输入通道 %1\n画布视频源测试\n%2").arg(channel + 1).arg(frameNumber));
    painter.setFont(pattern_font(14));
    painter.drawText(QRectF(0, 0, 640, 30), Qt::AlignCenter, uiText("上 / TOP"));
    painter.drawText(QRectF(0, 330, 640, 30), Qt::AlignCenter, uiText("下 / BOTTOM"));
    return image;
}
