#include "updates/app_update.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

// The reserved ".invalid" domain: the program never reaches a real host until a
// release service exists. Its signing key pair is ours; only the public half is here.
constexpr char kOrigin[] = "https://updates.corvane.invalid";
constexpr char kPublicKeyHex[] =
    "4543533120000000"
    "d35a3f458cccf8b55d8f56503b1e78ab3ac5c15d4e3aab04c5cbce8f685d8248"
    "67be508ba1bd39c2ae03654306f350f96de0d2a220117ad3603643f49602d691";
static_assert(sizeof kPublicKeyHex - 1 == 144);

}  // namespace

AppUpdate::Config AppUpdate::releaseConfig()
{
    Config config;
    config.origin = QUrl(QString::fromLatin1(kOrigin));
    config.publicKey = QByteArray::fromHex(kPublicKeyHex);
    config.version = QStringLiteral("0.3.5");
    config.downloadDirectory =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/updates");
    config.installDirectory = QCoreApplication::applicationDirPath();
    return config;
}
