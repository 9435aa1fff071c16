#include "platform/settings/app_settings.h"

#include <cstdlib>
#include <cstring>

namespace {

bool testSettings()
{
    const char* value = std::getenv("CORVANE_CAMERA_TEST");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

AppSettings::AppSettings()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, organizationName(), applicationName())
{}

QString AppSettings::organizationName()
{
    return testSettings() ? QStringLiteral("CorvaneLauncherTests") : QStringLiteral("CorvaneLauncher");
}

QString AppSettings::applicationName()
{
    return testSettings() ? QStringLiteral("VideoSettings") : QStringLiteral("CorvaneLauncher");
}
