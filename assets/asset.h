#pragma once

#include "assets/asset_document.h"

#include <QImage>
#include <QString>

namespace Assets {

// A saved card revision. Made only by the store and shared as a pointer to const,
// so every holder sees the same picture for as long as it keeps the pointer.
struct Asset {
    QString id;         // the revision's file name: a UUID followed by ".json"
    Document document;  // as saved, with its source picture loaded
    QImage image;       // the rendered card, ARGB32 premultiplied
};

}  // namespace Assets
