#include "updates/app_update.h"
#include "updates/update_public_key.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

// The reserved ".invalid" domain: the program never reaches a real host until a
// release service exists.
constexpr char kOrigin[] = "https://updates.corvane.invalid";

}  // namespace

AppUpdate::Config AppUpdate::releaseConfig()
{
    Config config;
    config.origin = QUrl(QString::fromLatin1(kOrigin));
    // Decoded once; a build without a key gets an empty one, which no check accepts.
    static const QByteArray publicKey = Updates::publicKeyBlobFromPem(QByteArray(Updates::builtInPublicKeyPem()));
    config.publicKey = publicKey;
    config.version = QStringLiteral("0.3.5");
    config.downloadDirectory =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/updates");
    config.installDirectory = QCoreApplication::applicationDirPath();
    return config;
}
