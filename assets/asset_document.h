#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>

namespace Assets {

// The editable description of one text or picture card. A plain value: every
// holder owns its own copy (the picture inside is shared implicitly by QImage).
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

// The JSON form of a document: the file format of the asset folder. All four run
// on the calling thread and keep no state.
QJsonObject documentJson(const Document& document);
// Fills `document` from `object` and validates it. On false `error` holds a
// translated message and `document` holds a partial read the caller must discard.
bool readDocument(const QJsonObject& object, Document& document, QString& error);

// Resets the style fields and applies one of the six text presets; any other
// number leaves only the reset.
void applyPreset(Document& document, int preset);
// The six preset names in the current language, in preset order.
QStringList presetNames();

}  // namespace Assets
