/*
 * Validates a signed update manifest: the outer JSON envelope carries base64url payload and
 * signature texts, the signature is checked over the decoded payload bytes, and only then is the
 * payload parsed as JSON and every field checked for type, range and consistency. Fields are
 * gathered into a local Release and moved into the caller's only after all checks pass, so a
 * failure leaves the caller's release untouched. The error text is set before the first check and
 * cleared only on success.
 */
#include "updates/release_manifest.h"

#include "language/ui_text.h"
#include "updates/release_version.h"
#include "updates/signature.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace Updates {
namespace {

// Upper bound on each notes text, counted in UTF-16 units as QString::size returns them.
constexpr int kMaxNotesUnits = 4096;
// 2 GiB; a larger installer size is refused.
constexpr int64_t kMaxInstallerBytes = int64_t(1) << 31;

const QRegularExpression& digestPattern()
{
    // \A and \z anchor the whole text, so only exactly 64 lowercase hex digits pass; uppercase
    // digits are refused.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return pattern;
}

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Strict base64url: only the URL-safe alphabet, no padding, and the one canonical
// text for the bytes (so the spare bits of the last character are zero).
bool decodeCanonical(const QJsonValue& value, QByteArray* bytes)
{
    // toLatin1 turns characters outside Latin-1 into '?', which the alphabet loop then refuses.
    const QByteArray text = value.isString() ? value.toString().toLatin1() : QByteArray();
    for (const char c : text) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    // Re-encoding must give back the same text, so one byte string has only one accepted text; a
    // last character with nonzero spare bits decodes but re-encodes differently and fails.
    if (decoded.decoded.toBase64(kBase64Url) != text) return false;
    *bytes = decoded.decoded;
    return true;
}

}  // namespace

bool parseManifest(const QByteArray& document, const QByteArray& publicKey, Release& release, QString& error)
{
    error = uiText("更新清单无效或签名校验失败。");
    // An oversized document is refused before it is parsed, and the key must be exactly 72 bytes.
    if (document.isEmpty() || document.size() > kMaxManifestBytes || publicKey.size() != 72) return false;
    const QJsonDocument outer = QJsonDocument::fromJson(document);
    if (!outer.isObject()) return false;
    const QJsonObject envelope = outer.object();
    QByteArray payload;
    QByteArray signature;
    if (!decodeCanonical(envelope.value(QStringLiteral("payload")), &payload) ||
        !decodeCanonical(envelope.value(QStringLiteral("signature")), &signature))
        return false;
    // The signature covers the raw payload bytes, checked before any JSON parsing of them.
    if (!verifySignature(payload, signature, publicKey)) return false;
    const QJsonDocument inner = QJsonDocument::fromJson(payload);
    if (!inner.isObject()) return false;
    const QJsonObject fields = inner.object();
    const auto field = [&fields](const char* key) { return fields.value(QLatin1String(key)); };

    Release next;
    next.version = field("version").toString();
    next.minimumVersion = field("minimum_version").toString();
    next.notes = field("notes").toString();
    next.notesEn = field("notes_en").toString();
    next.installer = field("installer").toString();
    const QJsonValue size = field("size");
    // A non-number becomes -1; the size checks below refuse anything that is not a whole number in
    // range.
    next.size = size.isDouble() ? size.toInteger(-1) : -1;
    const QString digest = field("sha256").toString();

    const QJsonValue schema = field("schema");
    // schema must be the number 1; the string "1" fails isDouble.
    if (!schema.isDouble() || schema.toDouble() != 1.0) return false;
    if (field("product") != QJsonValue(QStringLiteral("CorvaneLauncher")) ||
        field("platform") != QJsonValue(QStringLiteral("windows-x64")))
        return false;
    if (!field("version").isString() || !validVersion(next.version)) return false;
    if (!field("minimum_version").isString() || !field("notes").isString()) return false;
    // minimum_version may be empty; when present it must be valid and not newer than version, so
    // 0.4.0 with version 0.3.9 is refused.
    if (!next.minimumVersion.isEmpty() &&
        (!validVersion(next.minimumVersion) || newer(next.minimumVersion, next.version)))
        return false;
    if (!field("notes_en").isString()) return false;
    if (next.notes.size() > kMaxNotesUnits || next.notesEn.size() > kMaxNotesUnits) return false;
    // The installer name must follow from the version exactly: for version 1.2.3 only
    // "Corvane-1.2.3-Setup.exe" passes.
    if (!field("installer").isString() || next.installer != QStringLiteral("Corvane-%1-Setup.exe").arg(next.version))
        return false;
    // The last comparison refuses a value that the integer conversion changed, such as 12.5, so
    // size ends up a whole number from 1 to 2^31.
    if (!size.isDouble() || next.size < 1 || next.size > kMaxInstallerBytes || double(next.size) != size.toDouble())
        return false;
    if (!field("sha256").isString() || !digestPattern().match(digest).hasMatch()) return false;

    // The pattern above guarantees 64 hex digits, so this yields 32 bytes.
    next.sha256 = QByteArray::fromHex(digest.toLatin1());
    // The caller's release is replaced only here, after every check has passed.
    release = std::move(next);
    error.clear();
    return true;
}

}  // namespace Updates
