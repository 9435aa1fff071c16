/*
 * Reads the image-template catalog from compiled-in resources and turns a chosen template into a
 * card document. readCatalog opens the catalog resource and hands its bytes to
 * imageTemplatesFromJson, which derives each entry's background and thumbnail paths from its id.
 * imageTemplates keeps that list in a function-local static that is built once on first use.
 * applyImageTemplate finds a template by id and loads its background picture first. It then builds
 * the card through imageTemplateDocument, whose fields pass through documentJson and readDocument
 * before the picture is attached.
 */
#include "assets/image_templates.h"

#include "language/ui_text.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

// The resource collection is linked from a static library, so its initializer has to
// be named once to be kept; Q_INIT_RESOURCE cannot be used inside a namespace.
static void loadTemplateResources()
{
    Q_INIT_RESOURCE(image_templates);
}

namespace Assets {

namespace {

// Accepts only a JSON number with no fractional part and a magnitude of at most 1e9, so the int
// cast cannot overflow. For example, 640 gives 640, while 2.5, a string or a missing value give
// the fallback.
int wholeNumber(const QJsonValue& value, int fallback)
{
    if (!value.isDouble()) return fallback;
    const double number = value.toDouble();
    if (std::floor(number) != number || std::abs(number) > 1e9) return fallback;
    return static_cast<int>(number);
}

std::vector<ImageTemplate> readCatalog()
{
    loadTemplateResources();
    QFile file(QStringLiteral(":/image-templates/catalog.json"));
    // An unreadable resource yields an empty list rather than an error, so every later lookup by
    // id or source simply finds nothing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return imageTemplatesFromJson(file.readAll());
}

}  // namespace

std::vector<ImageTemplate> imageTemplatesFromJson(const QByteArray& catalog)
{
    std::vector<ImageTemplate> list;
    const QJsonDocument json = QJsonDocument::fromJson(catalog);
    if (!json.isArray()) return list;
    for (const QJsonValue& entry : json.array()) {
        const QJsonObject object = entry.toObject();
        ImageTemplate item;
        item.id = object.value(QStringLiteral("id")).toString();
        item.name = object.value(QStringLiteral("name")).toString();
        item.category = object.value(QStringLiteral("category")).toString();
        // Picture paths are not read from the catalog but built from the id: an id "a" gives
        // ":/image-templates/backgrounds/a.png".
        item.background = QStringLiteral(":/image-templates/backgrounds/") + item.id + QStringLiteral(".png");
        item.thumbnail = QStringLiteral(":/image-templates/thumbnails/") + item.id + QStringLiteral(".png");
        item.text = object.value(QStringLiteral("text")).toString();
        const QJsonValue foreground = object.value(QStringLiteral("foreground"));
        // A missing or non-string colour leaves foreground as a default-constructed, invalid
        // QColor.
        if (foreground.isString()) item.foreground = QColor::fromString(foreground.toString());
        const QJsonArray size = object.value(QStringLiteral("size")).toArray();
        // QJsonArray::at on a short or absent array returns an undefined value, which wholeNumber
        // turns into 0.
        item.size = QSize(wholeNumber(size.at(0), 0), wholeNumber(size.at(1), 0));
        const QJsonArray box = object.value(QStringLiteral("textBox")).toArray();
        item.textBox = QRect(wholeNumber(box.at(0), 0), wholeNumber(box.at(1), 0), wholeNumber(box.at(2), 0),
                             wholeNumber(box.at(3), 0));
        // An absent or non-integral font size falls back to 64, the same as the struct default.
        item.fontSize = wholeNumber(object.value(QStringLiteral("fontSize")), 64);
        list.push_back(std::move(item));
    }
    return list;
}

const std::vector<ImageTemplate>& imageTemplates()
{
    // The language initialises this static once, even under concurrent first calls; every later
    // call returns the same vector by reference.
    static const std::vector<ImageTemplate> list = readCatalog();
    return list;
}

bool isTemplateSource(const QString& source)
{
    for (const ImageTemplate& item : imageTemplates()) {
        if (item.background == source) return true;
    }
    return false;
}

bool applyImageTemplate(Document& document, const QString& id, QString& error)
{
    const ImageTemplate* found = nullptr;
    for (const ImageTemplate& item : imageTemplates()) {
        if (item.id == id) {
            found = &item;
            break;
        }
    }
    if (!found) {
        error = uiText("未找到图片模板");
        return false;
    }

    // The background is loaded before the card is built, so a missing picture fails without
    // calling readDocument on `document`.
    const QImage picture(found->background);
    if (picture.isNull()) {
        error = uiText("图片模板底图读取失败");
        return false;
    }
    if (!imageTemplateDocument(*found, document, error)) return false;
    // Set only after readDocument has filled `document` and succeeded.
    document.sourceImage = picture;
    return true;
}

bool imageTemplateDocument(const ImageTemplate& item, Document& document, QString& error)
{
    Document card;
    // The catalog's source texts are translated here, at the time the template is applied.
    card.text = uiText(item.text.toUtf8().constData());
    card.foreground = item.foreground;
    card.fontSize = item.fontSize;
    card.textBox = item.textBox;
    card.width = item.size.width();
    card.height = item.size.height();
    card.padding = 8;
    card.strokeWidth = 0;
    card.radius = 0;
    card.source = item.background;
    card.sourceName = uiText(item.name.toUtf8().constData());
    // The catalog is checked by the same reader as any file of the asset folder.
    return readDocument(documentJson(card), document, error);
}

}  // namespace Assets
