#pragma once

#include <QSettings>
#include <QString>

// A QSettings format whose values live in the registry layer's current-user hive,
// under "Software\<organization>\<application>", with their types kept (see
// settings_values.h). Groups are keys and setting names are value names, as QSettings
// keeps them on Windows, so the camera filter reads what the launcher writes; as there,
// a '\' in a settings name is a '/' in the registry's and back. A value whose stored
// name holds a '\', and a key's default value, have no settings name: the settings do
// not show them, and their saves leave them as stored.
//
// QSettings still works on a file: opened on registrySettingsFile(organization,
// application), it locks that file while it saves (so two processes never interleave
// their saves of one key) and re-reads the registry when the file shows that another
// process saved. The file holds no values, only a line that each save rewrites with
// another length. Values written past QSettings straight into the registry are seen by a
// QSettings that has not yet read the key, or after the next save through QSettings.
// Keys differing only in ASCII case are one key in the store, as on Windows; QSettings
// itself tells them apart, so the program looks names up through AppSettings
// (app_settings.h), which does as the store does.

// Registered on the first call (any thread); the same format afterwards.
QSettings::Format registrySettingsFormat();

// The file to open a QSettings on with registrySettingsFormat(). It is made (with its
// folder) when missing, so that the first read already goes to the registry.
QString registrySettingsFile(const QString& organization, const QString& application);
