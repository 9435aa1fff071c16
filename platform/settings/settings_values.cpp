#include "platform/settings/settings_values.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
const QString kVariantPrefix = QStringLiteral("@Variant(");
const QString kInvalid = QStringLiteral("@Invalid()");

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

RegistryValue stringValue(const QString& text)
{
    RegistryValue v;
    v.type = RegistryType::String;
    v.text = u16(text);
    return v;
}

RegistryValue numberValue(RegistryType type, uint64_t number)
{
    RegistryValue v;
    v.type = type;
    v.number = number;
    return v;
}

QString streamedVariant(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream << value;
    QString text = kVariantPrefix;
    text.reserve(text.size() + bytes.size() + 1);
    for (char byte : bytes) text.append(QChar(char16_t(static_cast<unsigned char>(byte))));
    return text + QLatin1Char(')');
}

// The value in "@Variant(…)", or an invalid QVariant when the text does not decode.
QVariant unstreamedVariant(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = kVariantPrefix.size(); i < text.size() - 1; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit > 0xFF) return {};
        bytes.append(char(unit));
    }
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    QVariant value;
    stream >> value;
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || !value.isValid()) return {};
    return value;
}

}  // namespace

RegistryValue settingsRegistryValue(const QVariant& value)
{
    if (!value.isValid()) return stringValue(kInvalid);
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            return numberValue(RegistryType::Dword, uint32_t(value.toInt()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
            return numberValue(RegistryType::Dword, value.toUInt());
        case QMetaType::LongLong:
        case QMetaType::Long:
            return numberValue(RegistryType::Qword, uint64_t(value.toLongLong()));
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            return numberValue(RegistryType::Qword, value.toULongLong());
        case QMetaType::Bool:
            return stringValue(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        case QMetaType::QString: {
            const QString text = value.toString();
            return stringValue(text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text);
        }
        case QMetaType::QStringList: {
            RegistryValue v;
            v.type = RegistryType::MultiString;
            for (const QString& text : value.toStringList()) v.list.push_back(u16(text));
            return v;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            RegistryValue v;
            v.type = RegistryType::Binary;
            v.bytes.assign(bytes.begin(), bytes.end());
            return v;
        }
        default:
            return stringValue(streamedVariant(value));
    }
}

QVariant settingsVariant(const RegistryValue& value)
{
    switch (value.type) {
        case RegistryType::Dword:
            return int(int32_t(uint32_t(value.number)));
        case RegistryType::Qword:
            return qlonglong(value.number);
        case RegistryType::MultiString: {
            QStringList list;
            list.reserve(qsizetype(value.list.size()));
            for (const std::u16string& text : value.list) list.append(QString::fromStdU16String(text));
            return list;
        }
        case RegistryType::Binary:
            return QByteArray(reinterpret_cast<const char*>(value.bytes.data()), qsizetype(value.bytes.size()));
        case RegistryType::String:
            break;
    }
    const QString text = QString::fromStdU16String(value.text);
    if (text.startsWith(QStringLiteral("@@"))) return text.mid(1);
    if (text == kInvalid) return {};
    if (text.startsWith(kVariantPrefix) && text.endsWith(QLatin1Char(')'))) {
        const QVariant decoded = unstreamedVariant(text);
        if (decoded.isValid()) return decoded;
    }
    return text;
}
