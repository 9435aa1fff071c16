#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace AppUpdate {
Q_NAMESPACE

// The built-in update configuration; a plain value, copied freely.
struct Config {
    QUrl origin;           // scheme and host only
    QByteArray publicKey;  // 72-byte P-256 key blob that verifies every manifest
    QString version;       // the running program's version
    QString downloadDirectory;
    QString installDirectory;
};

enum State { Idle = 0, Checking = 1, Available = 2, Downloading = 3, Ready = 4, Launching = 5, Error = 6 };
Q_ENUM_NS(State)

// The one place where the configuration's values are set. No side effects; any
// thread (the folders need the application object for their names).
Config releaseConfig();

}  // namespace AppUpdate
