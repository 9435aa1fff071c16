/*
 * Command-line checks that run instead of the window and report one compact JSON line on stdout.
 * runToolMode tests the flags in a fixed order and returns the first mode's exit code.
 * checkUpdateConfig validates the built-in update settings, and verifyManifest parses a manifest
 * file against the built-in public key. The translation check is delegated to the language
 * singleton. print writes and flushes the line and turns the ready flag into 0 or 1.
 */
#include "app/tool_modes.h"

#include "language/ui_language.h"
#include "updates/release_manifest.h"
#include "updates/app_update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

int print(const QJsonObject& object, bool ready)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushing makes sure the line is written before the process exits with the returned code.
    std::fflush(stdout);
    return ready ? 0 : 1;
}

int checkUpdateConfig()
{
    const AppUpdate::Config config = AppUpdate::releaseConfig();
    // Ready only with an https origin, a public key of exactly 72 bytes, and a build version equal
    // to the configured one.
    const bool ready = config.origin.scheme() == QLatin1String("https") && config.publicKey.size() == 72 &&
                       QCoreApplication::applicationVersion() == config.version;
    QJsonObject object;
    object.insert(QStringLiteral("ready"), ready);
    object.insert(QStringLiteral("origin"), config.origin.toString());
    object.insert(QStringLiteral("version"), config.version);
    // Reports a SHA-256 digest of the key, not the key bytes themselves.
    object.insert(QStringLiteral("publicKeySha256"),
                  QString::fromLatin1(QCryptographicHash::hash(config.publicKey, QCryptographicHash::Sha256).toHex()));
    return print(object, ready);
}

int verifyManifest(const QStringList& arguments, qsizetype at)
{
    Updates::Release release;
    QString error;
    bool ready = false;
    // A missing path argument or a file that cannot be opened leaves ready false, and the reported
    // fields stay at the empty release's values.
    if (at + 1 < arguments.size()) {
        QFile file(arguments.at(at + 1));
        if (file.open(QIODevice::ReadOnly)) {
            const AppUpdate::Config config = AppUpdate::releaseConfig();
            // One byte past the largest manifest, so an oversized file fails the size rule.
            const QByteArray bytes = file.read(Updates::kMaxManifestBytes + 1);
            ready = Updates::parseManifest(bytes, config.publicKey, release, error);
        }
    }
    QJsonObject object;
    object.insert(QStringLiteral("ready"), ready);
    object.insert(QStringLiteral("version"), release.version);
    object.insert(QStringLiteral("installer"), release.installer);
    object.insert(QStringLiteral("size"), qint64(release.size));
    object.insert(QStringLiteral("sha256"), QString::fromLatin1(release.sha256.toHex()));
    return print(object, ready);
}

}  // namespace

std::optional<int> runToolMode(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--check-update-config"))) return checkUpdateConfig();
    // The manifest path is the argument right after this flag.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--verify-update-manifest")); at >= 0)
        return verifyManifest(arguments, at);
    if (arguments.contains(QStringLiteral("--check-translations"))) {
        const QJsonObject result = UiLanguage::instance()->checkCatalog();
        return print(result, result.value(QStringLiteral("ready")).toBool());
    }
    return std::nullopt;
}
