// Asset documents as the store reads them from its folder: the input up to a NUL byte
// is the document file (a revision or the last edit), the rest a picture file it may
// name as "picture.png". A revision that loads also renders; a document that loads
// writes and loads again the same, and its JSON form reads back unchanged; a last edit
// that does not load is kept whole. Run it with
// LSAN_OPTIONS=suppressions=tests/fuzz/fontconfig.supp: each new font family a card asks
// for leaves the font library's own allocations behind.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "assets/asset_store.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

QString scratchFolder()
{
    static const FuzzScratch folder("corvane-fuzz-assets");
    return QString::fromStdString(folder.path().string());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Rendering a card needs fonts, which need a GUI application; it goes at exit.
    static int argc = 1;
    static char name0[] = "fuzz_asset_document";
    static char* argv[] = {name0, nullptr};
    static const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt makes one under the temporary folder and leaves it there.
    static const bool runtime = [] {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return false;
        static const FuzzScratch folder("corvane-fuzz-runtime");
        return qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder.path().string()));
    }();
    static QGuiApplication app(argc, argv);
    (void)offscreen;
    (void)runtime;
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
        // A last edit that could not be read is kept whole under a name of its own.
        if (lastEdit) {
            const QStringList kept = QDir(root).entryList({QStringLiteral("last-edit.unreadable-*.json")}, QDir::Files);
            QFile file(root + QLatin1Char('/') + kept.value(0));
            if (kept.size() != 1 || !file.open(QIODevice::ReadOnly) || file.readAll() != document) std::abort();
        }
        return 0;
    }
    const QJsonObject json = Assets::documentJson(loaded);
    // A revision is read again and rendered, as the canvas restores a card layer.
    if (!lastEdit) {
        const std::shared_ptr<const Assets::Asset> asset = store.load(name, error);
        if (asset ? Assets::documentJson(asset->document) != json || asset->image.isNull() : error.isEmpty())
            std::abort();
    }
    Assets::Document reread;
    if (!Assets::readDocument(json, reread, error) || Assets::documentJson(reread) != json) std::abort();
    if (!store.saveLastEdit(loaded, error)) std::abort();
    Assets::Document resumed;
    if (!store.loadLastEdit(resumed, error) || Assets::documentJson(resumed) != json ||
        resumed.sourceImage != loaded.sourceImage)
        std::abort();
    return 0;
}
