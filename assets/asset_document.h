#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace Assets {

// The editable description of one text or picture card.
struct Document {
    Document();

    QString text;  // lines separated by a line feed
    QString font = QStringLiteral("Microsoft YaHei");
    int fontSize = 64;
    bool bold = true;
    int alignment = 4;  // Qt alignment flags: 1 left, 2 right, 4 centred
    int lineSpacing = 8;
    int padding = 24;
    int strokeWidth = 2;
    int radius = 12;
    QColor foreground = Qt::white;
    QColor background = Qt::transparent;
    QColor stroke = Qt::black;
    QColor shadow = QColor(0, 0, 0, 160);
    int shadowX = 0;
    int shadowY = 0;
    int width = -1;  // both -1: automatic size
    int height = -1;
    QString source;      // file name in the asset folder, or a template background resource
    QString sourceName;  // the picture's display name
    QImage sourceImage;  // decoded source picture; never written to JSON
    QRect crop;          // in source pixels; invalid = whole picture
    QRect textBox;       // per-mille of the card; invalid = none
};

}  // namespace Assets
