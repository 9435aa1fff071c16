#pragma once

// QSettings keeps what it read of a settings file in the process and hands it to the next
// QSettings of the same file for as long as the file keeps its size and time, so a second
// QSettings made after a save reads memory, not the store; nor does one made after the
// store was emptied and filled anew for the next input. A harness changes the file's
// size first, as a save by another process does: the next QSettings of the file then
// reads the store again.

#include <QFile>
#include <QString>

#include <cstdlib>

#include "platform/settings/registry_settings_format.h"

namespace fuzz_stored {

inline void readSettingsAgain(const QString& application)
{
    QFile mark(registrySettingsFile(QStringLiteral("Fuzz"), application));
    if (!mark.open(QIODevice::Append) || mark.write("\n") != 1) std::abort();
}

}  // namespace fuzz_stored
