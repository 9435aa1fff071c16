#include "platform/settings/app_settings.h"

#include "platform/settings/registry_settings_format.h"
#include "platform/settings/settings_key.h"

AppSettings::AppSettings()
    : QSettings(registrySettingsFile(organizationName(), applicationName()), registrySettingsFormat())
{}

QString AppSettings::organizationName()
{
    return QString::fromStdU16String(settings_organization());
}

QString AppSettings::applicationName()
{
    return QString::fromStdU16String(settings_application());
}
