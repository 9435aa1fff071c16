// The library's entry points, the filter object and its registration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_module.h"
#include "camera/camera_registration.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_filter.h"
#include "platform/registry/registry_path.h"
#include "platform/registry/registry_store.h"
#include "platform/text/text_encoding.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"
#include "video/transport/camera_usage_memory.h"

using namespace camera;

namespace {

// One case of the class-object lookup: the class and interface identifiers passed in, and the
// result expected. The name becomes the test's suffix.
struct ClassObjectCase {
    const char* name;
    GUID clsid;
    GUID riid;
    HRESULT expected;
};

// Parameterised over ClassObjectCase; it keeps no state of its own.
class ClassObject : public testing::TestWithParam<ClassObjectCase> {};

TEST_P(ClassObject, IsServedOnlyForTheCanvasCamera)
{
    const ClassObjectCase& c = GetParam();
    // Seeded with a non-null value, so the failure branch can show that DllGetClassObject clears
    // the out pointer rather than leaving it untouched.
    void* object = reinterpret_cast<void*>(1);
    // The "InterfaceTestedFirst" case pairs an unknown class with IID_IBaseFilter and expects
    // E_NOINTERFACE, not CLASS_E_CLASSNOTAVAILABLE. So the requested interface is checked before
    // the class.
    EXPECT_EQ(DllGetClassObject(&c.clsid, &c.riid, &object), c.expected);
    if (c.expected == S_OK) {
        ASSERT_NE(object, nullptr);
        // A successful lookup hands out a reference, which has to be released.
        static_cast<IUnknown*>(object)->Release();
    } else {
        EXPECT_EQ(object, nullptr);
    }
}

// Only index 4 at this library's own bitness yields a factory. Indexes 0 to 3 and index 4 at the
// other bitness are refused.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, ClassObject,
    testing::Values(ClassObjectCase{"CanvasFactory", camera_class_id(4), IID_IClassFactory, S_OK},
                    ClassObjectCase{"CanvasUnknown", camera_class_id(4), IID_IUnknown, S_OK},
                    ClassObjectCase{"Index0", camera_class_id(0), IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                    ClassObjectCase{"Index1", camera_class_id(1), IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                    ClassObjectCase{"Index2", camera_class_id(2), IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                    ClassObjectCase{"Index3", camera_class_id(3), IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                    ClassObjectCase{"OtherBitness", camera_class_id(4, kLibraryBits == 64 ? 32 : 64), IID_IClassFactory,
                                    CLASS_E_CLASSNOTAVAILABLE},
                    ClassObjectCase{"InterfaceTestedFirst", GUID{1, 2, 3, {}}, IID_IBaseFilter, E_NOINTERFACE}),
    [](const auto& info) { return std::string(info.param.name); });

// The four expected strings differ only in their last two digits, which change with the index and
// with the bitness.
TEST(ClassIdentifiers, FollowTheFamilyRule)
{
    EXPECT_EQ(guid_to_string(camera_class_id(4, 64)), "{8FE84A64-D837-4E03-9227-B1D92A540015}");
    EXPECT_EQ(guid_to_string(camera_class_id(4, 32)), "{8FE84A64-D837-4E03-9227-B1D92A540025}");
    EXPECT_EQ(guid_to_string(camera_class_id(0, 64)), "{8FE84A64-D837-4E03-9227-B1D92A540010}");
    EXPECT_EQ(guid_to_string(camera_class_id(1, 32)), "{8FE84A64-D837-4E03-9227-B1D92A540022}");
}

// The EXPECT records a failure but still returns the pointer, which may be empty. Callers
// dereference it straight away, so a failed lookup ends the test there.
ComPtr<IClassFactory> factory()
{
    ComPtr<IClassFactory> f;
    EXPECT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, f.put_void()), S_OK);
    return f;
}

TEST(ClassFactory, CreatesFiltersAndRefusesBadArguments)
{
    CameraTestEnvironment environment;
    ComPtr<IClassFactory> f = factory();
    // With a null out pointer the call gives E_POINTER before anything else is checked.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    // A non-null outer object (aggregation) is refused with E_NOINTERFACE, and the out pointer is
    // cleared.
    EXPECT_EQ(f->CreateInstance(reinterpret_cast<IUnknown*>(f.get()), IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // IID_IAMStreamConfig belongs to the pin, so the factory will not create the filter through
    // it.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IAMStreamConfig, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    GUID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_CanvasCamera);
}

// The unload answer follows the live factory and the server lock. It is S_OK with neither, S_FALSE
// while the factory lives, and still S_FALSE after the factory is released if the lock was taken.
TEST(ClassFactory, LiveObjectsAndServerLocksKeepTheLibraryLoaded)
{
    CameraTestEnvironment environment;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IClassFactory> f = factory();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        f->LockServer(true);
        f.reset();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        // A second, temporary factory removes the lock and is released at the end of the
        // statement, so both counts are back at zero before the check below.
        factory()->LockServer(false);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // DllInstall accepts any command string and reports success.
    EXPECT_EQ(DllInstall(1, u"anything"), S_OK);
}

struct QueryCase {
    const char* name;
    GUID riid;
    bool answered;
};

class FilterInterfaces : public testing::TestWithParam<QueryCase> {
protected:
    // A member, so each parameterised case gets a fresh environment before the filter is made.
    CameraTestEnvironment environment_;
};

TEST_P(FilterInterfaces, AnswerTheirOwnIdentifiersOnly)
{
    ComPtr<IUnknown> filter;
    ASSERT_EQ(factory()->CreateInstance(nullptr, IID_IUnknown, filter.put_void()), S_OK);
    void* out = reinterpret_cast<void*>(1);
    // Each identifier must be answered exactly as the case says. On refusal the out pointer,
    // seeded non-null, must come back cleared.
    EXPECT_EQ(filter->QueryInterface(GetParam().riid, &out), GetParam().answered ? S_OK : E_NOINTERFACE);
    if (GetParam().answered)
        static_cast<IUnknown*>(out)->Release();
    else
        EXPECT_EQ(out, nullptr);
    // A null out pointer gives E_POINTER even for the interfaces the filter does answer.
    EXPECT_EQ(filter->QueryInterface(GetParam().riid, nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, FilterInterfaces,
    testing::Values(QueryCase{"Marker", IID_ICanvasCameraMarker, true}, QueryCase{"Quality", IID_IQualityControl, true},
                    QueryCase{"BaseFilter", IID_IBaseFilter, true}, QueryCase{"MediaFilter", IID_IMediaFilter, true},
                    QueryCase{"Persist", IID_IPersist, true}, QueryCase{"MovieSetup", IID_IAMovieSetup, true},
                    QueryCase{"Unknown", IID_IUnknown, true},
                    QueryCase{"StreamConfigIsOnThePin", IID_IAMStreamConfig, false},
                    QueryCase{"PropertySetIsOnThePin", IID_IKsPropertySet, false}, QueryCase{"Pin", IID_IPin, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The consumer-table entries of this process.
std::vector<CameraUsageMemory::Entry> own_entries()
{
    // Reads a snapshot of the table. A snapshot that fails gives the same empty result as a table
    // holding no entries for this process.
    CameraUsageMemory table(4);
    CameraUsageMemory::Entries entries{};
    std::vector<CameraUsageMemory::Entry> own;
    if (!table.Snapshot(&entries)) return own;
    for (const auto& e : entries)
        if (e.pid == uint32_t(::getpid())) own.push_back(e);
    return own;
}

// Every state call rewrites the table entry. The states expected are 1 after connect and after
// stop, 2 after run, and 3 after pause. The size, rate and format stay fixed at every step.
TEST(FilterState, EveryStateCallRewritesTheConnectedPinsEntry)
{
    CameraTestEnvironment environment;
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory()->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    // Stopping a filter whose pin has no connection must leave no entry in the table.
    EXPECT_TRUE(own_entries().empty()) << "an unconnected pin writes nothing";

    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    graph->add(filter.get(), sink.get(), true);
    sink->acceptSubtype(MEDIASUBTYPE_I420);
    ASSERT_EQ(graph->connect(nullptr), S_OK);

    // Each step is a call, the label used in failure messages, and the state expected afterwards.
    // The lambdas capture nothing, so they convert to the plain function pointer.
    struct Step {
        const char* name;
        HRESULT (*call)(IBaseFilter*);
        uint32_t state;
    };
    const Step steps[] = {
        {"connected", [](IBaseFilter*) { return S_OK; }, 1},
        {"run", [](IBaseFilter* f) { return f->Run(0); }, 2},
        {"pause", [](IBaseFilter* f) { return f->Pause(); }, 3},
        {"run again", [](IBaseFilter* f) { return f->Run(0); }, 2},
        {"stop", [](IBaseFilter* f) { return f->Stop(); }, 1},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(step.call(filter.get()), S_OK) << step.name;
        const auto entries = own_entries();
        // There must be exactly one entry: a repeated state call overwrites the pin's entry
        // instead of adding a second one.
        ASSERT_EQ(entries.size(), 1u) << step.name;
        EXPECT_EQ(entries[0].state, step.state) << step.name;
        EXPECT_EQ(entries[0].width, 1080u);
        EXPECT_EQ(entries[0].height, 1920u);
        EXPECT_EQ(entries[0].fps, 60u);
        EXPECT_EQ(entries[0].format, kCodeI420);
    }
    // Clearing the graph disconnects the pin, and that removes its entry.
    graph->clear();
    EXPECT_TRUE(own_entries().empty()) << "disconnection frees the entry";
}

// Reads a string value of the classes root, or nothing.
std::optional<std::u16string> classes_string(const std::u16string& key, const std::u16string& name)
{
    std::u16string value;
    // A failed read becomes nullopt, so a missing value is told apart from an empty string.
    if (!registry_read_string(RegistryHive::ClassesRoot, key, name, &value)) return std::nullopt;
    return value;
}

// The class key and the filter's instance key under the category. The tests below compare the
// registered values against these two keys.
const std::u16string kClsidKey = u"CLSID\\" + guid_to_u16string(CLSID_CanvasCamera);
const std::u16string kInstanceKey =
    u"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\" + guid_to_u16string(CLSID_CanvasCamera);

// Keys an earlier library may have left for the four unused identifiers of the family.
std::vector<std::u16string> plant_unused_cameras()
{
    std::vector<std::u16string> keys;
    // For indexes 0 to 3, writes an InprocServer32 default under each class key and a FriendlyName
    // under each instance key. These stand for leftovers that registration has to delete.
    for (int index = 0; index < 4; ++index) {
        const std::u16string id = guid_to_u16string(camera_class_id(index));
        keys.push_back(u"CLSID\\" + id);
        keys.push_back(u"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\" + id);
        // keys.size() - 2 is the class key pushed two lines above, since the instance key was
        // pushed after it.
        registry_write_string(RegistryHive::ClassesRoot, keys[keys.size() - 2] + u"\\InprocServer32", u"", u"old.so");
        registry_write_string(RegistryHive::ClassesRoot, keys.back(), u"FriendlyName", u"old");
    }
    return keys;
}

TEST(Registration, WritesTheCameraValuesAndRemovesThemAgain)
{
    CameraTestEnvironment environment;
    // A second registration, over values that are already present, must succeed and clear the
    // leftovers again.
    for (int round = 0; round < 2; ++round) {
        // Leftovers of the unused identifiers go at every registration.
        const std::vector<std::u16string> unused = plant_unused_cameras();
        ASSERT_EQ(DllRegisterServer(), S_OK) << round;
        EXPECT_EQ(classes_string(kClsidKey, u""), u"Corvane Camera");
        EXPECT_EQ(classes_string(kClsidKey + u"\\InprocServer32", u""), utf16_from_utf8(camera_module_path()));
        EXPECT_EQ(classes_string(kClsidKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
        uint32_t protocol = 0;
        EXPECT_TRUE(registry_read_dword(RegistryHive::ClassesRoot, kClsidKey + u"\\InprocServer32", u"CorvaneProtocol",
                                        &protocol));
        EXPECT_EQ(protocol, 8u);
        EXPECT_EQ(classes_string(kInstanceKey, u"FriendlyName"), u"Corvane Camera");
        EXPECT_EQ(classes_string(kInstanceKey, u"DevicePath"), u"corvane:canvas:camera");
        for (const std::u16string& key : unused) EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, key));
    }
    // A launcher value is written before unregistering, to show that unregistration leaves it
    // alone.
    registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", u"Stream Cam");
    const std::vector<std::u16string> unused = plant_unused_cameras();
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, kClsidKey));
    EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, kInstanceKey));
    for (const std::u16string& key : unused) EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, key));
    std::u16string name;
    EXPECT_TRUE(registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &name))
        << "the camera name is the main program's";
    // Unregistering when nothing is registered still returns S_OK.
    EXPECT_EQ(DllUnregisterServer(), S_OK) << "nothing to remove is not a failure";
}

TEST(Registration, AFailedStepIsReportedAndLeavesTheStepsBeforeIt)
{
    CameraTestEnvironment environment;
    const std::vector<std::u16string> unused = plant_unused_cameras();
    // The mapper cannot make the camera's key under the category: a file stands where
    // the key's folder would be.
    RegistryLocation location;
    // Finds where the store keeps the instance key on disk. A plain file written at that spot
    // makes creating the key fail.
    ASSERT_TRUE(registry_locate(RegistryHive::ClassesRoot, kInstanceKey, &location));
    std::filesystem::create_directories(location.keyDir.parent_path());
    std::ofstream(location.keyDir) << "in the way";

    const HRESULT result = DllRegisterServer();
    // Registration stops at the failing step. The class key written before it stays, and the
    // CorvaneProtocol value written after it never appears.
    EXPECT_TRUE(FAILED(result)) << std::hex << result;
    EXPECT_EQ(classes_string(kClsidKey, u""), u"Corvane Camera") << "the class key written before stays";
    EXPECT_EQ(classes_string(kClsidKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    uint32_t protocol = 0;
    EXPECT_FALSE(
        registry_read_dword(RegistryHive::ClassesRoot, kClsidKey + u"\\InprocServer32", u"CorvaneProtocol", &protocol))
        << "nothing after the failed step is written";
    // The planted leftovers are gone even though registration failed.
    for (const std::u16string& key : unused) EXPECT_FALSE(registry_key_exists(RegistryHive::ClassesRoot, key));
}

struct NameCase {
    const char* name;
    std::optional<std::u16string> stored;
    std::u16string expected;
};

class CameraName : public testing::TestWithParam<NameCase> {
protected:
    CameraTestEnvironment environment_;
};

// The stored name, or the default when it is rejected, is used both as FriendlyName and as the
// class key's default value.
TEST_P(CameraName, FollowsCameraNameOrFallsBackToTheDefault)
{
    const NameCase& c = GetParam();
    if (c.stored)
        registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", *c.stored);
    EXPECT_EQ(readCameraName(), c.expected);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(classes_string(kInstanceKey, u"FriendlyName"), c.expected);
    EXPECT_EQ(classes_string(kClsidKey, u""), c.expected);
}

// Sixty-four characters is the longest name accepted; the 65-character case falls back to the
// default.
const std::u16string k64(64, u'x');

// Empty names, leading or trailing spaces (ASCII or not) and control characters inside the name
// are all rejected. Letters outside ASCII are kept.
INSTANTIATE_TEST_SUITE_P(
    Values, CameraName,
    testing::Values(NameCase{"Missing", std::nullopt, u"Corvane Camera"},
                    NameCase{"Renamed", u"Studio Cam", u"Studio Cam"}, NameCase{"SixtyFour", k64, k64},
                    NameCase{"SixtyFive", k64 + u"x", u"Corvane Camera"}, NameCase{"Empty", u"", u"Corvane Camera"},
                    NameCase{"LeadingSpace", u" Cam", u"Corvane Camera"},
                    NameCase{"TrailingSpace", u"Cam ", u"Corvane Camera"},
                    NameCase{"TabInside", u"Ca\tm", u"Corvane Camera"},
                    // The rule does not depend on the host program's locale.
                    NameCase{"TrailingIdeographicSpace", u"Cam\u3000", u"Corvane Camera"},
                    NameCase{"LeadingNoBreakSpace", u"\u00A0Cam", u"Corvane Camera"},
                    NameCase{"NextLineControlInside", u"Ca\u0085m", u"Corvane Camera"},
                    NameCase{"WideLetters", u"\u76F4\u64AD\u76F8\u673A", u"\u76F4\u64AD\u76F8\u673A"}),
    [](const auto& info) { return std::string(info.param.name); });

// A DWORD value is not read as a string, so the default name is used.
TEST(CameraNameType, ADwordValueGivesTheDefault)
{
    CameraTestEnvironment environment;
    registry_write_dword(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", 7);
    EXPECT_EQ(readCameraName(), u"Corvane Camera");
}

}  // namespace
