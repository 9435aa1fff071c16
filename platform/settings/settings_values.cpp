/*
 * Converts settings values to typed registry values and back. Integers become DWORD or QWORD
 * numbers, texts strings, string lists multi-strings and byte arrays binary; every other type is
 * streamed with QDataStream and its bytes stored one per UTF-16 unit inside "@Variant(…)". Reading
 * reverses the mapping, and a "@Variant(" string is decoded only after StreamedValueCheck has
 * walked its bytes and Qt's own reader then succeeds; any other string comes back as text. Plain
 * text starting with '@' is stored with one more '@', so it never reads as a marker.
 */
#include "platform/settings/settings_values.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>

namespace {

// Writing and reading use this one stream version, so the layout StreamedValueCheck expects and
// the stored bytes agree.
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
    // Each byte becomes a unit from 0 to 255; a double, for instance, streams as a 4-byte type, a
    // 1-byte null flag and 8 bytes, so 13 units stand between "@Variant(" and ")".
    for (char byte : bytes) text.append(QChar(char16_t(static_cast<unsigned char>(byte))));
    return text + QLatin1Char(')');
}

// Walks one streamed value before Qt decodes it. Qt's reader trusts the counts it reads
// (a list reserves room for every element it announces) and recurses into nested lists
// without a limit, so a few damaged bytes could ask for gigabytes or exhaust the stack.
// Only the kinds of value this store writes pass, whole (every element a count announces
// is there) and with a bounded nesting; anything else reads as text.
class StreamedValueCheck {
public:
    // Keeps a reference, so the byte array must outlive the check.
    explicit StreamedValueCheck(const QByteArray& bytes) : bytes_(bytes) {}

    // Bytes left over after the one value fail the check.
    bool wholeValue() { return value(0) && at_ == bytes_.size(); }

private:
    static constexpr int kDeepest = 16;

    qsizetype left() const { return bytes_.size() - at_; }
    bool skip(qint64 n)
    {
        // A negative or too-large length fails instead of moving past the end.
        if (n < 0 || n > left()) return false;
        at_ += qsizetype(n);
        return true;
    }
    bool count(quint32* n)
    {
        if (left() < 4) return false;
        // Big-endian, the byte order QDataStream writes by default.
        const auto* p = reinterpret_cast<const uchar*>(bytes_.constData() + at_);
        *n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        at_ += 4;
        return true;
    }
    // QString and QByteArray: a byte count, all ones for a null one.
    bool counted(bool utf16)
    {
        quint32 n = 0;
        if (!count(&n)) return false;
        if (n == 0xFFFFFFFFu) return true;
        // A UTF-16 string needs an even byte count, e.g. 6 bytes for three units; the all-ones
        // null marker has no bytes after it.
        return (!utf16 || n % 2 == 0) && skip(n);
    }
    bool value(int depth)
    {
        quint32 type = 0, n = 0;
        // Each value starts with its 4-byte type id and a 1-byte null flag; nesting deeper than
        // kDeepest fails, so depths 0 to 16 pass.
        if (depth > kDeepest || !count(&type) || !skip(1)) return false;  // type, then the null flag
        switch (type) {
            case QMetaType::Bool:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                return skip(1);
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::QChar:
                return skip(2);
            case QMetaType::Int:
            case QMetaType::UInt:
                return skip(4);
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::Float:  // streamed in double precision
            case QMetaType::QSize:
            case QMetaType::QPoint:
                return skip(8);
            case QMetaType::QColor:  // spec, then alpha, red, green, blue and padding as 16 bits
                return skip(11);
            case QMetaType::QRect:
            case QMetaType::QSizeF:
            case QMetaType::QPointF:
            case QMetaType::QLine:
                return skip(16);
            case QMetaType::QRectF:
            case QMetaType::QLineF:
                return skip(32);
            case QMetaType::QString:
                return counted(true);
            case QMetaType::QByteArray:
                return counted(false);
            case QMetaType::QStringList:
                if (!count(&n)) return false;
                // String list elements are bare strings without a type header.
                for (quint32 i = 0; i < n; ++i)
                    if (!counted(true)) return false;
                return true;
            case QMetaType::QVariantList:
                if (!count(&n)) return false;
                for (quint32 i = 0; i < n; ++i)
                    if (!value(depth + 1)) return false;
                return true;
            case QMetaType::QVariantMap:
            case QMetaType::QVariantHash:
                if (!count(&n)) return false;
                for (quint32 i = 0; i < n; ++i)
                    if (!counted(true) || !value(depth + 1)) return false;
                return true;
            default:
                // Any type not listed fails, so the string is returned as text.
                return false;
        }
    }

    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

// The value in "@Variant(…)", or an invalid QVariant when the text does not decode.
QVariant unstreamedVariant(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Takes the units between the prefix and the closing ')'; a unit above 0xFF cannot have come
    // from streamedVariant and rejects the text.
    for (qsizetype i = kVariantPrefix.size(); i < text.size() - 1; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit > 0xFF) return {};
        bytes.append(char(unit));
    }
    if (!StreamedValueCheck(bytes).wholeValue()) return {};
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    QVariant value;
    stream >> value;
    // Qt's own status, the end of the stream and a valid result are still required after the
    // check.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || !value.isValid()) return {};
    return value;
}

}  // namespace

RegistryValue settingsRegistryValue(const QVariant& value)
{
    // The marker "@Invalid()" is the one string settingsVariant turns back into an invalid
    // QVariant.
    if (!value.isValid()) return stringValue(kInvalid);
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            // Negative values keep their two's-complement bits: -1 is stored as 0xFFFFFFFF and
            // reads back as -1.
            return numberValue(RegistryType::Dword, uint32_t(value.toInt()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
            // Read back as int, so an unsigned value above 2147483647 returns negative: 3000000000
            // comes back as -1294967296.
            return numberValue(RegistryType::Dword, value.toUInt());
        case QMetaType::LongLong:
        case QMetaType::Long:
            return numberValue(RegistryType::Qword, uint64_t(value.toLongLong()));
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            return numberValue(RegistryType::Qword, value.toULongLong());
        case QMetaType::Bool:
            // Reading returns the text "true" or "false", not a bool.
            return stringValue(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        case QMetaType::QString: {
            const QString text = value.toString();
            // For example "@home" is stored as "@@home".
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
            for (const std::u16string& text : value.list) list.append(QStringView(text).toString());
            return list;
        }
        case RegistryType::Binary:
            return QByteArray(reinterpret_cast<const char*>(value.bytes.data()), qsizetype(value.bytes.size()));
        case RegistryType::String:
            break;
    }
    // Unit for unit: QString::fromStdU16String reads a leading U+FEFF or U+FFFE as a
    // byte-order mark, dropping the first and turning every unit after the second.
    const QString text = QStringView(value.text).toString();
    // One '@' is dropped, so "@@Invalid()" reads as the text "@Invalid()" and not as an invalid
    // value.
    if (text.startsWith(QStringLiteral("@@"))) return text.mid(1);
    if (text == kInvalid) return {};
    if (text.startsWith(kVariantPrefix) && text.endsWith(QLatin1Char(')'))) {
        const QVariant decoded = unstreamedVariant(text);
        if (decoded.isValid()) return decoded;
    }
    // Plain text, including a "@Variant(" string that failed to decode.
    return text;
}
