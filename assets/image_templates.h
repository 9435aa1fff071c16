#pragma once

#include "assets/asset_document.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace Assets {

// One entry of the compiled-in image-template catalog. Name, category and text are
// the Chinese source texts; they are translated where they are shown or applied.
struct ImageTemplate {
    QString id;
    QString name;
    QString category;
    QString background;  // resource path of the background picture
    QString thumbnail;   // resource path of the 240 x 144 thumbnail
    QString text;
    QColor foreground;
    QSize size;
    QRect textBox;  // per-mille of the size
    int fontSize = 64;
};

// The templates in catalog order, read once on first use and kept for the life of
// the process; empty when the catalog cannot be read. Safe from any thread.
const std::vector<ImageTemplate>& imageTemplates();
// The templates of a catalog document (a JSON array of entries), in its order; entries
// that are not objects or lack fields read with empty or zero values, which the card
// check of applyImageTemplate refuses. Empty when the document is no array.
std::vector<ImageTemplate> imageTemplatesFromJson(const QByteArray& catalog);
// The card a template makes, checked as any document of the asset folder is; the
// background picture is not loaded. On a failed check `document` holds a partial read.
bool imageTemplateDocument(const ImageTemplate& item, Document& document, QString& error);
// True when `source` is exactly the background path of a template.
bool isTemplateSource(const QString& source);
// Replaces the whole document by a template's card with its background loaded.
// On a failed check `document` holds a partial read; pass a scratch document.
bool applyImageTemplate(Document& document, const QString& id, QString& error);

}  // namespace Assets
