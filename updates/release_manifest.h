#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace Updates {

// One accepted release. Travels by value, also through queued signals.
struct Release {
    QString version;
    QString minimumVersion;  // empty when the manifest names none
    QString notes;
    QString notesEn;
    QString installer;  // "Corvane-<version>-Setup.exe"
    QByteArray sha256;  // 32 raw bytes
    int64_t size = 0;
};

// The largest manifest document accepted, in bytes.
inline constexpr int kMaxManifestBytes = 32768;

// Checks a signed manifest document against a 72-byte public key blob. On success
// fills `release` as a whole and empties `error`; on failure leaves `release` as it
// was and sets `error` to the one translated manifest message. Reentrant.
bool parseManifest(const QByteArray& document, const QByteArray& publicKey, Release& release, QString& error);

}  // namespace Updates

Q_DECLARE_METATYPE(Updates::Release)
