// The update manifest at each of its layers. The first input byte picks one:
// 0: the whole rest is a manifest file, read from disk as the launcher's manifest check
//    reads it (outer JSON, base64url fields, signature);
// 1: the rest is the inner document, signed with the test key, so the inner JSON and
//    its rules are reached;
// 2: the rest is a signature (64 bytes), a public key blob (72 bytes) and a message.
// A refused manifest leaves the release untouched and names why; an accepted one is
// whole.
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "tests/updates/manifest_signer.h"
#include "updates/release_manifest.h"
#include "updates/signature.h"

namespace {

QByteArray readManifestFile(const QByteArray& bytes)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("manifest.json"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) std::abort();
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) std::abort();
    return in.read(Updates::kMaxManifestBytes + 1);
}

void check(const QByteArray& document)
{
    Updates::Release release;
    release.version = QStringLiteral("untouched");
    QString error;
    if (!Updates::parseManifest(document, manifest_test::publicKeyBlob(), release, error)) {
        if (error.isEmpty() || release.version != QStringLiteral("untouched")) std::abort();
        return;
    }
    if (!error.isEmpty() || release.sha256.size() != 32 || release.size < 1 ||
        release.installer != QStringLiteral("Corvane-%1-Setup.exe").arg(release.version))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
        case 0:
            check(readManifestFile(rest));
            break;
        case 1:
            check(manifest_test::signedDocument(rest));
            break;
        default:
            verifySignature(rest.mid(136), rest.left(64), rest.mid(64, 72));
            break;
    }
    return 0;
}
