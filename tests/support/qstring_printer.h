#pragma once

#include <QString>

#include <ostream>

// Failure messages show QStrings as text instead of UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
