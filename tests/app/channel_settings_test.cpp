/*
 * Tests for the per-channel settings store and its helpers. Loading a channel from an empty store
 * gives the default receiver names and a generated identity, and writes both back. The legacy
 * top-level keys move into channel 0 without overwriting what it already has. Stored values of
 * unexpected types are read without being lost. The policy and source-mode decoders map only exact
 * values. Receiver names are judged by UTF-8 length, by content, and against the other channels'
 * names.
 */
#include "app/channel_settings.h"
#include "tests/canvas/typed_settings.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

#include <ostream>

namespace {

class ChannelSettingsTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // The INI file lives in a fresh temporary folder, so each test starts with an empty store.
    AppSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
};

TEST_F(ChannelSettingsTest, EmptyStoreGetsDefaultNamesAndPersistedIdentities)
{
    const QString expected[] = {"Corvane-PC", "Corvane-PC #2", "Corvane-PC #3", "Corvane-PC #4"};
    // The anchors \A and \z make the whole text match: "02" followed by exactly five
    // colon-separated pairs of lowercase hex digits.
    const QRegularExpression identityForm(R"(\A02(:[0-9a-f]{2}){5}\z)");
    QStringList identities;
    for (int i = 0; i < 4; ++i) {
        const StoredChannel channel = loadChannelSettings(settings, i);
        EXPECT_EQ(channel.receiverName, expected[i]);
        EXPECT_TRUE(identityForm.match(channel.identity).hasMatch()) << channel.identity.toStdString();
        EXPECT_EQ(settings.value(QStringLiteral("channels/%1/receiverName").arg(i)).toString(), expected[i]);
        EXPECT_EQ(settings.value(QStringLiteral("channels/%1/identity").arg(i)).toString(), channel.identity);
        identities << channel.identity;
    }
    // Once duplicates are dropped, the list still holds four entries only if every channel got its
    // own identity.
    identities.removeDuplicates();
    EXPECT_EQ(identities.size(), 4);
    // Read again: the saved identity stays, an empty stored name stays empty.
    settings.setValue("channels/1/receiverName", "");
    EXPECT_EQ(loadChannelSettings(settings, 0).identity, identities[0]);
    EXPECT_EQ(loadChannelSettings(settings, 1).receiverName, "");
}

TEST_F(ChannelSettingsTest, LegacyKeysMoveIntoChannelZeroOnlyWhenItHasNone)
{
    settings.setValue("receiverName", "Old name");
    settings.setValue("identity", "02:aa:bb:cc:dd:ee");
    // Channel 0 already has an identity, so the legacy one must not replace it, while the legacy
    // name moves in because channel 0 has none.
    settings.setValue("channels/0/identity", "02:11:22:33:44:55");
    settings.setValue("outputFps", 30);
    settings.setValue("usbDevice", "x");
    settings.setValue("channels/2/cameraFpsLimit", 30);
    migrateLegacyChannelSettings(settings);
    EXPECT_EQ(settings.value("channels/0/receiverName").toString(), "Old name");
    EXPECT_EQ(settings.value("channels/0/identity").toString(), "02:11:22:33:44:55");
    for (const char* gone : {"receiverName", "identity", "outputFps", "usbDevice"})
        EXPECT_FALSE(settings.contains(gone)) << gone;
    // Migration does not remove the per-channel cameraFpsLimit key; loading channel 2 is what
    // drops it.
    loadChannelSettings(settings, 2);
    EXPECT_FALSE(settings.contains("channels/2/cameraFpsLimit"));
}

// Values of a channel that read as something unexpected (another type, a list, an empty
// text where the identity goes). The channel runs on what they give or on its defaults.
// The store keeps a stored name whatever it reads as; an identity is written only where
// none gives a text, so that the channel keeps one identity from start to start.
struct StoredChannelCase {
    const char* name;
    const char* key;  // below "channels/1/"
    QVariant stored;
    QString receiverName;  // as the channel reads it
    bool identityKept;     // the stored identity is the channel's
    // Both the value and its metaType are compared, so a rewrite that converts the same value to
    // another type counts as replaced.
    bool storeKept;        // the stored value is still there, unchanged
};

void PrintTo(const StoredChannelCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredChannelValues : public testing::TestWithParam<StoredChannelCase> {};

TEST_P(StoredChannelValues, AreReadWithoutBeingReplaced)
{
    // The store is opened from a TypedSettingsFile, not from the fixture's plain INI file.
    TypedSettingsFile file;
    AppSettings settings = file.open();
    const QString key = QStringLiteral("channels/1/") + QLatin1String(GetParam().key);
    settings.setValue(key, GetParam().stored);
    const StoredChannel channel = loadChannelSettings(settings, 1);
    EXPECT_EQ(channel.receiverName, GetParam().receiverName);
    EXPECT_FALSE(channel.identity.isEmpty());
    // The identity is compared with stored.toString(), so the number 42 counts as kept when the
    // channel's identity reads "42".
    EXPECT_EQ(channel.identity == GetParam().stored.toString(), GetParam().identityKept);
    EXPECT_EQ(
        settings.value(key) == GetParam().stored && settings.value(key).metaType() == GetParam().stored.metaType(),
        GetParam().storeKept);
    // The other value was missing and is filled in.
    EXPECT_TRUE(settings.contains("channels/1/receiverName"));
    EXPECT_TRUE(settings.contains("channels/1/identity"));
}

// "Corvane-PC #2" is channel 1's default name. A name stored as a list reads as empty and is still
// left in place. An identity stored as a map, or as empty text, gives no usable text, so it is the
// only kind that gets replaced.
INSTANTIATE_TEST_SUITE_P(
    Load, StoredChannelValues,
    testing::Values(
        StoredChannelCase{"NameAsANumber", "receiverName", 5, "5", false, true},
        StoredChannelCase{"NameAsAList", "receiverName", QStringList{"a", "b"}, "", false, true},
        StoredChannelCase{"NameAsBytesOfInvalidUtf8", "receiverName", QByteArray("\xff\xfe"),
                          QString::fromUtf8("\xff\xfe"), false, true},
        StoredChannelCase{"NameEmpty", "receiverName", QString(""), "", false, true},
        StoredChannelCase{"IdentityAsAMapIsReplaced", "identity", QVariantMap{{"a", 1}}, "Corvane-PC #2", false, false},
        StoredChannelCase{"IdentityAsANumber", "identity", 42, "Corvane-PC #2", true, true},
        StoredChannelCase{"IdentityEmptyIsReplaced", "identity", QString(""), "Corvane-PC #2", false, false},
        StoredChannelCase{"IdentityKept", "identity", "02:01:02:03:04:05", "Corvane-PC #2", true, true}),
    [](const testing::TestParamInfo<StoredChannelCase>& info) { return std::string(info.param.name); });

struct PolicyCase {
    QVariant stored;
    int index;
};

TEST(DecodePolicy, OnlyTheIntegerOneSelectsTheCpu)
{
    // Only the integer 1 selects index 1. The text "1", the values 2 and -1, and a null variant
    // all fall back to 0.
    const PolicyCase cases[] = {
        {QVariant(), 0},  {QVariant(0), 0}, {QVariant(1), 1}, {QVariant(2), 0}, {QVariant(QString("1")), 0},
        {QVariant(-1), 0}};
    for (const PolicyCase& c : cases)
        EXPECT_EQ(decodePolicyIndex(c.stored), c.index) << c.stored.toString().toStdString();
}

TEST(SourceMode, MapsTheStoredTypeCaseSensitively)
{
    // Only the exact texts "localCamera" and "androidCamera" map to 3 and 4. Any other case or
    // text, including empty, maps to 0.
    EXPECT_EQ(sourceModeFromSetting("localCamera"), 3);
    EXPECT_EQ(sourceModeFromSetting("androidCamera"), 4);
    EXPECT_EQ(sourceModeFromSetting("LocalCamera"), 0);
    EXPECT_EQ(sourceModeFromSetting("wireless"), 0);
    EXPECT_EQ(sourceModeFromSetting(""), 0);
}

struct NameCase {
    const char* name;
    QString candidate;
    int duplicateOf;  // -1 accepted, 0 refused for its form, n>0 duplicate of channel n
};

// Names the case in test listings.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiverName : public testing::TestWithParam<NameCase> {};

TEST_P(ReceiverName, IsJudgedAgainstTheOtherChannels)
{
    // Channel 0 is the one being edited, so its own name is accepted. Duplicates are reported by
    // one-based channel number: a clash with index 1 ("Studio") is reported as channel 2.
    const std::array<QString, 4> names = {"Corvane-PC", "Studio", " Desk PC ", QString::fromUtf8("直播间")};
    const QString problem = receiverNameProblem(GetParam().candidate, names, 0);
    if (GetParam().duplicateOf < 0) {
        EXPECT_TRUE(problem.isEmpty()) << GetParam().name << ": " << problem.toStdString();
    } else if (GetParam().duplicateOf == 0) {
        EXPECT_EQ(problem, QString::fromUtf8("接收名称需为 1–50 字节，且不能包含 .local 或换行。")) << GetParam().name;
    } else {
        EXPECT_EQ(problem, QString::fromUtf8("接收名称与通道 %1 重复，请使用不同的名称。").arg(GetParam().duplicateOf))
            << GetParam().name;
    }
}

// Length is counted in UTF-8 bytes after trimming. Sixteen CJK characters are 48 bytes and pass,
// seventeen are 51 and fail. ".local" is refused in any case and anywhere in the name, as
// "a.locals" shows. Duplicates ignore case and surrounding blanks, so "Desk PC" clashes with "
// Desk PC ".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverName,
    testing::Values(NameCase{"16 CJK = 48 bytes", QString(16, QChar(0x4e2d)), -1},
                    NameCase{"17 CJK = 51 bytes", QString(17, QChar(0x4e2d)), 0},
                    NameCase{"50 ASCII", QString(50, QLatin1Char('a')), -1},
                    NameCase{"51 ASCII", QString(51, QLatin1Char('a')), 0},
                    NameCase{"surrounding blanks trimmed", "  " + QString(50, QLatin1Char('a')) + "  ", -1},
                    NameCase{"empty", "", 0}, NameCase{"blank only", "   ", 0}, NameCase{".LOCAL", "Studio.LOCAL", 0},
                    NameCase{".local inside", "a.locals", 0}, NameCase{"line feed", "a\nb", 0},
                    NameCase{"own name", "Corvane-PC", -1}, NameCase{"case differs", "studio", 2},
                    NameCase{"blanks differ", "Desk PC", 3}, NameCase{"CJK duplicate", QString::fromUtf8("直播间"), 4},
                    NameCase{"distinct", "Kitchen", -1}),
    CaseName());

}  // namespace
