#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

// How many pixels of `area` in the picture are within `tolerance` of the colour (the sum of
// the red, green and blue differences): a way to see whether something of that colour,
// such as an arrow icon or a coloured text, was drawn there at all.
inline int pixels_near(const QImage& image, const QColor& colour, int tolerance, QRect area = QRect())
{
    area = area.isNull() ? image.rect() : area.intersected(image.rect());
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            found += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                         std::abs(c.blue() - colour.blue()) <
                     tolerance;
        }
    return found;
}
