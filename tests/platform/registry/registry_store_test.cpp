/*
 * Exercises the registry store, which keeps each hive as a tree of folders on disk. A key is a
 * folder whose name is the key in lower case, its values are lines of a "#values" file such as
 * "dword =size =3", and a "#name" file keeps the written name when the folder name cannot spell
 * it. Tests go through the public read, write, tree and delete functions, then inspect, damage or
 * replace the files directly. This checks that unreadable lines survive rewrites, that names
 * ignore case, and that links never lead a walk out of the hive. RegistryTest points both hives'
 * base folders at a per-test folder and restores the environment afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <ostream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/registry/registry_folder.h"
#include "platform/registry/registry_store.h"
#include "tests/support/registry_values.h"

namespace {

namespace fs = std::filesystem;

// Machine-wide and per-user folders of the test's own, removed afterwards.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id plus a counter that rises per test gives every test its own folder. The
        // base is read before the variable is overridden below.
        static int counter = 0;
        const char* base = std::getenv("CORVANE_MACHINE_CONFIG_DIR");
        root_ = fs::path(base ? base : "/tmp") /
                ("registry-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        // Saved before setenv so TearDown can put back what the test run started with.
        saveEnv("CORVANE_MACHINE_CONFIG_DIR");
        saveEnv("XDG_CONFIG_HOME");
        ::setenv("CORVANE_MACHINE_CONFIG_DIR", (root_ / "machine").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "user").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_) {
            // A variable saved as empty is unset on restore, so one that was set but empty comes
            // back unset.
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        fs::remove_all(root_, ec);
    }
    void saveEnv(const char* name)
    {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? v : "");
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

const std::u16string kKey = u"SOFTWARE\\CorvaneLauncher";

// Key paths and value names both match regardless of case. The empty value name is a value of its
// own. awkward holds a space, the % and = signs the line format uses, a tab, a line feed and a
// character outside the basic plane, and all of them come back unchanged.
TEST_F(RegistryTest, StringsAndNumbersRoundTripWithNamesIgnoringCase)
{
    const std::u16string awkward = u"a b%c=\t\n\u76f8\U0001F600";
    ASSERT_TRUE(registry_write_string(RegistryHive::LocalMachine, kKey, u"CameraName", u"Studio"));
    ASSERT_TRUE(registry_write_string(RegistryHive::LocalMachine, kKey, u"Awkward Name", awkward));
    ASSERT_TRUE(registry_write_string(RegistryHive::LocalMachine, kKey, u"", u"default value"));
    ASSERT_TRUE(registry_write_dword(RegistryHive::LocalMachine, kKey, u"CorvaneProtocol", 0xFFFFFFFFu));

    std::u16string text;
    uint32_t number = 0;
    ASSERT_TRUE(registry_read_string(RegistryHive::LocalMachine, u"software\\corvanelauncher", u"cameraname", &text));
    EXPECT_EQ(text, u"Studio");
    ASSERT_TRUE(registry_read_string(RegistryHive::LocalMachine, kKey, u"Awkward Name", &text));
    EXPECT_EQ(text, awkward);
    ASSERT_TRUE(registry_read_string(RegistryHive::LocalMachine, kKey, u"", &text));
    EXPECT_EQ(text, u"default value");
    ASSERT_TRUE(registry_read_dword(RegistryHive::LocalMachine, kKey, u"CORVANEPROTOCOL", &number));
    EXPECT_EQ(number, 0xFFFFFFFFu);

    // Overwriting replaces, also with another type.
    ASSERT_TRUE(registry_write_dword(RegistryHive::LocalMachine, kKey, u"cameraNAME", 8));
    const RegistryResult wrongType = registry_read_string(RegistryHive::LocalMachine, kKey, u"CameraName", &text);
    EXPECT_EQ(wrongType.code, kRegistryWrongType);
    EXPECT_NE(wrongType.message.find("CameraName"), std::string::npos) << wrongType.message;
}

TEST_F(RegistryTest, HivesAreSeparateAndClassesRootIsTheMachinesSoftwareClasses)
{
    // A CurrentUser write lands under XDG_CONFIG_HOME/corvane/registry and is not visible through
    // LocalMachine.
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"v", 1));
    uint32_t v = 0;
    EXPECT_EQ(registry_read_dword(RegistryHive::LocalMachine, kKey, u"v", &v).code, kRegistryNotFound);
    EXPECT_TRUE(fs::exists(root_ / "user" / "corvane" / "registry"));

    // ClassesRoot keys are LocalMachine keys under SOFTWARE\Classes, so the value reads back
    // through either path.
    ASSERT_TRUE(registry_write_dword(RegistryHive::ClassesRoot, u"CLSID\\{X}", u"v", 2));
    ASSERT_TRUE(registry_read_dword(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{X}", u"v", &v));
    EXPECT_EQ(v, 2u);
}

TEST_F(RegistryTest, MachineKeysDefaultToTheUsersConfigFolder)
{
    ::unsetenv("CORVANE_MACHINE_CONFIG_DIR");
    ASSERT_TRUE(registry_write_string(RegistryHive::LocalMachine, kKey, u"CameraName", u"Studio"));
    EXPECT_TRUE(
        fs::exists(root_ / "user" / "corvane" / "machine" / "registry" / "keys" / "software" / "corvanelauncher"));
    std::u16string text;
    ASSERT_TRUE(registry_read_string(RegistryHive::LocalMachine, kKey, u"CameraName", &text));
    EXPECT_EQ(text, u"Studio");
}

TEST_F(RegistryTest, MissingKeysAndValuesReportNotFound)
{
    std::u16string text;
    // Reading from a key that does not exist gives kRegistryNotFound with a message. Once the key
    // exists, a missing value, a missing value to delete and a missing tree to delete also report
    // it.
    const RegistryResult noKey = registry_read_string(RegistryHive::LocalMachine, kKey, u"CameraName", &text);
    EXPECT_EQ(noKey.code, kRegistryNotFound);
    EXPECT_FALSE(noKey.message.empty());
    ASSERT_TRUE(registry_create_key(RegistryHive::LocalMachine, kKey));
    EXPECT_EQ(registry_read_string(RegistryHive::LocalMachine, kKey, u"CameraName", &text).code, kRegistryNotFound);
    EXPECT_EQ(registry_delete_value(RegistryHive::LocalMachine, kKey, u"CameraName").code, kRegistryNotFound);
    EXPECT_EQ(registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE\\Nothing").code, kRegistryNotFound);
}

TEST_F(RegistryTest, SubkeysEnumerateWithTheirOwnCaseAndTreesDeleteWhole)
{
    ASSERT_TRUE(registry_create_key(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{B}\\Instance"));
    ASSERT_TRUE(registry_write_dword(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{a}", u"x", 1));
    std::vector<std::u16string> keys;
    // Subkeys come back in their written case and ordered without regard to case: "{a}" comes
    // before "{B}", although byte order would put 'B' (0x42) before 'a' (0x61).
    ASSERT_TRUE(registry_enum_subkeys(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID", &keys));
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"{a}", u"{B}"}));

    // The tree is deleted through a path in different case; it takes {B}'s subkey with it and
    // leaves its sibling {a}.
    ASSERT_TRUE(registry_delete_key_tree(RegistryHive::LocalMachine, u"software\\classes\\clsid\\{b}"));
    EXPECT_FALSE(registry_key_exists(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{B}\\Instance"));
    EXPECT_TRUE(registry_key_exists(RegistryHive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{a}"));
}

TEST_F(RegistryTest, KeysMadeBelowAnExistingKeyKeepTheCaseOfEachNewLevel)
{
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, u"Software\\Corvane", u"top", 1));
    ASSERT_TRUE(
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\Corvane\\Scenes\\Main\\Layers", u"size", 2));
    // "scenes\main" matches the levels the previous write made, so no new folders appear and the
    // existing ones keep their first case.
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, u"Software\\Corvane\\scenes\\main\\Layers", u"x", 3));
    const std::vector<std::pair<std::u16string, std::u16string>> levels = {
        {u"Software", u"Corvane"},
        {u"Software\\Corvane", u"Scenes"},
        {u"Software\\Corvane\\Scenes", u"Main"},
        {u"Software\\Corvane\\Scenes\\Main", u"Layers"},
    };
    for (const auto& [parent, child] : levels) {
        std::vector<std::u16string> keys;
        ASSERT_TRUE(registry_enum_subkeys(RegistryHive::CurrentUser, parent, &keys));
        // Each level holds exactly one child, in the case of the write that made it.
        EXPECT_EQ(keys, std::vector<std::u16string>{child});
    }
    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, u"Software\\Corvane", &read));
    // Tree entries carry the key path relative to the tree's root, with "" for the root's own
    // values, in key order.
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{
                        {u"", u"top", registryNumber(RegistryType::Dword, 1)},
                        {u"Scenes\\Main\\Layers", u"size", registryNumber(RegistryType::Dword, 2)},
                        {u"Scenes\\Main\\Layers", u"x", registryNumber(RegistryType::Dword, 3)},
                    }));
}

TEST_F(RegistryTest, DeletingAValueKeepsTheOthers)
{
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"a", 1));
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"b", 2));
    // Deleting "A" removes the value written as "a" and leaves "b" untouched.
    ASSERT_TRUE(registry_delete_value(RegistryHive::CurrentUser, kKey, u"A"));
    uint32_t v = 0;
    EXPECT_EQ(registry_read_dword(RegistryHive::CurrentUser, kKey, u"a", &v).code, kRegistryNotFound);
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, kKey, u"b", &v));
    EXPECT_EQ(v, 2u);
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestStillReads)
{
    ASSERT_TRUE(registry_write_dword(RegistryHive::LocalMachine, kKey, u"good", 5));
    const fs::path values = root_ / "machine" / "registry" / "keys" / "software" / "corvanelauncher" / "#values";
    ASSERT_TRUE(fs::exists(values));
    {
        std::ofstream out(values, std::ios::app);
        // A bad escape, a dword above 4294967295, a line with no fields, and a final line cut off
        // without a line feed.
        out << "sz =broken =%zz\n"
            << "dword =big =99999999999\n"
            << "garbage\n"
            << "sz =cut";
    }
    uint32_t v = 0;
    ASSERT_TRUE(registry_read_dword(RegistryHive::LocalMachine, kKey, u"good", &v));
    EXPECT_EQ(v, 5u);
    // 99999999999 does not fit in 32 bits, so the line is skipped instead of being read cut down.
    EXPECT_EQ(registry_read_dword(RegistryHive::LocalMachine, kKey, u"big", &v).code, kRegistryNotFound);
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing)
{
    // Three writer processes each add 40 values to the same key file, so every read-modify-write
    // of that file races with the others.
    constexpr int kWriters = 3, kValues = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        // Each child ends with _exit, so it never returns into gtest, which would run the
        // fixture's TearDown in the child and remove the shared folder. The exit code 2 flags a
        // failed write.
        if (child == 0) {
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
                if (!registry_write_dword(RegistryHive::LocalMachine, kKey, std::u16string(name.begin(), name.end()),
                                          uint32_t(i)))
                    ::_exit(2);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 120 names must read back with their values; a lost update would show up as a missing
    // name.
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
            uint32_t v = 0;
            ASSERT_TRUE(
                registry_read_dword(RegistryHive::LocalMachine, kKey, std::u16string(name.begin(), name.end()), &v))
                << name;
            EXPECT_EQ(v, uint32_t(i));
        }
    }
}

TEST_F(RegistryTest, EveryValueTypeRoundTripsWithItsType)
{
    std::vector<uint8_t> allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(uint8_t(i));
    // Covers each type at its extremes: the largest dword and qword, qword zero, an empty string,
    // an awkward string, a list holding empty and awkward strings, an empty list, all 256 byte
    // values and no bytes.
    const struct {
        const char* name;
        RegistryValue value;
    } cases[] = {
        {"dword max", registryNumber(RegistryType::Dword, 0xFFFFFFFFu)},
        {"qword max", registryNumber(RegistryType::Qword, UINT64_MAX)},
        {"qword zero", registryNumber(RegistryType::Qword, 0)},
        {"empty string", registryText(u"")},
        {"awkward string", registryText(u"a b%c=\t\n\u76f4\U0001F600")},
        {"list with empty and awkward strings", registryList({u"", u"a b", u"%", u"=", u"\u76f4"})},
        {"empty list", registryList({})},
        {"every byte", registryBytes(allBytes)},
        {"no bytes", registryBytes({})},
    };
    for (const auto& c : cases) {
        // Widens each ASCII character of the case name to one UTF-16 unit, giving the value's
        // name.
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, kKey, name, c.value)) << c.name;
    }
    for (const auto& c : cases) {
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        RegistryValue read;
        ASSERT_TRUE(registry_read_value(RegistryHive::CurrentUser, kKey, name, &read)) << c.name;
        EXPECT_EQ(read, c.value) << c.name;
    }
    // The typed readers refuse the other types.
    uint32_t number = 0;
    std::u16string text;
    // A qword is not a dword to read_dword, and a list is not a string to read_string, even when
    // its value is zero or empty.
    EXPECT_EQ(registry_read_dword(RegistryHive::CurrentUser, kKey, u"qword zero", &number).code, kRegistryWrongType);
    EXPECT_EQ(registry_read_string(RegistryHive::CurrentUser, kKey, u"empty list", &text).code, kRegistryWrongType);
}

TEST_F(RegistryTest, DamagedLinesOfTheNewerTypesAreSkipped)
{
    ASSERT_TRUE(registry_write_value(RegistryHive::CurrentUser, kKey, u"good", registryNumber(RegistryType::Qword, 7)));
    const fs::path values =
        root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvanelauncher" / "#values";
    ASSERT_TRUE(fs::exists(values));
    {
        std::ofstream out(values, std::ios::app);
        // 18446744073709551616 is 2^64, one past the largest qword. Binary data is rejected for an
        // odd digit count ("abc") and for upper-case hex. The last line has one field too many.
        out << "qword =negative =-1\n"
            << "qword =huge =18446744073709551616\n"
            << "binary =odd =abc\n"
            << "binary =upper =AB\n"
            << "multi_sz =broken =a %zz\n"
            << "dword =two =1 =2\n";
    }
    RegistryValue v;
    ASSERT_TRUE(registry_read_value(RegistryHive::CurrentUser, kKey, u"good", &v));
    EXPECT_EQ(v, registryNumber(RegistryType::Qword, 7));
    // Every damaged line reads as no value, while the good qword still reads as 7.
    for (const char16_t* name : {u"negative", u"huge", u"odd", u"upper", u"broken", u"two"})
        EXPECT_EQ(registry_read_value(RegistryHive::CurrentUser, kKey, name, &v).code, kRegistryNotFound);
}

TEST_F(RegistryTest, ATreeIsReplacedWholeAndReadBackInKeyOrder)
{
    const std::u16string tree = u"Software\\Corvane\\Tree";
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\stale\\deep", u"x", 1));
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\canvas", u"old", 1));
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, u"Software\\Corvane\\Beside", u"kept", 1));
    // "Canvas"/"LANDSCAPE" is the same key and value as "canvas"/"landscape" without regard to
    // case, so the later entry's data and value spelling win, while the key keeps the case of its
    // first mention.
    const std::vector<RegistryTreeEntry> entries = {
        {u"", u"top", registryText(u"t")},
        {u"canvas", u"landscape", registryNumber(RegistryType::Dword, 1)},
        {u"canvas\\layers\\1", u"x", registryNumber(RegistryType::Dword, 500)},
        {u"Canvas", u"LANDSCAPE", registryNumber(RegistryType::Dword, 0)},  // the same value: the later one counts
        {u"canvas\\layers", u"size", registryNumber(RegistryType::Dword, 1)},
    };
    // Keys under the tree that the entries do not name, such as stale and stale\deep, are removed.
    // Keys beside the tree, such as Beside, stay.
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, entries));

    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    // Read back in key order whatever the input order: "", canvas, canvas\layers, canvas\layers\1.
    const std::vector<RegistryTreeEntry> expected = {
        {u"", u"top", registryText(u"t")},
        {u"canvas", u"LANDSCAPE", registryNumber(RegistryType::Dword, 0)},
        {u"canvas\\layers", u"size", registryNumber(RegistryType::Dword, 1)},
        {u"canvas\\layers\\1", u"x", registryNumber(RegistryType::Dword, 500)},
    };
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(registry_key_exists(RegistryHive::CurrentUser, tree + u"\\stale"));
    EXPECT_TRUE(registry_key_exists(RegistryHive::CurrentUser, u"Software\\Corvane\\Beside"));

    // An emptied tree keeps its key; the hive's root cannot be replaced.
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, {}));
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(registry_key_exists(RegistryHive::CurrentUser, tree));
    EXPECT_FALSE(registry_key_exists(RegistryHive::CurrentUser, tree + u"\\canvas"));
    EXPECT_EQ(registry_replace_tree(RegistryHive::CurrentUser, u"", {}).code, kRegistryInvalidName);
    EXPECT_TRUE(registry_key_exists(RegistryHive::CurrentUser, u"Software\\Corvane\\Beside"));
}

TEST_F(RegistryTest, ReplacingATreeLeavesUnchangedKeysAlone)
{
    const std::u16string tree = u"Software\\Corvane\\Tree";
    std::vector<RegistryTreeEntry> entries = {{u"a", u"v", registryNumber(RegistryType::Dword, 1)},
                                              {u"b", u"v", registryNumber(RegistryType::Dword, 2)}};
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, entries));
    const fs::path keys = root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvane" / "tree";
    struct stat before_a {
    }, before_b{}, after_a{}, after_b{};
    ASSERT_EQ(::stat((keys / "a" / "#values").c_str(), &before_a), 0);
    ASSERT_EQ(::stat((keys / "b" / "#values").c_str(), &before_b), 0);
    entries[1].value = registryNumber(RegistryType::Dword, 3);
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, entries));
    ASSERT_EQ(::stat((keys / "a" / "#values").c_str(), &after_a), 0);
    ASSERT_EQ(::stat((keys / "b" / "#values").c_str(), &after_b), 0);
    // The inode numbers show which "#values" files were written anew. a's file is the same file,
    // while b's, whose value changed from 2 to 3, was replaced by a new one.
    EXPECT_EQ(after_a.st_ino, before_a.st_ino) << "an unchanged key was rewritten";
    EXPECT_NE(after_b.st_ino, before_b.st_ino);
    uint32_t v = 0;
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, tree + u"\\b", u"v", &v));
    EXPECT_EQ(v, 3u);
}

// A save that makes its keys: each reads back under its name as written, whether its
// folder's name spells it (lower case, digits, escaped units) or needs the name kept
// beside it; and a later save over the same keys still removes what it no longer holds.
TEST_F(RegistryTest, KeysAnEarlierSaveMadeReadAsWrittenAndALaterSaveRemovesWhatItDropped)
{
    const std::u16string tree = u"Software\\Corvane\\Made";
    std::vector<RegistryTreeEntry> entries = {
        {u"Scenes\\1", u"name", registryText(u"Main")},
        {u"Scenes\\1\\layers\\0", u"x", registryNumber(RegistryType::Dword, 5)},
        {u"Scenes\\1\\layers\\1", u"x", registryNumber(RegistryType::Dword, 6)},
        {u"chroma", u"Color", registryText(u"#00ff00")},
        {u"caf\u00e9 \u4e2d", u"v", registryNumber(RegistryType::Dword, 7)},
    };
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, entries));
    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    // Key order ignores case: "café 中" and "chroma" (a before h) come before "Scenes", and each
    // key's own entries come before its subkeys'.
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{entries[4], entries[3], entries[0], entries[1], entries[2]}));
    std::vector<std::u16string> keys;
    ASSERT_TRUE(registry_enum_subkeys(RegistryHive::CurrentUser, tree, &keys));
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"caf\u00e9 \u4e2d", u"chroma", u"Scenes"}));

    // Only a folder whose own name does not spell its key holds the name as written.
    const fs::path made = root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvane" / "made";
    // "Scenes" cannot be spelled by the lower-case folder "scenes", so its name is stored beside
    // it. "chroma" and "layers" are already spelled by their folders and get no file.
    EXPECT_TRUE(fs::exists(made / "scenes" / "#name"));
    EXPECT_FALSE(fs::exists(made / "chroma" / "#name"));
    EXPECT_FALSE(fs::exists(made / "scenes" / "1" / "layers" / "#name"));

    // Drops layers\1 and renames the scene. After the erase, indices 0–3 are Scenes\1, layers\0,
    // chroma and the café key.
    entries.erase(entries.begin() + 2);
    entries[0].value = registryText(u"Renamed");
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, entries));
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{entries[3], entries[2], entries[0], entries[1]}));
    // The key that the later save no longer holds is removed from disk.
    EXPECT_FALSE(registry_key_exists(RegistryHive::CurrentUser, tree + u"\\Scenes\\1\\layers\\1"));
}

// A key file that another program or a damaged disk left with lines that read as no
// value. Every way the store rewrites the file keeps those lines as they were, and the
// good values around them read and change as usual.
struct DamagedLineCase {
    const char* name;
    // Appended without a line feed, so it is the key file's last, unterminated line.
    std::string line;  // without its line feed
};

void PrintTo(const DamagedLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedLines : public RegistryTest, public testing::WithParamInterface<DamagedLineCase> {
protected:
    const std::u16string tree = u"Software\\Corvane\\Tree";
    // The "#values" file of a key directly under the tree; sub is already the folder's lower-case
    // name.
    fs::path keyFile(const char* sub) const
    {
        return root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvane" / "tree" / sub / "#values";
    }
    static std::string content(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Looks for the damaged line anywhere in the file's raw bytes, which are read in binary mode
    // so nothing is translated.
    bool holdsLine(const fs::path& file) const { return content(file).find(GetParam().line) != std::string::npos; }
    // "canvas" holds a good value and the damaged line; "gone" holds only the line.
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\canvas", u"good", 5));
        ASSERT_TRUE(registry_create_key(RegistryHive::CurrentUser, tree + u"\\gone"));
        // Appends the line to both key files directly, after the store has made them.
        for (const char* sub : {"canvas", "gone"}) std::ofstream(keyFile(sub), std::ios::app) << GetParam().line;
    }
};

TEST_P(DamagedLines, AreKeptThroughEveryRewriteOfTheirKey)
{
    uint32_t v = 0;
    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    // The damaged line adds no value, so gone contributes nothing and canvas shows only its good
    // value.
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{{u"canvas", u"good", registryNumber(RegistryType::Dword, 5)}}));

    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\canvas", u"more", 6));
    EXPECT_TRUE(holdsLine(keyFile("canvas"))) << "writing a value";
    ASSERT_TRUE(registry_delete_value(RegistryHive::CurrentUser, tree + u"\\canvas", u"more"));
    EXPECT_TRUE(holdsLine(keyFile("canvas"))) << "deleting a value";
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree,
                                      {{u"canvas", u"good", registryNumber(RegistryType::Dword, 7)}}));
    EXPECT_TRUE(holdsLine(keyFile("canvas"))) << "replacing the tree";
    // gone is left out of the replacement, yet its file survives with the line. A key holding
    // unreadable lines is not dropped by a save.
    EXPECT_TRUE(holdsLine(keyFile("gone"))) << "replacing the tree without the key";
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, tree + u"\\canvas", u"good", &v));
    EXPECT_EQ(v, 7u);

    // Only deleting the key itself removes what it held.
    ASSERT_TRUE(registry_delete_key_tree(RegistryHive::CurrentUser, tree + u"\\canvas"));
    EXPECT_FALSE(fs::exists(keyFile("canvas")));
}

// CutAtANulByte builds its string with an explicit length of 8 so the NUL byte is part of the
// line; a plain literal would end before it.
INSTANTIATE_TEST_SUITE_P(Files, DamagedLines,
                         testing::Values(DamagedLineCase{"CutMidField", "sz =cut"},
                                         DamagedLineCase{"BadEscape", "sz =name =%zz"},
                                         DamagedLineCase{"UnknownType", "float =pi =3.14"},
                                         DamagedLineCase{"DwordBeyond32Bits", "dword =big =99999999999"},
                                         DamagedLineCase{"QwordBeyond64Bits", "qword =huge =18446744073709551616"},
                                         DamagedLineCase{"NegativeNumber", "dword =minus =-1"},
                                         DamagedLineCase{"TextWhereANumberGoes", "dword =word =five"},
                                         DamagedLineCase{"OddBinaryDigits", "binary =odd =abc"},
                                         DamagedLineCase{"InvalidUtf8WithoutTheFieldMark", "sz \xff\xfe =\xc3"},
                                         DamagedLineCase{"CutAtANulByte", std::string("sz =nul\0", 8)},
                                         DamagedLineCase{"Garbage", "\x01\x02garbage"}),
                         [](const testing::TestParamInfo<DamagedLineCase>& info) {
                             return std::string(info.param.name);
                         });

// A key folder whose "#name" file is missing or damaged. The key reads under the name
// its folder spells, so a tree read sees the values that writes to the key reach, and a
// save of the tree as read keeps them.
struct DamagedKeyNameCase {
    const char* name;
    std::optional<std::string> stored;  // none: the file is gone
};

void PrintTo(const DamagedKeyNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedKeyNames : public RegistryTest, public testing::WithParamInterface<DamagedKeyNameCase> {};

TEST_P(DamagedKeyNames, ReadAsTheirFolderNameAndKeepTheirValues)
{
    const std::u16string tree = u"Software\\Corvane\\Tree";
    // The space keeps the folder name from spelling the key, so the folder gets an escaped name
    // and a "#name" file holding "Channel 0".
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\Channel 0", u"x", 1));
    const fs::path folder =
        root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvane" / "tree" / "channel%00200";
    ASSERT_TRUE(fs::exists(folder / "#name"));
    // Each case either overwrites "#name" with damaged content or deletes it.
    if (GetParam().stored)
        std::ofstream(folder / "#name", std::ios::trunc) << *GetParam().stored;
    else
        fs::remove(folder / "#name");

    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    // With "#name" unusable, the key reads under the name its folder spells, "channel 0".
    const std::vector<RegistryTreeEntry> expected = {{u"channel 0", u"x", registryNumber(RegistryType::Dword, 1)}};
    EXPECT_EQ(read, expected);
    read.push_back({u"channel 0", u"y", registryNumber(RegistryType::Dword, 2)});
    // Saving the tree as read, plus y, lands in the same folder: x survives and both values are
    // reachable as "Channel 0".
    ASSERT_TRUE(registry_replace_tree(RegistryHive::CurrentUser, tree, read));
    uint32_t v = 0;
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, tree + u"\\Channel 0", u"x", &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, tree + u"\\Channel 0", u"y", &v));
    EXPECT_EQ(v, 2u);
}

// "=" is an empty name, "=Channel%zz0" has a bad escape, "Channel 0" lacks the leading field mark,
// and "=Other" names another folder. None of them is accepted as the key's name.
INSTANTIATE_TEST_SUITE_P(Files, DamagedKeyNames,
                         testing::Values(DamagedKeyNameCase{"Missing", std::nullopt}, DamagedKeyNameCase{"Empty", ""},
                                         DamagedKeyNameCase{"EmptyName", "="},
                                         DamagedKeyNameCase{"BadEscape", "=Channel%zz0"},
                                         DamagedKeyNameCase{"WithoutTheFieldMark", "Channel 0"},
                                         DamagedKeyNameCase{"NameOfAnotherFolder", "=Other"}),
                         [](const testing::TestParamInfo<DamagedKeyNameCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RegistryTest, ARepeatedNameReadsAsItsFirstLineEverywhere)
{
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"size", 2));
    const fs::path values =
        root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvanelauncher" / "#values";
    // Appends a second line for the same name in different case.
    std::ofstream(values, std::ios::app) << "dword =Size =2147483647\n";
    uint32_t v = 0;
    // The first line for a name decides its value, both for single reads and for tree reads.
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, kKey, u"SIZE", &v));
    EXPECT_EQ(v, 2u);
    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, kKey, &read));
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{{u"", u"size", registryNumber(RegistryType::Dword, 2)}}));
    // The later line is kept through a rewrite, as any line that reads as no value.
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"size", 3));
    std::ifstream in(values);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rewrite changes only the first line, and the repeated line stays as it was.
    EXPECT_EQ(content, "dword =size =3\ndword =Size =2147483647\n");
}

// Another program of the user puts links where key folders are, pointing out of the
// hive. A read passes over them, a save neither writes through one nor removes what
// one points to, and a key dropped with a link in it goes without what the link
// points to.
TEST_F(RegistryTest, LinksAmongTheKeyFoldersLeadNoWalkOrSaveOutOfTheHive)
{
    const std::u16string tree = u"Software\\Corvane\\Tree";
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\a", u"v", 1));
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, tree + u"\\gone", u"v", 2));
    const fs::path keys = root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvane" / "tree";
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "#values") << "dword =x =9\n";
    // One link stands where a key folder would be, and another sits inside the key gone. Both
    // point at a folder outside the hive that looks like a key with a value.
    fs::create_directory_symlink(outside, keys / "link");
    fs::create_directory_symlink(outside, keys / "gone" / "inner");
    // The outside folder is intact while its file still says x = 9 and it holds exactly "#values"
    // and "inner".
    const auto outsideIntact = [&] {
        std::ifstream in(outside / "#values");
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(outside))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return content == "dword =x =9\n" && names == std::vector<std::string>{"#values", "inner"};
    };

    std::vector<RegistryTreeEntry> read;
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    // The read passes over both links: nothing from outside appears, only a and gone.
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{{u"a", u"v", registryNumber(RegistryType::Dword, 1)},
                                                    {u"gone", u"v", registryNumber(RegistryType::Dword, 2)}}));

    // A key wanted where a link is cannot be saved there.
    EXPECT_EQ(registry_replace_tree(RegistryHive::CurrentUser, tree,
                                    {{u"link\\made", u"y", registryNumber(RegistryType::Dword, 3)}})
                  .code,
              kRegistryIoFailed);
    EXPECT_TRUE(outsideIntact());

    // This save drops gone, which goes away together with the link inside it, though not with what
    // that link points to. The link at the tree's top is not a key and stays.
    ASSERT_TRUE(
        registry_replace_tree(RegistryHive::CurrentUser, tree, {{u"a", u"v", registryNumber(RegistryType::Dword, 4)}}));
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, tree, &read));
    EXPECT_EQ(read, (std::vector<RegistryTreeEntry>{{u"a", u"v", registryNumber(RegistryType::Dword, 4)}}));
    // symlink_status looks at the entry itself, so a link is not followed when checking that gone
    // is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(keys / "gone")));
    EXPECT_TRUE(fs::is_symlink(keys / "link"));
    EXPECT_TRUE(outsideIntact());
}

// A value file that is no regular file (a pipe another program made there) reads as an
// empty key instead of stopping the reader, and the next save puts a file in its place.
TEST_F(RegistryTest, AValueFileThatIsNoFileReadsAsAnEmptyKey)
{
    ASSERT_TRUE(registry_create_key(RegistryHive::CurrentUser, kKey));
    const fs::path values =
        root_ / "user" / "corvane" / "registry" / "keys" / "software" / "corvanelauncher" / "#values";
    // The FIFO sits where the key's "#values" file belongs.
    ASSERT_EQ(::mkfifo(values.c_str(), 0600), 0);
    // Starts with one entry so the check below shows that the read clears the output instead of
    // leaving it as it was.
    std::vector<RegistryTreeEntry> read = {{}};
    ASSERT_TRUE(registry_read_tree(RegistryHive::CurrentUser, kKey, &read));
    EXPECT_TRUE(read.empty());
    // The write replaces the FIFO with a regular file holding the new value.
    ASSERT_TRUE(registry_write_dword(RegistryHive::CurrentUser, kKey, u"size", 2));
    EXPECT_TRUE(fs::is_regular_file(values));
    uint32_t v = 0;
    ASSERT_TRUE(registry_read_dword(RegistryHive::CurrentUser, kKey, u"size", &v));
    EXPECT_EQ(v, 2u);
}

// A folder of more entries than one listing of the kernel returns: a walk lists all of
// its folders, every time it is listed, and its removal takes everything.
TEST_F(RegistryTest, AFolderWiderThanOneListingIsListedAndRemovedWhole)
{
    const fs::path wide = root_ / "wide";
    std::vector<std::string> expected;
    // 300 key folders with names over 60 characters, each with a subfolder and a value file, plus
    // 300 plain files with long names.
    for (int i = 0; i < 300; ++i) {
        const std::string name = std::string(60, 'k') + std::to_string(i);
        fs::create_directories(wide / name / "inner");
        std::ofstream(wide / name / "#values") << "dword =v =1\n";
        std::ofstream(wide / ("file" + std::string(60, 'f') + std::to_string(i))) << "x";
        expected.push_back(name);
    }
    const RegistryFolder folder = RegistryFolder::open(wide);
    ASSERT_TRUE(folder.isOpen());
    // Two passes show that a second listing of the same open folder again returns every folder,
    // and contents().folders leaves out the plain files.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> listed = folder.contents().folders;
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << "listing " << pass + 1;
    }
    // removeTree is given the name within root_ and takes the whole folder; symlink_status
    // confirms nothing is left, not even a link.
    EXPECT_TRUE(RegistryFolder::open(root_).removeTree("wide"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(wide)));
}

}  // namespace
