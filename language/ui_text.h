#pragma once

#include <QCoreApplication>
#include <QString>

// The one way code outside a widget binding turns a Chinese source text into the
// current language. Every user text of Corvane lives in the single "Corvane"
// context of the built-in table, so no file spells the context itself. A QObject's
// own tr() would look in the class's context and never find the English row.
inline QString uiText(const char* source)
{
    return QCoreApplication::translate("Corvane", source);
}
