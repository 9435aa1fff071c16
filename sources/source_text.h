#pragma once

#include <QCoreApplication>
#include <QString>

// A user text of the input channels, translated in the "Corvane" context.
inline QString sourceText(const char* text)
{
    return QCoreApplication::translate("Corvane", text);
}
