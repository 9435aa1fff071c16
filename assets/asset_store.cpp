/*
 * Keeps asset documents and their pictures as files in one folder. Documents go out as indented
 * JSON through save-then-commit files, and pictures are copied in as PNG under fresh UUID names.
 * Saving renders the card first, so a document that cannot be drawn writes nothing; a picture held
 * only in memory is written out before the JSON that names it. Loading goes the other way: the
 * name is checked to be a bare file name, the file is read up to a size cap and parsed, and its
 * picture is read again from the folder or a template resource, then checked against the stored
 * crop. Every write first makes sure the folder exists.
 */
#include "assets/asset_store.h"

#include "assets/asset_render.h"
#include "assets/image_templates.h"
#include "language/ui_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace Assets {

namespace {

// The cap on a document file, 256 KiB; loadDocument reads one byte more than this to tell a file
// at the cap from one over it.
constexpr qint64 largestDocument = 262144;
const QString lastEditName = QStringLiteral("last-edit.json");

// A bare file name of the folder: nothing that climbs out of it or names another
// drive. "." and ".." are their own file names too, so they are refused by name.
bool localName(const QString& name)
{
    // QFileInfo::fileName drops every directory part, so a name such as "a/b.json" gives "b.json"
    // and is refused. Colons and backslashes are refused outright, so that no drive or
    // backslash-separated path gets through on any platform.
    return !name.isEmpty() && QFileInfo(name).fileName() == name && !name.contains(QLatin1Char(':')) &&
           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") && name != QLatin1String("..");
}

QImage readImage(const QString& path, QString& error)
{
    QImageReader reader(path);
    // Orientation metadata is applied when the picture is read, so the stored copy comes out
    // upright.
    reader.setAutoTransform(true);
    // Format and size come from the header before any pixel is decoded, so an oversized or unknown
    // file is refused without loading it.
    const QByteArray format = reader.format().toLower();
    const QSize size = reader.size();
    const bool known = format == "png" || format == "jpg" || format == "jpeg" || format == "bmp";
    // Only these formats and sides from 1 to 4096 pixels pass; a header the reader cannot parse
    // gives an invalid size and is refused here as well.
    if (!known || size.width() < 1 || size.height() < 1 || size.width() > 4096 || size.height() > 4096) {
        error = uiText("请选择不超过 4096 × 4096 像素的 PNG、JPEG 或 BMP 图片");
        return {};
    }
    // A header can pass and the decode still fail; the reader's own message is then passed on in
    // `error`.
    QImage image = reader.read();
    if (image.isNull()) error = uiText("图片读取失败：%1").arg(reader.errorString());
    return image;
}

QString freshUuid()
{
    // Braces are left out so the UUID can sit directly inside a file name.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

Store::Store(QString folder) : root(std::move(folder))
{
    // An empty folder argument falls back to "/assets" under the per-user application data folder.
    if (root.isEmpty()) {
        root = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/assets");
    }
}

bool Store::makeFolder(QString& error) const
{
    // mkpath also returns true when the folder already exists, so every write can call this first.
    if (QDir().mkpath(root)) return true;
    error = uiText("无法创建素材目录");
    return false;
}

bool Store::exportPng(const QImage& image, const QString& path, QString& error)
{
    QSaveFile file(path);
    // The short-circuit keeps a null image from opening the file at all. QSaveFile writes to a
    // temporary file and only commit replaces the target, so a failure at any step leaves an
    // existing file as it was.
    if (!image.isNull() && file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit()) return true;
    error = uiText("PNG 保存失败：%1").arg(file.errorString());
    return false;
}

bool Store::importImage(const QString& path, Document& document, QString& error) const
{
    const QImage picture = readImage(path, error);
    if (picture.isNull()) return false;
    if (!makeFolder(error)) return false;
    // The picture is re-encoded as PNG whatever its original format, under a fresh name, so no
    // import overwrites another.
    const QString name = QStringLiteral("source-") + freshUuid() + QStringLiteral(".png");
    if (!exportPng(picture, root + QLatin1Char('/') + name, error)) return false;
    // The document changes only after the copy is written. Crop and text box are cleared because
    // they were set for the previous picture.
    document.sourceImage = picture;
    document.source = name;
    document.sourceName = QFileInfo(path).fileName();
    document.crop = QRect();
    document.textBox = QRect();
    qInfo() << "[Assets] imported" << document.sourceName << picture.size();
    return true;
}

bool Store::prepareSource(Document& document, QString& error) const
{
    // Nothing is written when there is no picture, or when the picture already has a name (a
    // folder file or a template resource); only a picture held in memory alone gets a fresh PNG.
    if (document.sourceImage.isNull() || !document.source.isEmpty()) return true;
    if (!makeFolder(error)) return false;
    document.source = QStringLiteral("source-") + freshUuid() + QStringLiteral(".png");
    return exportPng(document.sourceImage, root + QLatin1Char('/') + document.source, error);
}

bool Store::writeDocument(const QString& name, const Document& document, QString& error) const
{
    if (!makeFolder(error)) return false;
    const QByteArray bytes = QJsonDocument(documentJson(document)).toJson(QJsonDocument::Indented);
    QSaveFile file(root + QLatin1Char('/') + name);
    // A short write counts as a failure too. Without commit, QSaveFile discards its temporary file
    // and the old document stays.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    error = uiText("素材文档保存失败：%1").arg(file.errorString());
    return false;
}

std::shared_ptr<const Asset> Store::save(const Document& document, QString& error) const
{
    // Rendering comes first: a document that cannot be drawn produces no files, and this image is
    // the one kept in the returned asset.
    QImage image = render(document, error);
    if (image.isNull()) return nullptr;
    // The copy takes the picture's new file name, so the caller's document stays unchanged.
    Document copy = document;
    if (!prepareSource(copy, error)) return nullptr;
    // Every save is a new revision file; no earlier revision is overwritten.
    const QString id = freshUuid() + QStringLiteral(".json");
    if (!writeDocument(id, copy, error)) return nullptr;
    qInfo() << "[Assets] saved revision" << id << image.size();
    return std::make_shared<const Asset>(Asset{id, std::move(copy), std::move(image)});
}

bool Store::saveLastEdit(const Document& document, QString& error) const
{
    Document copy = document;
    // Same steps as save but without rendering, and always under the one fixed name, which each
    // call overwrites.
    return prepareSource(copy, error) && writeDocument(lastEditName, copy, error);
}

bool Store::loadDocument(const QString& name, Document& document, QString& error) const
{
    // The name may come from stored data, so it must be a bare file of the folder before any path
    // is built from it.
    if (!localName(name)) {
        error = uiText("素材文件引用无效");
        return false;
    }
    QFile file(root + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        error = uiText("素材文档读取失败：%1").arg(file.errorString());
        return false;
    }
    // Read one byte past the limit instead of trusting the size, which a pipe or a
    // growing file would not tell.
    const QByteArray bytes = file.read(largestDocument + 1);
    if (bytes.size() > largestDocument) {
        error = uiText("素材文档过大");
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parse);
    // Valid JSON that is not an object, such as an array, is refused as well.
    if (parse.error != QJsonParseError::NoError || !json.isObject()) {
        error = uiText("素材文档不是有效 JSON");
        return false;
    }
    if (!readDocument(json.object(), document, error)) return false;
    // readDocument may already have filled part of `document`. A document with no picture is
    // complete at this point.
    if (document.source.isEmpty()) return true;

    QString picturePath;
    // A path starting with ':' is used only when isTemplateSource accepts it; any other picture
    // must be a bare name inside the folder.
    if (document.source.startsWith(QLatin1Char(':')) && isTemplateSource(document.source)) {
        picturePath = document.source;
    } else if (localName(document.source)) {
        picturePath = root + QLatin1Char('/') + document.source;
    } else {
        error = uiText("底图文件引用无效");
        return false;
    }
    // The stored picture goes through the same format and size checks as an import.
    document.sourceImage = readImage(picturePath, error);
    if (document.sourceImage.isNull()) return false;
    // A set crop must lie wholly inside the picture; an unset crop is not checked.
    if (document.crop.isValid() && !document.sourceImage.rect().contains(document.crop)) {
        error = uiText("图片裁剪区域超出底图范围");
        return false;
    }
    return true;
}

std::shared_ptr<const Asset> Store::load(const QString& id, QString& error) const
{
    Document document;
    // Nothing rendered is stored on disk; each load draws the card again from its document.
    if (!loadDocument(id, document, error)) return nullptr;
    QImage image = render(document, error);
    if (image.isNull()) return nullptr;
    return std::make_shared<const Asset>(Asset{id, std::move(document), std::move(image)});
}

bool Store::loadLastEdit(Document& document, QString& error) const
{
    const QString path = root + QLatin1Char('/') + lastEditName;
    // No file means no last edit: false with `error` untouched, which lets the dialog tell a
    // missing edit from a broken one.
    if (!QFileInfo::exists(path)) return false;
    if (loadDocument(lastEditName, document, error)) return true;
    // The editor remembers its next edit under the same name, which would replace the
    // user's last work for good; what could not be read is kept beside it instead.
    const QString kept = QStringLiteral("last-edit.unreadable-") + freshUuid() + QStringLiteral(".json");
    // If the rename fails, the file stays under its own name; only the false result and `error`
    // report the failed read.
    if (QFile::rename(path, root + QLatin1Char('/') + kept))
        qWarning() << "[Assets] unreadable last edit kept as" << kept << ":" << error;
    return false;
}

}  // namespace Assets
