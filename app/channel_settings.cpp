/*
 * Keeps per-channel settings under "channels/N", checks receiver names and makes receiver
 * identities. migrateLegacyChannelSettings must run before channel 0 is loaded. Otherwise
 * loadChannelSettings would write a fresh identity for channel 0, and the migration would then
 * leave the old top-level one behind and delete it. Loading writes back any default name or new
 * identity it had to make, so the next start reads the same values. receiverNameProblem returns a
 * translated reason, or an empty string when the name is acceptable.
 */
#include "app/channel_settings.h"

#include "language/ui_text.h"

#include <QUuid>

namespace {

// Keys of earlier layouts; they are removed whether or not they are present.
constexpr const char* kObsoleteTopLevel[] = {
    "videoSettingsVersion", "outputResolution", "outputScale", "outputCanvasHeight", "outputFps",
    "outputWidth",          "outputHeight",     "mode",        "usbDevice",          "sourceWidth",
    "sourceHeight",         "sourceFps",
};
constexpr const char* kObsoletePerChannel[] = {"cameraFpsLimit", "sourceWidth", "sourceHeight", "sourceFps"};
// The limit counts UTF-8 bytes, not characters: 17 three-byte characters make 51 bytes and are
// refused.
constexpr int kMaxNameBytes = 50;

}  // namespace

void migrateLegacyChannelSettings(AppSettings& settings)
{
    for (const char* key : {"receiverName", "identity"}) {
        const QString top = QString::fromLatin1(key);
        const QString channel0 = QStringLiteral("channels/0/") + top;
        // Copies only when channel 0 has no value of its own, so migration never overwrites one;
        // the top-level key is removed either way, so a second run finds nothing to move.
        if (settings.contains(top) && !settings.contains(channel0)) settings.setValue(channel0, settings.value(top));
        settings.remove(top);
    }
    for (const char* key : kObsoleteTopLevel) settings.remove(QString::fromLatin1(key));
}

StoredChannel loadChannelSettings(AppSettings& settings, int index)
{
    StoredChannel channel;
    // Every key below is relative to this group until endGroup, which must run before returning.
    settings.beginGroup(QStringLiteral("channels/%1").arg(index));
    for (const char* key : kObsoletePerChannel) settings.remove(QString::fromLatin1(key));
    // Index 0 gets the bare default name; index 2 gets the same text with " #3" appended, a
    // one-based channel number.
    const QString defaultName =
        index == 0 ? QStringLiteral("Corvane-PC") : QStringLiteral("Corvane-PC #%1").arg(index + 1);
    // Checked before value() supplies the default, so that only an absent name is written back.
    const bool namePresent = settings.contains(QStringLiteral("receiverName"));
    channel.receiverName = settings.value(QStringLiteral("receiverName"), defaultName).toString();
    channel.identity = settings.value(QStringLiteral("identity")).toString();
    // A missing or unknown sourceType falls back to mode 0.
    channel.sourceMode = sourceModeFromSetting(settings.value(QStringLiteral("sourceType")).toString());
    channel.localCamera.deviceIdentifier = settings.value(QStringLiteral("localCameraId")).toString();
    channel.localCameraName = settings.value(QStringLiteral("localCameraName")).toString();
    channel.localCamera.profile =
        LocalCameraProfile::fromSettings(settings.value(QStringLiteral("localCameraProfile")).toMap());
    // A stored name is never replaced, whatever it reads as: only a missing one is
    // written. The identity is written only when none gives a text: a value that is no
    // identity is of no use, and a fresh one at every start would make the phones see a
    // new receiver each time.
    if (!namePresent) settings.setValue(QStringLiteral("receiverName"), channel.receiverName);
    if (channel.identity.isEmpty()) {
        channel.identity = generateReceiverIdentity();
        settings.setValue(QStringLiteral("identity"), channel.identity);
    }
    settings.endGroup();
    return channel;
}

QString generateReceiverIdentity()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    QStringList pairs;
    // Each of the first five random bytes becomes two lowercase hex digits; byte 10 becomes "0a".
    for (int i = 0; i < 5; ++i) pairs << QStringLiteral("%1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0'));
    // A fixed leading pair and the five pairs give six colon-separated pairs.
    return QStringLiteral("02:%1:%2:%3:%4:%5").arg(pairs[0], pairs[1], pairs[2], pairs[3], pairs[4]);
}

int decodePolicyIndex(const QVariant& stored)
{
    // Only a true integer 1 selects the CPU; text such as "1" is no stored choice.
    const bool integral = stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong ||
                          stored.typeId() == QMetaType::UInt || stored.typeId() == QMetaType::ULongLong;
    // An integer 1 of any of the four types gives 1; 1.0 as a double, the string "1", or an
    // invalid variant give 0.
    return integral && stored.toLongLong() == 1 ? 1 : 0;
}

int sourceModeFromSetting(const QString& sourceType)
{
    if (sourceType == QLatin1String("localCamera")) return 3;
    if (sourceType == QLatin1String("androidCamera")) return 4;
    return 0;
}

QString receiverNameProblem(const QString& rawName, const std::array<QString, 4>& channelNames, int self)
{
    const QString name = rawName.trimmed();
    // Trimmed first, so surrounding spaces neither count toward the 50 bytes nor hide a duplicate.
    if (name.isEmpty() || name.toUtf8().size() > kMaxNameBytes ||
        name.contains(QLatin1String(".local"), Qt::CaseInsensitive) || name.contains(QLatin1Char('\n')))
        return uiText("接收名称需为 1–50 字节，且不能包含 .local 或换行。");
    for (int k = 0; k < int(channelNames.size()); ++k) {
        // Skipping `self` keeps a channel from clashing with its own stored name; the first clash
        // found wins and is reported one-based, so k = 1 reads as channel 2.
        if (k != self && name.compare(channelNames[k].trimmed(), Qt::CaseInsensitive) == 0)
            return uiText("接收名称与通道 %1 重复，请使用不同的名称。").arg(k + 1);
    }
    // An empty string means the name is accepted.
    return QString();
}
