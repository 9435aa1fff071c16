/*
 * Each function checks the environment afresh on every call; the full key joins "Software",
 * organization and application with backslashes.
 */
#include "platform/settings/settings_key.h"

#include <cstdlib>
#include <cstring>

bool settings_use_test_key()
{
    const char* value = std::getenv("CORVANE_CAMERA_TEST");
    // An unset variable or any other text, even "1 " or "true", selects the user's own key.
    return value && std::strcmp(value, "1") == 0;
}

std::u16string settings_organization()
{
    return settings_use_test_key() ? u"CorvaneLauncherTests" : u"CorvaneLauncher";
}

std::u16string settings_application()
{
    return settings_use_test_key() ? u"VideoSettings" : u"CorvaneLauncher";
}

std::u16string settings_user_key()
{
    return u"Software\\" + settings_organization() + u"\\" + settings_application();
}
