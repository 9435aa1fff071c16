#pragma once

#include <QString>
#include <QStringList>

#include <array>

#include "platform/settings/app_settings.h"
#include "sources/local_camera_profile.h"

// The channel part of the per-user settings: keys under "channels/%1", the keys of
// earlier versions, and the receiver-name rules. Plain functions on the GUI thread.

// What one channel reads at start-up.
struct StoredChannel {
    QString receiverName;
    QString identity;
    int sourceMode = 0;  // 0 AirPlay, 3 local camera, 4 Android
    LocalCameraConfig localCamera;
    QString localCameraName;
};

// Moves the top-level "receiverName" and "identity" of the layout without channel
// groups into channel 0 (unless it has its own) and removes obsolete keys.
void migrateLegacyChannelSettings(AppSettings& settings);

// "channels/%1": drops obsolete keys, reads the channel with its defaults, generates
// an identity when none is stored, and stores the default name where none was stored
// and an identity where none gives a text; a stored name is never replaced.
StoredChannel loadChannelSettings(AppSettings& settings, int index);

// "02:xx:xx:xx:xx:xx" from the first five bytes of a new random UUID.
QString generateReceiverIdentity();

// "videoAcceleration": 1 selects the CPU (index 1), anything else automatic (0).
int decodePolicyIndex(const QVariant& stored);

// "channels/%1/sourceType" to a mode: "localCamera" 3, "androidCamera" 4, else 0.
int sourceModeFromSetting(const QString& sourceType);

// The first reason a wireless receiver name is refused, translated; empty when the
// trimmed `name` is acceptable for channel `self` among the four channels' names.
QString receiverNameProblem(const QString& name, const std::array<QString, 4>& channelNames, int self);
