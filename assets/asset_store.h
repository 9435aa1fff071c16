#pragma once

#include "assets/asset.h"
#include "assets/asset_document.h"

#include <QImage>
#include <QString>

#include <memory>

namespace Assets {

// The asset folder on disk: saved revisions (a UUID and ".json"), imported pictures
// ("source-" a UUID ".png") and the editor's "last-edit.json". Holds only its root;
// every call works on files, so copies and several stores on one folder are safe.
// Revisions and pictures get fresh names and are never overwritten or deleted.
// Called on the GUI thread in this program; no call keeps state between calls.
class Store {
public:
    // An empty root selects "/assets" below the running program's per-user data folder.
    explicit Store(QString root = {});

    const QString& rootFolder() const { return root; }

    // Writes a PNG through a save-then-commit file; the target stays as it was on failure.
    static bool exportPng(const QImage& image, const QString& path, QString& error);
    // Copies a picture from anywhere into the folder and makes it the document's picture.
    bool importImage(const QString& path, Document& document, QString& error) const;
    // Renders and writes a new revision; null on failure. `document` is not changed.
    std::shared_ptr<const Asset> save(const Document& document, QString& error) const;
    bool saveLastEdit(const Document& document, QString& error) const;
    // Reads one document file of the folder with its picture into `document`, which
    // holds a partial read after a failure; pass a scratch document.
    bool loadDocument(const QString& name, Document& document, QString& error) const;
    // Reads and renders one revision anew; null on failure.
    std::shared_ptr<const Asset> load(const QString& id, QString& error) const;
    // False with `error` untouched when there is no last edit. A last edit that cannot
    // be read is renamed to "last-edit.unreadable-" a UUID ".json", so that no later
    // saveLastEdit replaces it.
    bool loadLastEdit(Document& document, QString& error) const;

private:
    bool prepareSource(Document& document, QString& error) const;
    bool writeDocument(const QString& name, const Document& document, QString& error) const;
    bool makeFolder(QString& error) const;

    QString root;
};

}  // namespace Assets
