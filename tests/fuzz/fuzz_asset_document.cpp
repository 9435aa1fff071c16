// Asset documents as the store reads them from its folder: the input up to a NUL byte
// is the document file (a revision or the last edit), the rest a picture file it may
// name as "picture.png". A document that loads writes and loads again the same, and
// its JSON form reads back unchanged.
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "assets/asset_store.h"

namespace {

QString scratchFolder()
{
    static const QString folder = [] {
        QByteArray pattern = QDir::tempPath().toUtf8() + "/corvane-fuzz-assets-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return QString::fromUtf8(pattern);
    }();
    return folder;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = scratchFolder();
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\0');
    const QByteArray document = cut < 0 ? input : input.left(cut);
    if (cut >= 0) writeFile(root + QStringLiteral("/picture.png"), input.mid(cut + 1));
    const bool lastEdit = size > 0 && data[size - 1] % 2;
    const QString name = lastEdit ? QStringLiteral("last-edit.json") : QStringLiteral("revision.json");
    writeFile(root + QLatin1Char('/') + name, document);

    const Assets::Store store(root);
    Assets::Document loaded;
    QString error;
    const bool ok = lastEdit ? store.loadLastEdit(loaded, error) : store.loadDocument(name, loaded, error);
    if (!ok) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    const QJsonObject json = Assets::documentJson(loaded);
    Assets::Document reread;
    if (!Assets::readDocument(json, reread, error) || Assets::documentJson(reread) != json) std::abort();
    if (!store.saveLastEdit(loaded, error)) std::abort();
    Assets::Document resumed;
    if (!store.loadLastEdit(resumed, error) || Assets::documentJson(resumed) != json ||
        resumed.sourceImage != loaded.sourceImage)
        std::abort();
    return 0;
}
