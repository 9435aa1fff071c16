#pragma once

#include <QString>
#include <QVariant>

#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "platform/settings/settings_key.h"
#include "platform/settings/settings_values.h"

// Replaces the two language keys of the one settings store (shared by both programs);
// a null variant leaves a key out.
inline void storeLanguageKeys(const QVariant& installerLanguage, const QVariant& language)
{
    AppSettings settings;
    settings.remove(QStringLiteral("ui"));
    if (installerLanguage.isValid()) settings.setValue(QStringLiteral("ui/installerLanguage"), installerLanguage);
    if (language.isValid()) settings.setValue(QStringLiteral("ui/language"), language);
    settings.sync();
}

// "ui/language" as the store holds it, read from the registry past the settings object,
// so a choice that was never saved, or saved as something other than text, shows.
inline QVariant storedLanguage()
{
    RegistryValue value;
    if (!registry_read_value(RegistryHive::CurrentUser, settings_user_key() + u"\\ui", u"language", &value)) return {};
    if (value.type != RegistryType::String) return QStringLiteral("<not text>");
    return settingsVariant(value);
}
