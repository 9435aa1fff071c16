#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The program's per-user settings: the one entry point every Qt-side settings user
// opens. Organization and application are "CorvaneLauncher" (Velorin reads the same
// store for "ui/language"); when CORVANE_CAMERA_TEST is exactly "1" the store is the
// test key "CorvaneLauncherTests" / "VideoSettings", the same rule the camera filter
// applies (settings_key.h), so a test never touches the user's settings and both sides
// agree. The values live in the registry layer with their types (integers as DWORD or
// QWORD, texts as strings; registry_settings_format.h), so the camera filter reads the
// canvas size the launcher saves.
//
// Names are looked up as the registry looks them up, without regard to ASCII case: a
// value another program stored as "Identity" is the one "identity" reads, and writing
// "identity" replaces it instead of adding a second value that the store would fold
// into one, keeping either. Only the face of QSettings the program uses is offered,
// so no lookup can go past that rule.
//
// Open one on the stack where it is needed, like a QSettings; it is not shared
// between threads.
class AppSettings {
public:
    AppSettings();
    // Another key of the same hive, "Software\<organization>\<application>" (tools and
    // tests that must not share the program's key).
    AppSettings(const QString& organization, const QString& application);
    // A settings file of another format (tests and benchmarks of what is stored).
    AppSettings(const QString& fileName, QSettings::Format format);

    static QString organizationName();
    static QString applicationName();

    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Removes the key and every key below it, in whatever case they were stored.
    void remove(const QString& key);
    void clear();

    void beginGroup(const QString& prefix);
    void endGroup() { settings_.endGroup(); }
    QString group() const { return settings_.group(); }
    int beginReadArray(const QString& prefix);
    void beginWriteArray(const QString& prefix, int size = -1);
    void setArrayIndex(int i) { settings_.setArrayIndex(i); }
    void endArray() { settings_.endArray(); }

    // As stored, in the case each was written with.
    QStringList allKeys() const { return settings_.allKeys(); }
    QStringList childKeys() const { return settings_.childKeys(); }
    QStringList childGroups() const { return settings_.childGroups(); }

    void sync();
    QSettings::Status status() const { return settings_.status(); }
    QString fileName() const { return settings_.fileName(); }

private:
    // `key` (below the current group) as it is stored: itself when stored so, else the
    // first stored key or group that differs from it only in ASCII case, else itself.
    QString storedName(const QString& key) const;
    // Each stored key and group below `group`, by its full path in lower case, to the
    // first spelling stored. Made on the first lookup that misses and kept for the
    // lookups below the same group until a sync: a key removed since keeps its entry,
    // which names what the store folds into one name anyway, so writing under that
    // spelling loses nothing.
    const QHash<QString, QString>& spellingsBelow(const QString& group) const;

    QSettings settings_;
    mutable std::optional<QHash<QString, QString>> spellings_;
    mutable QString indexed_;  // the group spellings_ lists the keys below
    QStringList removed_;      // paths removed since the last sync ("" for all)
};
