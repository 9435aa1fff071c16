#pragma once

#include <string>

// Where the launcher's per-user settings live in the registry's current-user hive:
// "Software\CorvaneLauncher\CorvaneLauncher", or the test key
// "Software\CorvaneLauncherTests\VideoSettings" when the environment variable
// CORVANE_CAMERA_TEST is exactly "1". The Qt side's settings entry point and the camera
// filter both take the key from here, so they cannot disagree. Qt-free; any thread.
bool settings_use_test_key();
std::u16string settings_organization();
std::u16string settings_application();
// "Software\<organization>\<application>".
std::u16string settings_user_key();
