#include "platform/settings/app_settings.h"

#include "platform/settings/registry_settings_format.h"
#include "platform/settings/settings_key.h"

namespace {

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Whether `stored` is `key`, or a key below the group `key`, in other ASCII case; the
// length of the part that spells `key` when so, else 0.
qsizetype spells(const QString& stored, const QString& key)
{
    if (stored.size() < key.size() || (stored.size() > key.size() && stored[key.size()] != QLatin1Char('/'))) return 0;
    for (qsizetype i = 0; i < key.size(); ++i)
        if (asciiLower(stored[i].unicode()) != asciiLower(key[i].unicode())) return 0;
    return key.size();
}

// QSettings' own form of a key: no empty parts, no slash at either end.
QString normalized(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

}  // namespace

AppSettings::AppSettings() : AppSettings(organizationName(), applicationName()) {}

AppSettings::AppSettings(const QString& organization, const QString& application)
    : AppSettings(registrySettingsFile(organization, application), registrySettingsFormat())
{}

AppSettings::AppSettings(const QString& fileName, QSettings::Format format) : settings_(fileName, format) {}

QString AppSettings::organizationName()
{
    return QString::fromStdU16String(settings_organization());
}

QString AppSettings::applicationName()
{
    return QString::fromStdU16String(settings_application());
}

QString AppSettings::storedName(const QString& key) const
{
    // Nearly every lookup finds the key as written; the scan is for the rest.
    if (settings_.contains(key)) return key;
    const QString wanted = normalized(key);
    for (const QString& stored : settings_.allKeys())
        if (const qsizetype length = spells(stored, wanted)) return stored.left(length);
    return key;
}

QStringList AppSettings::otherSpellings(const QString& key) const
{
    const QString wanted = normalized(key);
    QStringList found;
    for (const QString& stored : settings_.allKeys()) {
        const qsizetype length = spells(stored, wanted);
        if (length == 0) continue;
        const QString spelling = stored.left(length);
        if (spelling != wanted && !found.contains(spelling)) found.append(spelling);
    }
    return found;
}

QVariant AppSettings::value(const QString& key, const QVariant& fallback) const
{
    return settings_.value(storedName(key), fallback);
}

bool AppSettings::contains(const QString& key) const
{
    return settings_.contains(storedName(key));
}

void AppSettings::setValue(const QString& key, const QVariant& value)
{
    settings_.setValue(storedName(key), value);
}

void AppSettings::remove(const QString& key)
{
    for (const QString& other : otherSpellings(key)) settings_.remove(other);
    settings_.remove(key);
}

void AppSettings::beginGroup(const QString& prefix)
{
    settings_.beginGroup(storedName(prefix));
}

int AppSettings::beginReadArray(const QString& prefix)
{
    const QString name = storedName(prefix);
    // QSettings reads the size under its own spelling only.
    const int size = value(name + QStringLiteral("/size")).toInt();
    settings_.beginReadArray(name);
    return size;
}

void AppSettings::beginWriteArray(const QString& prefix, int size)
{
    const QString name = storedName(prefix);
    // QSettings writes the size as "size"; a stored "Size" would stay beside it, and the
    // store would keep one of the two.
    for (const QString& other : otherSpellings(name + QStringLiteral("/size"))) settings_.remove(other);
    settings_.beginWriteArray(name, size);
}
