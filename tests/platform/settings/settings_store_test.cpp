// The settings entry point keeps its values in the registry layer with their types, and
// two processes on it see each other's saves.
#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QMap>
#include <QProcess>
#include <QRectF>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "tests/support/case_name.h"
#include "tests/support/qstring_printer.h"
#include "tests/support/registry_values.h"

namespace {

// The test's own settings home; the test key is in force (CORVANE_CAMERA_TEST=1).
class SettingsStore : public testing::Test {
protected:
    // Built once for the whole suite and kept to program exit; argc and argv are static because
    // QCoreApplication keeps the argc reference and the argv pointer for its whole life, so locals
    // would dangle once this function returns.
    static void SetUpTestSuite()
    {
        // QProcess wants an application object.
        static int argc = 1;
        static char name[] = "platform_settings_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // Saves both variables before changing them so TearDown can put them back; each test gets its
    // own empty temporary directory as its configuration home, so no settings file carries over
    // between tests.
    void SetUp() override
    {
        // Failing here stops the test before either variable is touched.
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("XDG_CONFIG_HOME");
        savedTest_ = qgetenv("CORVANE_CAMERA_TEST");
        qputenv("XDG_CONFIG_HOME", home_.path().toLocal8Bit());
        qputenv("CORVANE_CAMERA_TEST", "1");
    }
    // Runs after every test, including one whose assertions failed, so a later test does not
    // inherit this test's home.
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", savedHome_);
        qputenv("CORVANE_CAMERA_TEST", savedTest_);
    }

    // Same form the probe's write command decodes: the QVariant through a default-version
    // QDataStream, then base64, which is plain ASCII and so passes safely as a command-line
    // argument.
    static QByteArray streamed(const QVariant& value)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << value;
        return bytes.toBase64();
    }

    // Runs the probe as another program; its output, or nothing when it failed.
    static QByteArray probe(const QStringList& arguments)
    {
        // SETTINGS_PROBE names the probe executable; the two EXPECTs record a failure without
        // stopping the caller, which still gets whatever output there was.
        QProcess process;
        process.start(QStringLiteral(SETTINGS_PROBE), arguments);
        // Waits up to 120000 ms, two minutes, for the probe to finish; on timeout the process
        // error text is reported.
        EXPECT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    static void probeWrite(const QString& key, const QVariant& value)
    {
        probe({QStringLiteral("write"), key, QString::fromLatin1(streamed(value))});
    }

    // The group's values as another program reads them.
    static QMap<QString, QVariant> probeDump(const QString& group)
    {
        QMap<QString, QVariant> values;
        // The output ends with a newline, so the split yields a trailing empty piece; that piece,
        // and any line without a tab, is skipped. The key is the text before the first tab, and
        // the value is the base64 after it, decoded back through QDataStream.
        for (const QByteArray& line : probe({QStringLiteral("dump"), group}).split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab < 0) continue;
            QVariant value;
            QDataStream stream(QByteArray::fromBase64(line.mid(tab + 1)));
            stream >> value;
            values.insert(QString::fromUtf8(line.left(tab)), value);
        }
        return values;
    }

    // The registry key under the current user where these tests expect AppSettings, with the test
    // variable set, to keep its values; the helpers below read the registry here directly,
    // bypassing AppSettings.
    static constexpr char16_t kSettingsKey[] = u"Software\\CorvaneLauncherTests\\VideoSettings";

    // Reads one stored value by its path relative to the settings' key, joined with a backslash; a
    // failed read is recorded, and the default RegistryValue is returned.
    static RegistryValue stored(const std::u16string& key, const std::u16string& name)
    {
        RegistryValue value;
        EXPECT_TRUE(
            registry_read_value(RegistryHive::CurrentUser, std::u16string(kSettingsKey) + u"\\" + key, name, &value));
        return value;
    }

    // Every value below the settings' key, each with its subkey relative to that key (empty for
    // values directly under it), its name and its data.
    static std::vector<RegistryTreeEntry> storedTree()
    {
        std::vector<RegistryTreeEntry> tree;
        EXPECT_TRUE(registry_read_tree(RegistryHive::CurrentUser, kSettingsKey, &tree));
        return tree;
    }

    // A fresh directory per test object, removed when the object is destroyed.
    QTemporaryDir home_;
    QByteArray savedHome_, savedTest_;
};

// Every case is written through AppSettings into one group, then checked twice: the raw registry
// value, and the value as the probe reads it in another process.
TEST_F(SettingsStore, ValuesKeepTheirTypesInTheStoreAndInAnotherProcess)
{
    struct Case {
        const char* name;
        QVariant written;
        // The raw registry form each written value is expected to take; nullopt marks one with no
        // typed form, expected as text starting with "@Variant(".
        std::optional<RegistryValue> stored;  // none: a "@Variant(…)" string
        QVariant read;                        // as another process reads it
    };
    // One entry is enough to make the map case go through the streamed form.
    QVariantMap map;
    map.insert(QStringLiteral("a"), 1);
    // Read types can differ from written ones: 4000000000u is stored as DWORD 4000000000 and reads
    // back as int(4000000000u), which is -294967296; ~qulonglong(0) reads as qlonglong(-1); a bool
    // becomes the text "true"; and text that already starts with '@' is stored with one more '@',
    // so it is not taken for a streamed value.
    const Case cases[] = {
        {"int", 42, registryNumber(RegistryType::Dword, 42), 42},
        {"negative int", -1, registryNumber(RegistryType::Dword, 0xFFFFFFFFu), -1},
        {"unsigned", 4000000000u, registryNumber(RegistryType::Dword, 4000000000u), int(4000000000u)},
        {"64-bit", qlonglong(1) << 40, registryNumber(RegistryType::Qword, uint64_t(1) << 40), qlonglong(1) << 40},
        {"unsigned 64-bit", ~qulonglong(0), registryNumber(RegistryType::Qword, UINT64_MAX), qlonglong(-1)},
        {"text", QStringLiteral("直播标题"), registryText(u"直播标题"), QStringLiteral("直播标题")},
        {"empty text", QString(""), registryText(u""), QString("")},
        {"digits as text", QStringLiteral("1"), registryText(u"1"), QStringLiteral("1")},
        {"text starting with @", QStringLiteral("@Variant(x)"), registryText(u"@@Variant(x)"),
         QStringLiteral("@Variant(x)")},
        {"bool", true, registryText(u"true"), QStringLiteral("true")},
        {"text list", QStringList{"a", "", "直播"}, registryList({u"a", u"", u"直播"}), QStringList{"a", "", "直播"}},
        {"empty list", QStringList{}, registryList({}), QStringList{}},
        {"byte array", QByteArray("\0\xff", 2), registryBytes({0, 0xff}), QByteArray("\0\xff", 2)},
        {"rectangle", QRectF(0.1, 0.2, 0.5, 0.6), std::nullopt, QRectF(0.1, 0.2, 0.5, 0.6)},
        {"double", 0.25, std::nullopt, 0.25},
        {"map", map, std::nullopt, map},
    };
    {
        // The object lives only in this block, and sync saves before the probe reads the store.
        AppSettings settings;
        settings.beginGroup(QStringLiteral("types"));
        for (const Case& c : cases) settings.setValue(QString::fromLatin1(c.name), c.written);
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    const QMap<QString, QVariant> other = probeDump(QStringLiteral("types"));
    for (const Case& c : cases) {
        const std::u16string name = QString::fromLatin1(c.name).toStdU16String();
        const RegistryValue value = stored(u"types", name);
        // rfind(…, 0) == 0 checks that the stored text starts with "@Variant(".
        if (c.stored) {
            EXPECT_EQ(value, *c.stored) << c.name;
        } else {
            EXPECT_EQ(value.type, RegistryType::String) << c.name;
            EXPECT_EQ(value.text.rfind(u"@Variant(", 0), 0u) << c.name;
        }
        ASSERT_TRUE(other.contains(QString::fromLatin1(c.name))) << c.name;
        const QVariant read = other.value(QString::fromLatin1(c.name));
        // The type is checked as well as the value, because QVariant equality compares numbers
        // across types, so an int read back as qlonglong would still compare equal.
        EXPECT_EQ(read.metaType(), c.read.metaType()) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
    }
    // The group must hold the cases and nothing more.
    EXPECT_EQ(other.size(), qsizetype(std::size(cases)));
}

// Values put straight into the registry, as another program would, must read through AppSettings
// as what they are: broken "@Variant(" texts and a single leading '@' come back as the literal
// text, and a DWORD comes back as int.
TEST_F(SettingsStore, ValuesAnotherProgramWroteReadAsWhatTheyAre)
{
    struct Case {
        const char* name;
        RegistryValue stored;
        QVariant read;
    };
    const Case cases[] = {
        {"damaged variant", registryText(u"@Variant(\u76f4)"), QStringLiteral("@Variant(\u76f4)")},
        {"cut variant", registryText(u"@Variant(\x01)"), QStringLiteral("@Variant(\x01)")},
        {"plain @", registryText(u"@home"), QStringLiteral("@home")},
        {"dword", registryNumber(RegistryType::Dword, 7), 7},
    };
    // Written under the subkey "raw", which AppSettings reads as the group "raw/".
    for (const Case& c : cases)
        ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser,
                                         u"Software\\CorvaneLauncherTests\\VideoSettings\\raw",
                                         QString::fromLatin1(c.name).toStdU16String(), c.stored));
    AppSettings settings;
    for (const Case& c : cases) {
        const QVariant read = settings.value(QStringLiteral("raw/") + QString::fromLatin1(c.name));
        EXPECT_EQ(read.metaType(), c.read.metaType()) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
    }
}

// A text, name or group another program stored that starts with U+FEFF or U+FFFE (a
// byte-order mark, as a text taken from a file may begin) reads as it is stored, unit
// for unit, and a save leaves it so: taken as a mark, the first would be dropped and
// the second would turn the rest of the text byte for byte.
TEST_F(SettingsStore, TextsStartingWithAByteOrderMarkReadAndSaveAsStored)
{
    // The group begins with U+FFFE and the value name with U+FEFF, so both a key name and a value
    // name are covered, as well as the text and the list items.
    const std::u16string group = u"\uFFFEab";
    const std::u16string name = u"\uFEFFname";
    const RegistryValue text = registryText(u"\uFFFE\u76f4\u64ad");
    const RegistryValue list = registryList({u"\uFEFFa", u"\uFFFEb"});
    const std::u16string key = u"Software\\CorvaneLauncherTests\\VideoSettings\\" + group;
    ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, key, name, text));
    ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, key, u"list", list));

    AppSettings settings;
    const QString path = QStringView(group).toString() + QLatin1Char('/');
    EXPECT_EQ(settings.value(path + QStringView(name).toString()), QVariant(QStringView(text.text).toString()));
    EXPECT_EQ(settings.value(path + QStringLiteral("list")),
              QVariant(QStringList{QStringView(list.list[0]).toString(), QStringView(list.list[1]).toString()}));
    // An unrelated write forces a save; the BOM-led entries must then still be stored unit for
    // unit under their original key and name.
    settings.setValue(QStringLiteral("other"), 1);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(stored(group, name), text);
    EXPECT_EQ(stored(group, u"list"), list);
}

// Streamed values ("@Variant(…)") that Qt's own reader would trust: it reserves room
// for every element a count announces and follows nested lists as deep as they go. The
// store reads each damaged one as the text it is, and what it wrote itself decodes.
QByteArray be32(quint32 n)
{
    // Big-endian, the byte order QDataStream uses by default; for example 0x40000000 gives the
    // bytes 40 00 00 00.
    const char bytes[] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(bytes, 4);
}

QByteArray streamedHead(int type)
{
    // A type id followed by a zero byte, the head QDataStream writes before a QVariant's data (the
    // id, then its null flag), so any count or length can follow without a real value behind it.
    return be32(quint32(type)) + QByteArray(1, '\0');
}

QByteArray streamed(const QVariant& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned to Qt_6_0 so the value's head matches the one streamedHead builds by hand.
    out.setVersion(QDataStream::Qt_6_0);
    out << value;
    return bytes;
}

QVariant nestedValue()
{
    // A list holding a map, which holds a rectangle and a text list with an empty text, plus an
    // int, a negative 64-bit number, bytes with a zero, and a double. It is nested well within the
    // limits and must decode whole.
    QVariantMap inner;
    inner.insert(QStringLiteral("crop"), QRectF(0.1, 0.2, 0.3, 0.4));
    inner.insert(QStringLiteral("names"), QStringList{QStringLiteral("a"), QString()});
    return QVariantList{inner, 7, qlonglong(-1), QByteArray("\0\1", 2), 0.5};
}

struct StreamedCase {
    const char* name;
    QByteArray bytes;
    QVariant read;  // invalid: read as the stored text
};

// Lets gtest print a case by its name instead of dumping the bytes.
void PrintTo(const StreamedCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamedValues : public SettingsStore, public testing::WithParamInterface<StreamedCase> {};

// The stored text is "@Variant(" followed by one UTF-16 unit per stream byte (0 to 255), then ")".
TEST_P(StreamedValues, DecodeOnlyWhenWholeAndBounded)
{
    std::u16string text = u"@Variant(";
    // The cast through uchar keeps a byte such as 0xff from being sign-extended into the unit
    // 0xFFFF.
    for (char byte : GetParam().bytes) text.push_back(char16_t(uchar(byte)));
    text += u")";
    ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings",
                                     u"streamed", registryText(text)));
    AppSettings settings;
    const QVariant read = settings.value(QStringLiteral("streamed"));
    // An invalid read in the case means the value must come back as the exact text that was
    // stored.
    const QVariant expected = GetParam().read.isValid() ? GetParam().read : QVariant(QStringView(text).toString());
    EXPECT_EQ(read.metaType(), expected.metaType());
    EXPECT_EQ(read, expected);
}

// Each damaged case announces more than it holds: list, text-list and map counts of 0xFFFFFFFF,
// 0x40000000 and 0x7FFFFFFF with no elements; a text length of 0x7FFFFFFE bytes followed by only 2
// bytes; a text of 3 bytes, which is odd for UTF-16 data; 50000 or 18 nested one-element lists; a
// double with 4 of its 8 bytes; a valid int with an extra 'x'; a user type id with a type name;
// and an id the test expects not to decode.
INSTANTIATE_TEST_SUITE_P(
    Store, StreamedValues,
    testing::Values(
        StreamedCase{"NestedWithinLimits", streamed(nestedValue()), nestedValue()},
        StreamedCase{"HugeListCount", streamedHead(QMetaType::QVariantList) + be32(0xFFFFFFFFu), {}},
        StreamedCase{"HugeTextListCount", streamedHead(QMetaType::QStringList) + be32(0x40000000u), {}},
        StreamedCase{"HugeMapCount", streamedHead(QMetaType::QVariantMap) + be32(0x7FFFFFFFu), {}},
        StreamedCase{"TextLongerThanTheRest", streamedHead(QMetaType::QString) + be32(0x7FFFFFFEu) + "ab", {}},
        StreamedCase{"TextOfOddLength", streamedHead(QMetaType::QString) + be32(3) + "abc", {}},
        StreamedCase{
            "DeepNesting", (streamedHead(QMetaType::QVariantList) + be32(1)).repeated(50000) + streamed(1), {}},
        StreamedCase{
            "NestingJustTooDeep", (streamedHead(QMetaType::QVariantList) + be32(1)).repeated(18) + streamed(1), {}},
        StreamedCase{"CutNumber", streamedHead(QMetaType::Double) + QByteArray(4, '\1'), {}},
        StreamedCase{"BytesAfterTheValue", streamed(5) + "x", {}},
        StreamedCase{"TypeOfAnotherProgram", streamedHead(65536) + be32(6) + "QImage", {}},
        StreamedCase{"UnknownType", streamedHead(0x7000) + be32(0), {}}),
    [](const testing::TestParamInfo<StreamedCase>& info) { return std::string(info.param.name); });

// The store starts empty, then changes are saved in each direction; sync is what picks up the
// other process's save.
TEST_F(SettingsStore, TwoProcessesSeeEachOthersSaves)
{
    AppSettings mine;
    EXPECT_FALSE(mine.value(QStringLiteral("ui/language")).isValid());

    probeWrite(QStringLiteral("ui/language"), QStringLiteral("en"));
    mine.sync();
    EXPECT_EQ(mine.value(QStringLiteral("ui/language")), QVariant(QStringLiteral("en")));

    // A second save by the other program right after the first is seen too.
    probeWrite(QStringLiteral("canvas/outputSize"), 1280 | (720 << 16));
    mine.sync();
    EXPECT_EQ(mine.value(QStringLiteral("canvas/outputSize")), QVariant(1280 | (720 << 16)));
    // Picking up the second save must not lose the first.
    EXPECT_EQ(mine.value(QStringLiteral("ui/language")), QVariant(QStringLiteral("en")));

    mine.setValue(QStringLiteral("canvas/landscape"), 1);
    mine.sync();
    const QMap<QString, QVariant> other = probeDump(QStringLiteral("canvas"));
    EXPECT_EQ(other.value(QStringLiteral("landscape")), QVariant(1));
    EXPECT_EQ(other.value(QStringLiteral("outputSize")), QVariant(1280 | (720 << 16)));
}

// Other processes tell a save by the mark file's size and time; the time alone misses two
// saves within its resolution, so each save changes the size.
TEST_F(SettingsStore, EverySaveChangesTheMarkFilesSize)
{
    // fileName() is the mark file; its size must already be above zero before the first save. The
    // check only compares each save with the one before it.
    AppSettings settings;
    qint64 previous = QFileInfo(settings.fileName()).size();
    ASSERT_GT(previous, 0) << "the first read must already go to the store";
    for (int i = 0; i < 3; ++i) {
        settings.setValue(QStringLiteral("count"), i);
        settings.sync();
        const qint64 size = QFileInfo(settings.fileName()).size();
        EXPECT_NE(size, previous) << "save " << i;
        previous = size;
    }
}

// A value another program stored under a name or group in other ASCII case is the
// program's value, as the registry has it: it reads, a write replaces it (the store
// holding one value afterwards, with the new data, even where the stored spelling
// sorts after the program's) and a removal takes it away.
struct OtherCaseCase {
    // The name is used only to label the test.
    const char* name;
    const char16_t* key;  // below the settings' key
    const char16_t* valueName;
};

void PrintTo(const OtherCaseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Another program stored "Studio" under the case's key and name before the test.
template <typename Case>
class OneStoredValue : public SettingsStore, public testing::WithParamInterface<Case> {
protected:
    // The base SetUp runs first, so the temporary home and the test variable are in force before
    // the value is written; this-> is needed because the base class depends on the template
    // parameter.
    void SetUp() override
    {
        SettingsStore::SetUp();
        const Case& c = this->GetParam();
        ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, std::u16string(kSettingsKey) + u"\\" + c.key,
                                         c.valueName, registryText(u"Studio")));
    }
};

class StoredInOtherCase : public OneStoredValue<OtherCaseCase> {
protected:
    // The values under the settings' key named "receiverName" in any case.
    static std::vector<RegistryTreeEntry> storedNames()
    {
        // Matches the name at any depth below the settings' key, so a second copy under another
        // spelling of the group is also counted.
        std::vector<RegistryTreeEntry> found;
        for (const RegistryTreeEntry& entry : storedTree())
            if (QString::fromStdU16String(entry.name).compare(QStringLiteral("receiverName"), Qt::CaseInsensitive) == 0)
                found.push_back(entry);
        return found;
    }
};

// The one value must be found by its full path and from inside each enclosing group.
TEST_P(StoredInOtherCase, ReadsAsTheProgramsName)
{
    AppSettings settings;
    EXPECT_TRUE(settings.contains(QStringLiteral("channels/0/receiverName")));
    EXPECT_EQ(settings.value(QStringLiteral("channels/0/receiverName")), QStringLiteral("Studio"));
    settings.beginGroup(QStringLiteral("channels/0"));
    EXPECT_EQ(settings.value(QStringLiteral("receiverName")), QStringLiteral("Studio"));
    settings.endGroup();
    settings.beginGroup(QStringLiteral("channels"));
    EXPECT_EQ(settings.value(QStringLiteral("0/receiverName")), QStringLiteral("Studio"));
}

// The object is destroyed at the end of the block without an explicit sync, and the test expects
// the write to have reached the store by then.
TEST_P(StoredInOtherCase, AWriteReplacesIt)
{
    {
        AppSettings settings;
        settings.setValue(QStringLiteral("channels/0/receiverName"), QStringLiteral("Stage"));
    }
    const std::vector<RegistryTreeEntry> stored = storedNames();
    // Exactly one entry, so the write replaced the other-case entry instead of adding a second one
    // beside it.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value, registryText(u"Stage"));
    EXPECT_EQ(AppSettings().value(QStringLiteral("channels/0/receiverName")), QStringLiteral("Stage"));
}

// childKeys() returning 2 shows the new key landed in the same group as the stored value, not in a
// second group spelled the program's way.
TEST_P(StoredInOtherCase, ANewKeyJoinsItsGroupAsStored)
{
    AppSettings settings;
    settings.setValue(QStringLiteral("channels/0/identity"), QStringLiteral("02:00:00:00:00:07"));
    settings.beginGroup(QStringLiteral("channels/0"));
    EXPECT_EQ(settings.value(QStringLiteral("identity")), QStringLiteral("02:00:00:00:00:07"));
    EXPECT_EQ(settings.value(QStringLiteral("receiverName")), QStringLiteral("Studio"));
    EXPECT_EQ(settings.childKeys().size(), 2);
}

TEST_P(StoredInOtherCase, ARemovalTakesItAway)
{
    {
        AppSettings settings;
        settings.remove(QStringLiteral("channels/0/receiverName"));
    }
    EXPECT_TRUE(storedNames().empty());
}

// Covers the value name in other case, the group in other case, and both in other case.
INSTANTIATE_TEST_SUITE_P(Names, StoredInOtherCase,
                         testing::Values(OtherCaseCase{"NameInOtherCase", u"channels\\0", u"receivername"},
                                         OtherCaseCase{"GroupInOtherCase", u"Channels\\0", u"receiverName"},
                                         OtherCaseCase{"BothInOtherCase", u"CHANNELS\\0", u"RECEIVERNAME"}),
                         CaseName());

// The size is stored as "SIZE" under "Canvas\\Layers" and the element as "X" under subkey "2".
// QSettings stores array index i under key i + 1, so index 1 reaches that element.
TEST_F(SettingsStore, AnArrayWhoseSizeIsStoredInOtherCaseReadsAndIsRewrittenAsOne)
{
    const std::u16string layers = u"Software\\CorvaneLauncherTests\\VideoSettings\\Canvas\\Layers";
    ASSERT_TRUE(
        registry_write_value(RegistryHive::CurrentUser, layers, u"SIZE", registryNumber(RegistryType::Dword, 2)));
    ASSERT_TRUE(
        registry_write_value(RegistryHive::CurrentUser, layers + u"\\2", u"X", registryNumber(RegistryType::Dword, 5)));
    {
        AppSettings settings;
        settings.beginGroup(QStringLiteral("canvas"));
        ASSERT_EQ(settings.beginReadArray(QStringLiteral("layers")), 2);
        settings.setArrayIndex(1);
        EXPECT_EQ(settings.value(QStringLiteral("x")), 5);
        settings.endArray();
        // Rewriting the array with size 1 must replace the "SIZE" value, not add a lowercase one
        // beside it.
        settings.beginWriteArray(QStringLiteral("layers"), 1);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("x"), 9);
        settings.endArray();
    }
    std::vector<RegistryTreeEntry> tree;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, layers, &tree));
    int sizes = 0;
    for (const RegistryTreeEntry& entry : tree)
        if (entry.key.empty() &&
            QString::fromStdU16String(entry.name).compare(QStringLiteral("size"), Qt::CaseInsensitive) == 0) {
            ++sizes;
            EXPECT_EQ(entry.value, registryNumber(RegistryType::Dword, 1));
        }
    EXPECT_EQ(sizes, 1);
    AppSettings settings;
    settings.beginGroup(QStringLiteral("canvas"));
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("layers")), 1);
    settings.setArrayIndex(0);
    EXPECT_EQ(settings.value(QStringLiteral("x")), 9);
}

// Three elements with x = 100, 200 and 300 are stored under keys 1 to 3; key 3 existing shows the
// last one reached the registry.
TEST_F(SettingsStore, ArraysGroupsAndRemovalsReachTheStore)
{
    {
        AppSettings settings;
        settings.beginGroup(QStringLiteral("canvas"));
        settings.beginWriteArray(QStringLiteral("layers"));
        for (int i = 0; i < 3; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("x"), 100 * (i + 1));
        }
        settings.endArray();
    }
    ASSERT_TRUE(registry_key_exists(RegistryHive::CurrentUser,
                                    u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas\\layers\\3"));
    {
        // A shorter list after removing the old one leaves no stale element behind.
        AppSettings settings;
        settings.beginGroup(QStringLiteral("canvas"));
        settings.remove(QStringLiteral("layers"));
        settings.beginWriteArray(QStringLiteral("layers"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("x"), 7);
        settings.endArray();
    }
    // After the removal only element key 1 may remain.
    EXPECT_FALSE(registry_key_exists(RegistryHive::CurrentUser,
                                     u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas\\layers\\2"));
    const QMap<QString, QVariant> other = probeDump(QStringLiteral("canvas"));
    // The dump must show just the new size and the single element's value.
    const QMap<QString, QVariant> expected{{QStringLiteral("layers/size"), 1}, {QStringLiteral("layers/1/x"), 7}};
    EXPECT_EQ(other, expected);
}

// Settings keys and registry paths swap the two slashes, as QSettings on Windows does:
// a '/' in a stored name is a '\' in its settings name and back. A stored value name
// with a '\' (which would turn into a group's end) and a key's default value have no
// settings name; the settings do not show them, and a save leaves them as stored
// instead of moving their values under other names.
struct StoredNameCase {
    const char* name;
    const char16_t* key;  // below the settings' key
    const char16_t* valueName;
    // Names the key as the settings show it.
    const char* settingsKey;  // null: not shown
};

void PrintTo(const StoredNameCase& c, std::ostream* os)
{
    *os << c.name;
}

using SlashesInStoredNames = OneStoredValue<StoredNameCase>;

// allKeys() covers the whole store, so an unshown value must also be absent from the list, not
// just unreadable.
TEST_P(SlashesInStoredNames, ReadUnderTheirSettingsNameOrNotAtAll)
{
    AppSettings settings;
    const QStringList expected =
        GetParam().settingsKey ? QStringList{QString::fromUtf8(GetParam().settingsKey)} : QStringList{};
    EXPECT_EQ(settings.allKeys(), expected);
    for (const QString& key : expected) EXPECT_EQ(settings.value(key), QStringLiteral("Studio"));
}

TEST_P(SlashesInStoredNames, ASaveLeavesThemAsStored)
{
    {
        AppSettings settings;
        settings.setValue(QStringLiteral("other"), 1);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    // storedTree() is compared as a vector, so the entries must come back in this order, with the
    // other-program value unchanged at its original subkey and name.
    const std::vector<RegistryTreeEntry> expected{
        {u"", u"other", registryNumber(RegistryType::Dword, 1)},
        {GetParam().key, GetParam().valueName, registryText(u"Studio")},
    };
    EXPECT_EQ(storedTree(), expected);
}

// For example, value "a/b" under key "x/y\\z" shows as "x\\y/z/a\\b": each '\\' between subkeys
// becomes '/', and each '/' inside a name becomes '\\'.
INSTANTIATE_TEST_SUITE_P(Names, SlashesInStoredNames,
                         testing::Values(StoredNameCase{"SlashInAName", u"names", u"a/b", "names/a\\b"},
                                         StoredNameCase{"SlashInAKeyName", u"x/y", u"v", "x\\y/v"},
                                         StoredNameCase{"SlashesInKeyAndName", u"x/y\\z", u"a/b", "x\\y/z/a\\b"},
                                         StoredNameCase{"BackslashInAName", u"names", u"a\\b", nullptr},
                                         StoredNameCase{"BothSlashesInAName", u"", u"a\\b/c", nullptr},
                                         StoredNameCase{"BackslashInTheOnlyNameOfAKey", u"only", u"x\\y", nullptr},
                                         StoredNameCase{"DefaultValue", u"names", u"", nullptr}),
                         CaseName());

TEST_F(SettingsStore, SlashesInSettingsNamesAreStoredTheOtherWayRound)
{
    struct Case {
        const char* settingsKey;
        std::u16string key, name;  // as stored, below the settings' key
    };
    // "g/h\\i/j\\k" splits on '/' into the groups g and h\\i and the name j\\k, so it is stored as
    // key "g\\h/i" with name "j/k".
    const Case cases[] = {
        {"plain/name", u"plain", u"name"},
        {"group\\with\\backslashes/name", u"group/with/backslashes", u"name"},
        {"a\\b", u"", u"a/b"},
        {"g/h\\i/j\\k", u"g\\h/i", u"j/k"},
    };
    {
        AppSettings settings;
        for (const Case& c : cases)
            settings.setValue(QString::fromUtf8(c.settingsKey), QString::fromUtf8(c.settingsKey));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    for (const Case& c : cases)
        EXPECT_EQ(stored(c.key, c.name), registryText(QString::fromUtf8(c.settingsKey).toStdU16String()))
            << c.settingsKey;
    // An empty group makes the probe dump every key, so the count shows nothing else was stored.
    const QMap<QString, QVariant> other = probeDump(QString());
    EXPECT_EQ(other.size(), qsizetype(std::size(cases)));
    for (const Case& c : cases)
        EXPECT_EQ(other.value(QString::fromUtf8(c.settingsKey)), QString::fromUtf8(c.settingsKey)) << c.settingsKey;
}

}  // namespace
