/*
 * Converts a card document to and from its JSON file form. Writing stores every field, with
 * colours as #AARRGGBB text, no crop as four zeros and no text box as an empty array, and writes
 * version 2 only when a text box is present. Reading first resets the document and pulls each
 * field through lenient helpers that turn wrong types into 0 or an invalid colour. One range check
 * then covers everything, so a bad value fails a rule instead of causing an overflow or a crash.
 */
#include "assets/asset_document.h"

#include "language/ui_text.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace Assets {

namespace {

// A JSON number that is an exact integer in int range; anything else (missing,
// another type, a fraction, a huge value) reads 0, which the checks then refuse
// wherever 0 is out of range.
int wholeNumber(const QJsonValue& value)
{
    // Qt holds every JSON number as a double, so isDouble also covers whole numbers.
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    // Example: 12.0 gives 12, while 12.5, NaN and infinity all give 0.
    if (!std::isfinite(number) || std::floor(number) != number) return 0;
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(number);
}

// A missing value, a non-string value or text Qt cannot parse all give an invalid QColor, which
// readDocument then refuses.
QColor colourOf(const QJsonValue& value)
{
    if (!value.isString()) return {};
    return QColor::fromString(value.toString());
}

// An invalid colour has no name; writing the digits Qt gives it would make a card that
// never had a colour read back with one, so it is written as empty text, which the
// reader refuses.
QString colourName(const QColor& colour)
{
    // HexArgb keeps the alpha, so a half-transparent shadow reads back with the same alpha.
    return colour.isValid() ? colour.name(QColor::HexArgb) : QString();
}

// Stored as [x, y, width, height], the order readDocument reads them back in.
QJsonArray rectArray(const QRect& rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// QRect keeps its right edge as left + width - 1 in an int; hostile corners would
// overflow while the rectangle is made, so the sums are checked in 64 bits first.
bool rectFits(qint64 x, qint64 y, qint64 width, qint64 height)
{
    constexpr qint64 low = std::numeric_limits<int>::min();
    constexpr qint64 high = std::numeric_limits<int>::max();
    // Example: x = 2147483600 with width = 100 puts the right edge at 2147483699, above the int
    // maximum, so the crop is refused instead of built.
    const qint64 right = x + width - 1;
    const qint64 bottom = y + height - 1;
    return right >= low && right <= high && bottom >= low && bottom <= high;
}

bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

}  // namespace

QJsonObject documentJson(const Document& document)
{
    QJsonObject object;
    // Only documents with a text box need the newer version number.
    object.insert(QStringLiteral("version"), document.textBox.isValid() ? 2 : 1);
    object.insert(QStringLiteral("text"), document.text);
    object.insert(QStringLiteral("font"), document.font);
    object.insert(QStringLiteral("fontSize"), document.fontSize);
    object.insert(QStringLiteral("bold"), document.bold);
    object.insert(QStringLiteral("alignment"), document.alignment);
    object.insert(QStringLiteral("lineSpacing"), document.lineSpacing);
    object.insert(QStringLiteral("padding"), document.padding);
    object.insert(QStringLiteral("strokeWidth"), document.strokeWidth);
    object.insert(QStringLiteral("radius"), document.radius);
    object.insert(QStringLiteral("foreground"), colourName(document.foreground));
    object.insert(QStringLiteral("background"), colourName(document.background));
    object.insert(QStringLiteral("stroke"), colourName(document.stroke));
    object.insert(QStringLiteral("shadow"), colourName(document.shadow));
    object.insert(QStringLiteral("shadowX"), document.shadowX);
    object.insert(QStringLiteral("shadowY"), document.shadowY);
    object.insert(QStringLiteral("width"), document.width);
    object.insert(QStringLiteral("height"), document.height);
    object.insert(QStringLiteral("source"), document.source);
    object.insert(QStringLiteral("sourceName"), document.sourceName);
    // "None" is written as four zeros so that a reader always finds four numbers.
    object.insert(QStringLiteral("crop"), document.crop.isValid() ? rectArray(document.crop) : QJsonArray{0, 0, 0, 0});
    // An empty array means no text box, and readDocument treats it like a missing key.
    object.insert(QStringLiteral("textBox"), document.textBox.isValid() ? rectArray(document.textBox) : QJsonArray());
    return object;
}

bool readDocument(const QJsonObject& object, Document& document, QString& error)
{
    // The reset means a key absent from the object cannot leave behind a value the caller's
    // document already held.
    document = Document();

    // Missing or non-string texts read as empty. An empty font is refused below; empty text,
    // source and name are allowed.
    document.text = object.value(QStringLiteral("text")).toString();
    document.font = object.value(QStringLiteral("font")).toString();
    document.source = object.value(QStringLiteral("source")).toString();
    document.sourceName = object.value(QStringLiteral("sourceName")).toString();
    document.fontSize = wholeNumber(object.value(QStringLiteral("fontSize")));
    document.alignment = wholeNumber(object.value(QStringLiteral("alignment")));
    document.lineSpacing = wholeNumber(object.value(QStringLiteral("lineSpacing")));
    document.padding = wholeNumber(object.value(QStringLiteral("padding")));
    document.strokeWidth = wholeNumber(object.value(QStringLiteral("strokeWidth")));
    document.radius = wholeNumber(object.value(QStringLiteral("radius")));
    document.shadowX = wholeNumber(object.value(QStringLiteral("shadowX")));
    document.shadowY = wholeNumber(object.value(QStringLiteral("shadowY")));
    // Missing width and height read 0, which is neither automatic (-1) nor fixed (1 to 4096), so
    // the document is refused.
    document.width = wholeNumber(object.value(QStringLiteral("width")));
    document.height = wholeNumber(object.value(QStringLiteral("height")));
    // A missing or non-boolean bold reads false.
    document.bold = object.value(QStringLiteral("bold")).toBool(false);
    document.foreground = colourOf(object.value(QStringLiteral("foreground")));
    document.background = colourOf(object.value(QStringLiteral("background")));
    document.stroke = colourOf(object.value(QStringLiteral("stroke")));
    document.shadow = colourOf(object.value(QStringLiteral("shadow")));

    // A missing or short crop array yields undefined entries that read 0; the check below also
    // requires exactly four entries.
    const QJsonArray crop = object.value(QStringLiteral("crop")).toArray();
    const int cropX = wholeNumber(crop.at(0));
    const int cropY = wholeNumber(crop.at(1));
    const int cropWidth = wholeNumber(crop.at(2));
    const int cropHeight = wholeNumber(crop.at(3));
    const bool cropFits = rectFits(cropX, cropY, cropWidth, cropHeight);
    // When the corners would overflow, document.crop stays invalid and cropFits fails the final
    // check.
    if (cropFits) document.crop = QRect(cropX, cropY, cropWidth, cropHeight);

    bool hasTextBox = false;
    const QJsonValue box = object.value(QStringLiteral("textBox"));
    // A missing key or an empty array both mean no text box; any other value must be an array of
    // four numbers from 0 to 1000.
    if (!box.isUndefined() && !(box.isArray() && box.toArray().isEmpty())) {
        const QJsonArray values = box.toArray();
        bool usable = box.isArray() && values.size() == 4;
        for (int i = 0; usable && i < 4; ++i) {
            const QJsonValue value = values.at(i);
            usable = value.isDouble() && value.toDouble() >= 0.0 && value.toDouble() <= 1000.0;
        }
        // This is the only early failure with its own message; every other problem reaches the
        // single check below.
        if (!usable) {
            error = uiText("模板文字区域无效");
            return false;
        }
        document.textBox = QRect(wholeNumber(values.at(0)), wholeNumber(values.at(1)), wholeNumber(values.at(2)),
                                 wholeNumber(values.at(3)));
        hasTextBox = true;
    }

    const int version = wholeNumber(object.value(QStringLiteral("version")));
    const bool automatic = document.width == -1 && document.height == -1;
    // Example: width -1 with height 200 is neither automatic nor fixed, so it is refused.
    const bool fixed = inRange(document.width, 1, 4096) && inRange(document.height, 1, 4096);
    const QRect& textBox = document.textBox;
    // The checks read the values already stored in the document, which is why a caller must
    // discard it on false. A text box also needs a fixed size and must stay inside the
    // 1000-per-mille square: x 600 with width 500 reaches 1100 and is refused.
    const bool valid =
        (version == 1 || version == 2) && document.text.size() <= 10000 && !document.font.isEmpty() &&
        inRange(document.fontSize, 8, 512) &&
        (document.alignment == 1 || document.alignment == 2 || document.alignment == 4) &&
        inRange(document.lineSpacing, 0, 128) && inRange(document.padding, 0, 512) &&
        inRange(document.strokeWidth, 0, 32) && inRange(document.radius, 0, 512) &&
        inRange(document.shadowX, -128, 128) && inRange(document.shadowY, -128, 128) && document.foreground.isValid() &&
        document.background.isValid() && document.stroke.isValid() && document.shadow.isValid() &&
        (automatic || fixed) && crop.size() == 4 && cropFits && cropX >= 0 && cropY >= 0 && cropWidth >= 0 &&
        cropHeight >= 0 &&
        (!hasTextBox || (textBox.width() >= 1 && textBox.height() >= 1 && textBox.x() >= 0 && textBox.y() >= 0 &&
                         textBox.x() + textBox.width() <= 1000 && textBox.y() + textBox.height() <= 1000 && fixed));
    if (!valid) {
        error = uiText("素材文档格式或尺寸无效");
        return false;
    }
    return true;
}

}  // namespace Assets
