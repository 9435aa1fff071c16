// Another program on the one settings store, as the launcher and Velorin are to each other.
//   settings_probe write KEY VALUE   stores the value (QDataStream form, base64) and saves
//   settings_probe dump GROUP        prints each key of the group with its value, a line each:
//                                    KEY, a tab, the value's QDataStream form in base64
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QTextStream>
#include <QVariant>

#include <cstring>

#include "platform/settings/app_settings.h"

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        QVariant value;
        QDataStream in(QByteArray::fromBase64(argv[3]));
        in >> value;
        AppSettings settings;
        settings.setValue(QString::fromUtf8(argv[2]), value);
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        AppSettings settings;
        settings.beginGroup(QString::fromUtf8(argv[2]));
        QTextStream out(stdout);
        for (const QString& key : settings.allKeys()) {
            QByteArray bytes;
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << settings.value(key);
            out << key << '\t' << bytes.toBase64() << '\n';
        }
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    return 2;
}
