#pragma once

#include <QDataStream>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "platform/settings/app_settings.h"

// A settings file that keeps every value's type across a write and a read, as the
// registry does on Windows; the INI text form turns integers into strings.
inline QSettings::Format typedSettingsFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("typed"),
        [](QIODevice& device, QSettings::SettingsMap& map) {
            QDataStream in(&device);
            in >> map;
            return in.status() == QDataStream::Ok;
        },
        [](QIODevice& device, const QSettings::SettingsMap& map) {
            QDataStream out(&device);
            out << map;
            return out.status() == QDataStream::Ok;
        });
    return format;
}

// One typed settings file in a folder that goes with the object.
struct TypedSettingsFile {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.typed")); }
    AppSettings open() const { return AppSettings(path(), typedSettingsFormat()); }
    // QSettings itself, without the program's lookup of names in any case.
    QSettings openPlain() const { return QSettings(path(), typedSettingsFormat()); }
};
