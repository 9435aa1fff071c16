#pragma once

#include "sources/local_camera_profile.h"

#include <QList>
#include <QString>
#include <QStringList>

// One text per entry of a list (names, formats, descriptions), to compare lists at once.
template <typename T, typename Text>
QStringList text_list(const QList<T>& list, Text text)
{
    QStringList out;
    for (const T& entry : list) out << text(entry);
    return out;
}

inline QString description_of(const LocalCameraProfile& profile)
{
    return profile.description();
}
