/*
 * Implements LocalCameraProfile's rate arithmetic, capturability test, duplicate comparison,
 * display text and round trip through a settings map.
 */
#include "sources/local_camera_profile.h"

double LocalCameraProfile::frameRate() const
{
    // Guarding the denominator gives 0 instead of a division by zero. For example, 30000/1001
    // gives about 29.97.
    return fpsDenominator == 0 ? 0.0 : double(fpsNumerator) / double(fpsDenominator);
}

bool LocalCameraProfile::usable() const
{
    return unsupportedReason.isEmpty() &&
           (format == QLatin1String("NV12") || format == QLatin1String("YUY2") || format == QLatin1String("H.264")) &&
           width > 0 && height > 0 && fpsNumerator != 0 && fpsDenominator != 0;
}

bool LocalCameraProfile::matches(const LocalCameraProfile& other) const
{
    // Cross-multiplying in 64 bits compares the rates as fractions without overflow, so 60/2
    // matches 30/1.
    return format == other.format && width == other.width && height == other.height &&
           uint64_t(fpsNumerator) * other.fpsDenominator == uint64_t(other.fpsNumerator) * fpsDenominator;
}

QString LocalCameraProfile::description() const
{
    // Three decimals, then trailing zeros and a bare dot are removed: 29.970 becomes 29.97 and
    // 30.000 becomes 30.
    QString rate = QString::number(frameRate(), 'f', 3);
    while (rate.endsWith(QLatin1Char('0'))) rate.chop(1);
    if (rate.endsWith(QLatin1Char('.'))) rate.chop(1);
    QString reason = unsupportedReason.isEmpty() ? QString() : QStringLiteral(" · %1").arg(unsupportedReason);
    return QStringLiteral("%1×%2 · %3fps · %4%5").arg(width).arg(height).arg(rate, format, reason);
}

QVariantMap LocalCameraProfile::settings() const
{
    return QVariantMap{
        {QStringLiteral("format"), format},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("fpsNumerator"), fpsNumerator},
        {QStringLiteral("fpsDenominator"), fpsDenominator},
    };
}

LocalCameraProfile LocalCameraProfile::fromSettings(const QVariantMap& values)
{
    LocalCameraProfile profile;
    profile.format = values.value(QStringLiteral("format")).toString();
    profile.width = values.value(QStringLiteral("width")).toInt();
    profile.height = values.value(QStringLiteral("height")).toInt();
    profile.fpsNumerator = values.value(QStringLiteral("fpsNumerator")).toUInt();
    // A missing denominator reads as 1, while every other missing key reads as zero or empty.
    profile.fpsDenominator = values.value(QStringLiteral("fpsDenominator"), 1u).toUInt();
    return profile;
}
