/*
 * Checks canvasCameraRegistered and renameCanvasCamera against registry entries written the same
 * way the component installer writes them. Each fixture test starts and ends with the LocalMachine
 * SOFTWARE tree deleted, and has an empty library file in a temporary directory, because the check
 * wants the server file to exist. The parameterised cases first register both builds under the
 * default name and then make one change. Renames are checked for the name rule counted in UTF-16
 * units and for needing both builds. A FakeRegistry injected through CameraRegistryAccess drives
 * the rollback path after a failed write.
 */
#include "app/camera_registration_check.h"

#include "platform/registry/registry_store.h"
#include "tests/app/camera_registration_entries.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include "tests/support/case_name.h"

namespace {

using namespace camera_registration_entries;

// Concatenates unit count times. u"😀" is a surrogate pair, so repeat(u"😀", 32) is 64 UTF-16 units.
std::u16string repeat(std::u16string_view unit, int count)
{
    std::u16string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

class RegistrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Deleting the whole tree keeps registrations and CameraName values from one test out of
        // the next.
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
        library = dir.filePath("CorvaneCamera.so");
        QFile file(library);
        // Opening for writing creates the empty library file, which is all the check needs from
        // it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void TearDown() override { registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE"); }

public:
    void registerBuild(int build, const std::u16string& friendlyName = u"Corvane Camera")
    {
        camera_registration_entries::write(build, library.toStdU16String(), friendlyName);
    }

    QTemporaryDir dir;
    QString library;
};

// A complete registration of both builds, then one change.
struct RegistrationCase {
    const char* name;
    std::function<void(RegistrationTest&)> change;
    bool registered;
};

// Names the case in test listings.
void PrintTo(const RegistrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Registration : public RegistrationTest, public testing::WithParamInterface<RegistrationCase> {
public:
    void registerBoth(const std::u16string& friendly)
    {
        registerBuild(0, friendly);
        registerBuild(1, friendly);
    }
};

TEST_P(Registration, IsCompleteOnlyWhenEverythingMatches)
{
    registerBuild(0);
    registerBuild(1);
    // The change runs after both builds are registered, so each case differs from a complete
    // registration only by its own edit.
    GetParam().change(*this);
    EXPECT_EQ(canvasCameraRegistered(), GetParam().registered) << GetParam().name;
}

void setCameraName(const std::u16string& name)
{
    registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    testing::Values(
        RegistrationCase{"complete", [](RegistrationTest&) {}, true},
        RegistrationCase{"only 64-bit",
                         [](RegistrationTest&) { registry_delete_key_tree(RegistryHive::LocalMachine, serverKey(1)); },
                         false},
        RegistrationCase{
            "32-bit instance missing",
            [](RegistrationTest&) { registry_delete_key_tree(RegistryHive::LocalMachine, instanceKey(1)); }, false},
        RegistrationCase{"protocol 7",
                         [](RegistrationTest&) {
                             // write() stores protocol 8, so any other number must make the check
                             // fail.
                             registry_write_dword(RegistryHive::LocalMachine, serverKey(0), u"CorvaneProtocol", 7);
                         },
                         false},
        RegistrationCase{"protocol as text",
                         [](RegistrationTest&) {
                             // Removing the DWORD first leaves only a string "8", so the right
                             // number stored as the wrong type must also fail the check.
                             registry_delete_value(RegistryHive::LocalMachine, serverKey(1), u"CorvaneProtocol");
                             registry_write_string(RegistryHive::LocalMachine, serverKey(1), u"CorvaneProtocol", u"8");
                         },
                         false},
        RegistrationCase{"library deleted", [](RegistrationTest& t) { QFile::remove(t.library); }, false},
        RegistrationCase{"device path differs",
                         [](RegistrationTest&) {
                             registry_write_string(RegistryHive::LocalMachine, instanceKey(0), u"DevicePath",
                                                   u"corvane:canvas:camera2");
                         },
                         false},
        RegistrationCase{"friendly name case",
                         [](RegistrationTest&) {
                             // Only the case differs, so the check compares names
                             // case-sensitively.
                             registry_write_string(RegistryHive::LocalMachine, instanceKey(1), u"FriendlyName",
                                                   u"corvane camera");
                         },
                         false},
        RegistrationCase{"friendly name trailing space",
                         [](RegistrationTest&) {
                             registry_write_string(RegistryHive::LocalMachine, instanceKey(0), u"FriendlyName",
                                                   u"Corvane Camera ");
                         },
                         false},
        RegistrationCase{"renamed camera not re-registered", [](RegistrationTest&) { setCameraName(u"Studio"); },
                         false},
        RegistrationCase{"renamed and re-registered",
                         [](RegistrationTest& t) {
                             // A valid stored name becomes the expected FriendlyName. It matches
                             // here only because both builds are registered again under that name.
                             setCameraName(u"Studio");
                             static_cast<Registration&>(t).registerBoth(u"Studio");
                         },
                         true},
        RegistrationCase{"65 characters fall back to the default",
                         [](RegistrationTest&) { setCameraName(std::u16string(65, u'a')); }, true},
        RegistrationCase{"leading space falls back to the default", [](RegistrationTest&) { setCameraName(u" Cam"); },
                         true},
        // 32 characters outside the basic plane are 64 UTF-16 units: still a name.
        RegistrationCase{"32 astral characters are a name",
                         [](RegistrationTest& t) {
                             setCameraName(repeat(u"😀", 32));
                             static_cast<Registration&>(t).registerBoth(repeat(u"😀", 32));
                         },
                         true},
        // 33 of them are 66 units, over the limit: the default name is expected.
        RegistrationCase{"33 astral characters are too long",
                         [](RegistrationTest&) { setCameraName(repeat(u"😀", 33)); }, true}),
    CaseName());

TEST_F(RegistrationTest, RenameWritesEveryPlaceAndKeepsTheRegistrationComplete)
{
    registerBuild(0);
    registerBuild(1);
    ASSERT_TRUE(canvasCameraRegistered());
    // Preset to 99 so the assertion below proves the call overwrote it with 0.
    uint32_t rollback = 99;
    EXPECT_EQ(renameCanvasCamera(u"Studio Cam", &rollback), 0u);
    EXPECT_EQ(rollback, 0u);
    std::u16string value;
    // The class key's default value under kIds[1] receives the new name as well as the instance
    // entries and CameraName.
    registry_read_string(RegistryHive::LocalMachine, kClasses + kIds[1], u"", &value);
    EXPECT_EQ(value, u"Studio Cam");
    registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &value);
    EXPECT_EQ(value, u"Studio Cam");
    EXPECT_TRUE(canvasCameraRegistered());
}

TEST_F(RegistrationTest, RenameRefusesNamesBreakingTheRuleInUtf16Units)
{
    registerBuild(0);
    registerBuild(1);
    // These are refused: empty, 65 units, leading or trailing space, a tab, a trailing ideographic
    // space, and 33 emoji (66 units). Accepted below are 64 'a' and 32 emoji (64 units), so the
    // limit is 64 UTF-16 units. The registration stays complete after each refusal, so nothing is
    // written.
    const std::u16string refused[] = {u"",          std::u16string(65, u'a'), u" Cam", u"Cam ", u"Ca\tm",
                                      u"Cam\u3000", repeat(u"😀", 33)};
    for (const std::u16string& name : refused) {
        EXPECT_EQ(renameCanvasCamera(name), kRenameInvalidName);
        EXPECT_TRUE(canvasCameraRegistered());
    }
    EXPECT_EQ(renameCanvasCamera(repeat(u"😀", 32)), 0u);
    EXPECT_EQ(renameCanvasCamera(std::u16string(64, u'a')), 0u);
}

TEST_F(RegistrationTest, RenameNeedsBothRegistrations)
{
    registerBuild(0);
    // With only build 0 registered the rename fails, and CameraName must not have been written.
    EXPECT_EQ(renameCanvasCamera(u"Studio"), kRegistryNotFound);
    std::u16string value;
    EXPECT_FALSE(registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &value));
}

// A registry in memory whose writes fail from a chosen call on.
struct FakeRegistry {
    // Keys are "key|name", so a default value is "key|" with an empty name after the bar.
    std::map<std::u16string, CameraRegistryValue> values;
    int writes = 0;
    int failingWrite = -1;     // 0-based index of the write call that fails
    bool failUndoToo = false;  // every write after the failing one fails as well

    CameraRegistryAccess access()
    {
        CameraRegistryAccess a;
        a.openKey = [](RegistryHive, const std::u16string&) { return kRegistryOk; };
        a.read = [this](RegistryHive, const std::u16string& key, const std::u16string& name, CameraRegistryValue* out) {
            const auto it = values.find(key + u"|" + name);
            if (it == values.end()) return kRegistryNotFound;
            *out = it->second;
            return kRegistryOk;
        };
        a.write = [this](RegistryHive, const std::u16string& key, const std::u16string& name,
                         const CameraRegistryValue& value) {
            const int call = writes++;
            // With failingWrite = 2, calls 0 and 1 succeed and call 2 fails. With failUndoToo set,
            // calls 3 and later fail too, and so does every remove.
            if (call == failingWrite || (failUndoToo && call > failingWrite && failingWrite >= 0))
                return kRegistryIoFailed;
            values[key + u"|" + name] = value;
            return kRegistryOk;
        };
        a.remove = [this](RegistryHive, const std::u16string& key, const std::u16string& name) {
            if (failUndoToo) return kRegistryIoFailed;
            values.erase(key + u"|" + name);
            return kRegistryOk;
        };
        return a;
    }
};

TEST(CameraRename, FailedWriteRestoresWhatWasWrittenBefore)
{
    FakeRegistry registry;
    CameraRegistryValue old;
    old.present = true;
    old.text = u"Old";
    const std::u16string classKey0 = kClasses + kIds[0] + u"|";
    // Only the first class key's default value exists before the rename. Undo must therefore
    // restore "Old" there and remove anything newly created elsewhere, leaving the map as it was.
    registry.values[classKey0] = old;  // the first target existed, the second did not
    registry.failingWrite = 2;
    const auto before = registry.values;
    uint32_t rollback = 99;
    // The first two writes land and the third fails. Equal map size and the old text prove both
    // kinds of undo worked, and rollback 0 reports that the undo succeeded.
    EXPECT_EQ(renameCanvasCamera(u"New", &rollback, registry.access()), kRegistryIoFailed);
    EXPECT_EQ(rollback, 0u);
    EXPECT_EQ(registry.values.size(), before.size());
    EXPECT_EQ(registry.values[classKey0].text, u"Old");
}

TEST(CameraRename, FailedRollbackIsReported)
{
    FakeRegistry registry;
    CameraRegistryValue old;
    old.present = true;
    old.text = u"Old";
    registry.values[kClasses + kIds[0] + u"|"] = old;
    registry.failingWrite = 2;
    registry.failUndoToo = true;
    uint32_t rollback = 0;
    EXPECT_EQ(renameCanvasCamera(u"New", &rollback, registry.access()), kRegistryIoFailed);
    // Every undo write and remove fails here, and that failure code is passed back through
    // rollback, separately from the rename's own result.
    EXPECT_EQ(rollback, kRegistryIoFailed);
}

}  // namespace
