#include "platform/settings/registry_settings_format.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/settings/settings_values.h"

namespace {

constexpr char kStampLine[] = "Corvane keeps these settings in its registry store; this file marks their saves.\n";

// "Software\<organization>\<application>" from ".../<organization>/<application>.settings".
std::u16string registryKey(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    if (!file) return {};
    const QFileInfo info(file->fileName());
    const QString organization = info.dir().dirName();
    const QString application = info.completeBaseName();
    if (organization.isEmpty() || application.isEmpty()) return {};
    return (QStringLiteral("Software\\") + organization + QLatin1Char('\\') + application).toStdU16String();
}

// Settings keys and registry paths use the two slashes the other way round, as QSettings
// on Windows maps them: '/' parts a settings key into groups and '\' a registry path into
// keys, and the other slash may stand in a name of each. Unit for unit, as
// settingsVariant takes texts: a leading U+FEFF or U+FFFE is no byte-order mark here.
QString withSlashesSwapped(QStringView text)
{
    QString swapped = text.toString();
    for (QChar& c : swapped) {
        if (c == QLatin1Char('/'))
            c = QLatin1Char('\\');
        else if (c == QLatin1Char('\\'))
            c = QLatin1Char('/');
    }
    return swapped;
}

// A '\' in a value name would read as a group's end, and a key's default value has no name:
// the settings do not show these values, and their saves leave them as stored.
bool noSettingsName(std::u16string_view name)
{
    return name.empty() || name.find(u'\\') != std::u16string_view::npos;
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    const std::u16string key = registryKey(device);
    std::vector<RegistryTreeEntry> entries;
    if (key.empty() || !registry_read_tree(RegistryHive::CurrentUser, key, &entries)) return false;
    for (const RegistryTreeEntry& entry : entries) {
        if (noSettingsName(entry.name)) continue;
        const QString name = withSlashesSwapped(entry.name);
        map.insert(entry.key.empty() ? name : withSlashesSwapped(entry.key) + QLatin1Char('/') + name,
                   settingsVariant(entry.value));
    }
    return true;
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    const std::u16string key = registryKey(device);
    if (key.empty()) return false;
    std::vector<RegistryTreeEntry> entries;
    entries.reserve(size_t(map.size()));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString path = withSlashesSwapped(it.key());
        const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
        entries.push_back({slash < 0 ? std::u16string() : path.first(slash).toStdU16String(),
                           path.sliced(slash + 1).toStdU16String(), settingsRegistryValue(it.value())});
    }
    if (!registry_replace_tree(RegistryHive::CurrentUser, key, entries, noSettingsName)) return false;
    // Other processes notice a save by the file's size and time; the time alone can
    // miss two saves within its resolution, so every save changes the size too.
    QByteArray stamp(kStampLine);
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    if (QFileInfo(file->fileName()).size() == stamp.size()) stamp.append('\n');
    return device.write(stamp) == stamp.size();
}

}  // namespace

QSettings::Format registrySettingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("settings"), readSettings, writeSettings);
    return format;
}

QString registrySettingsFile(const QString& organization, const QString& application)
{
    const QString folder =
        QString::fromStdString((registry_hive_folder(RegistryHive::CurrentUser).parent_path() / "settings").string()) +
        QLatin1Char('/') + organization;
    const QString file = folder + QLatin1Char('/') + application + QStringLiteral(".settings");
    // QSettings asks the format to read only a file that has something in it.
    if (QFileInfo(file).size() <= 0) {
        QDir().mkpath(folder);
        QSaveFile stamp(file);
        if (stamp.open(QIODevice::WriteOnly)) {
            stamp.write(kStampLine);
            stamp.commit();
        }
    }
    return file;
}
