#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One local camera as listed to the user.
struct LocalCameraDevice {
    QString identifier;  // the device's stable link; never empty
    QString name;        // friendly name, "摄像头" when the device has none
};

// One native capture format of a camera.
struct LocalCameraProfile {
    QString format;  // "NV12", "YUY2", "H.264", "MJPEG", a four-character code or a braced identifier
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fpsNumerator = 0;  // reduced fraction
    uint32_t fpsDenominator = 1;
    QString unsupportedReason;  // empty when the format can be captured

    // numerator / denominator; 0 when the denominator is 0.
    double frameRate() const;
    // Capturable: no reason, one of the three captured formats, a size and a rate.
    bool usable() const;
    // Same format, size and frame rate as a fraction; the reason is not compared.
    bool matches(const LocalCameraProfile& other) const;
    // "1920×1080 · 30fps · NV12", followed by " · <reason>" when it has one.
    QString description() const;
    // The five settings keys; the reason is not stored.
    QVariantMap settings() const;
    // Reads the settings keys back without validating them.
    static LocalCameraProfile fromSettings(const QVariantMap& values);
};

Q_DECLARE_METATYPE(LocalCameraProfile)

// A channel's camera choice.
struct LocalCameraConfig {
    QString deviceIdentifier;
    LocalCameraProfile profile;
};
