#pragma once

#include <QSettings>
#include <QString>

// The program's per-user settings: the one entry point every Qt-side settings user
// opens. Organization and application are "CorvaneLauncher" (Velorin reads the same
// store for "ui/language"); when CORVANE_CAMERA_TEST is exactly "1" the store is the
// test key "CorvaneLauncherTests" / "VideoSettings", the same rule the camera filter
// applies (settings_key.h), so a test never touches the user's settings and both sides
// agree. The values live in the registry layer with their types (integers as DWORD or
// QWORD, texts as strings; registry_settings_format.h), so the camera filter reads the
// canvas size the launcher saves.
//
// Open one on the stack where it is needed, like a QSettings; it is not shared
// between threads.
class AppSettings : public QSettings {
public:
    AppSettings();

    static QString organizationName();
    static QString applicationName();
};
