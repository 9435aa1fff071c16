#pragma once

#include <QVariant>

#include "platform/registry/registry_store.h"

// How a settings value is kept in the registry layer, so that the camera filter and
// other processes read it with its type:
// - int, unsigned int and the smaller integers: a DWORD (read back as int);
// - 64-bit integers: a QWORD (read back as qlonglong);
// - text: a string; a list of texts: a multi-string; a byte array: binary;
// - bool: the string "true" or "false", never a number, as QSettings keeps it on Windows;
// - anything else (double, rectangles, colours, variant lists and maps, …): a string
//   "@Variant(…)" holding the value's QDataStream form, one byte per UTF-16 unit; a text
//   that itself starts with '@' is kept with a second '@' in front. An invalid
//   QVariant is "@Invalid()".
// A string that starts with "@Variant(" but does not decode is read as the text it is.
RegistryValue settingsRegistryValue(const QVariant& value);
QVariant settingsVariant(const RegistryValue& value);
