#pragma once

#include <QString>

#include <cstdint>

// What the main window passes to the component installer and what it makes of its end:
// GUI thread, no state.

// The installer beside the running program.
QString componentInstallerPath();

// The camera name as typed, trimmed; valid when it has 1..64 UTF-16 units, does not start
// or end with white space and holds no control character.
bool validCameraName(const QString& trimmed);

// Quotes one argument for a command line so that the installer's splitting gives it back
// exactly: backslashes before a quote and at the end are doubled, the quote escaped.
QString quoteCommandLineArgument(const QString& argument);

// The status text after the installer ended with `exitCode`; `cameraName` is the name read
// back from where the installer leaves it.
QString componentSetupOutcome(uint32_t exitCode, bool renaming, const QString& cameraName);
