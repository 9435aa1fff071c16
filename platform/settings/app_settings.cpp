#include "platform/settings/app_settings.h"

#include <algorithm>

#include "platform/settings/registry_settings_format.h"
#include "platform/settings/settings_key.h"

namespace {

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

QString asciiLowered(const QString& text)
{
    const auto upper = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
    if (upper == text.cend()) return text;
    QString lowered = text;
    for (qsizetype i = upper - text.cbegin(); i < lowered.size(); ++i)
        lowered[i] = QChar(asciiLower(lowered[i].unicode()));
    return lowered;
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
    return QStringView(settings_organization()).toString();
}

QString AppSettings::applicationName()
{
    return QStringView(settings_application()).toString();
}

QString AppSettings::storedName(const QString& key) const
{
    // Nearly every lookup finds the key as written.
    if (settings_.contains(key)) return key;
    const QString group = settings_.group();
    const QString wanted =
        key.contains(QLatin1String("//")) || key.startsWith(QLatin1Char('/')) || key.endsWith(QLatin1Char('/'))
            ? normalized(key)
            : key;
    if (wanted.isEmpty()) return key;
    const QString path = group.isEmpty() ? wanted : group + QLatin1Char('/') + wanted;
    // Below a group removed since the last sync, every spelling went with it. (Qt's
    // comparison also folds letters beyond ASCII, which the store keeps apart; such a
    // key keeps its own spelling here too.)
    for (const QString& removed : removed_)
        if (removed.isEmpty() || (path.startsWith(removed, Qt::CaseInsensitive) &&
                                  (path.size() == removed.size() || path[removed.size()] == QLatin1Char('/'))))
            return key;
    const QHash<QString, QString>& names = spellingsBelow(group);
    // The key itself, else the nearest group above it that is stored, so that a new key
    // joins its group in the group's stored spelling instead of starting a second one.
    const qsizetype from = group.isEmpty() ? 0 : group.size() + 1;
    const QString lowered = asciiLowered(path);
    for (qsizetype end = lowered.size(); end > from; end = lowered.lastIndexOf(QLatin1Char('/'), end - 1)) {
        const auto found = names.constFind(end == lowered.size() ? lowered : lowered.left(end));
        if (found == names.cend()) continue;
        // A group stored as the program spells it: nothing above differs either.
        if (end < lowered.size() && QStringView(*found).sliced(from) == QStringView(path).sliced(from, end - from))
            return key;
        return found->mid(from) + wanted.mid(end - from);
    }
    return key;
}

const QHash<QString, QString>& AppSettings::spellingsBelow(const QString& group) const
{
    const bool covered =
        spellings_ && (indexed_.isEmpty() || group == indexed_ || group.startsWith(indexed_ + QLatin1Char('/')));
    if (covered) return *spellings_;
    QHash<QString, QString> names;
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    QStringView previousGroup;
    const QStringList below = settings_.allKeys();
    for (const QString& key : below) {
        const QString stored = prefix + key;
        names.insert(asciiLowered(stored), stored);
        // Then each group above it, unless the key before (the list is sorted) was in
        // the same group, whose groups are listed already.
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        const QStringView keyGroup = slash < 0 ? QStringView() : QStringView(key).first(slash);
        if (keyGroup.isEmpty() || keyGroup == previousGroup) continue;
        previousGroup = keyGroup;
        for (qsizetype end = prefix.size() + slash; end > prefix.size();
             end = stored.lastIndexOf(QLatin1Char('/'), end - 1)) {
            QString lowered = asciiLowered(stored.left(end));
            if (names.contains(lowered)) break;
            names.insert(std::move(lowered), stored.left(end));
        }
    }
    indexed_ = group;
    spellings_ = std::move(names);
    return *spellings_;
}

QVariant AppSettings::value(const QString& key, const QVariant& fallback) const
{
    // A stored value reads as a valid variant: one lookup for the usual hit.
    QVariant found = settings_.value(key);
    return found.isValid() ? found : settings_.value(storedName(key), fallback);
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
    const QString stored = storedName(key);
    if (stored != key) settings_.remove(stored);
    settings_.remove(key);
    const QString group = settings_.group();
    const QString path = normalized(key);
    removed_.append(group.isEmpty() ? path : path.isEmpty() ? group : group + QLatin1Char('/') + path);
}

void AppSettings::clear()
{
    settings_.clear();
    spellings_.reset();
    removed_ = QStringList{QString()};
}

void AppSettings::sync()
{
    // Another process's save may bring keys in spellings not yet listed.
    settings_.sync();
    spellings_.reset();
    removed_.clear();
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
    const QString sizeKey = name + QStringLiteral("/size");
    if (const QString stored = storedName(sizeKey); stored != sizeKey) settings_.remove(stored);
    settings_.beginWriteArray(name, size);
}
