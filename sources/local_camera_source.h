#pragma once

#include "platform/media/camera_device_source.h"
#include "sources/local_camera_profile.h"

#include <QList>
#include <QString>

// A channel's local camera. The listing operations below need no running capture.
class LocalCameraSource {
public:
    // Usable cameras in enumeration order, without software sources and virtual cameras.
    // On failure: an empty list and a non-empty error text.
    static QList<LocalCameraDevice> devices(QString* error);
    static QList<LocalCameraDevice> devices(QString* error, platform::media::CameraDeviceSource& source);

    static bool isSoftwareCamera(const QString& symbolicLink, const QString& friendlyName, bool softwareSource);

    // The native formats of one camera in display order, duplicates dropped. On failure:
    // an empty list and a non-empty error text.
    static QList<LocalCameraProfile> profiles(const QString& deviceIdentifier, QString* error);
    static QList<LocalCameraProfile> profiles(const QString& deviceIdentifier, QString* error,
                                              platform::media::CameraDeviceSource& source);

    // Index of the profile to preselect, or -1 when none is usable.
    static int recommendedProfile(const QList<LocalCameraProfile>& profiles);
};
