#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The store the language choice lives in (shared by both programs).
inline QSettings languageSettings()
{
    return QSettings(QStringLiteral("CorvaneLauncher"), QStringLiteral("CorvaneLauncher"));
}

// Replaces the two language keys; a null variant leaves a key out.
inline void storeLanguageKeys(const QVariant& installerLanguage, const QVariant& language)
{
    QSettings settings = languageSettings();
    settings.remove(QStringLiteral("ui"));
    if (installerLanguage.isValid()) settings.setValue(QStringLiteral("ui/installerLanguage"), installerLanguage);
    if (language.isValid()) settings.setValue(QStringLiteral("ui/language"), language);
    settings.sync();
}

inline QVariant storedLanguage()
{
    return languageSettings().value(QStringLiteral("ui/language"));
}
