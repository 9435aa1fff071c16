// The canvas size the launcher saves through its settings entry point is the size the
// camera filter offers, and both sides agree on the settings key.
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <cstdlib>
#include <ostream>
#include <string>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_media_types.h"
#include "camera/canvas_camera_pin.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "tests/camera/camera_test_environment.h"

using namespace camera;

namespace {

// The size the pin of a newly made filter offers first.
CanvasSize offeredSize()
{
    // The filter comes from the library's exported class factory, as a capture program would get
    // it. EXPECT_EQ records a failed step and carries on.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(filter->EnumPins(pins.put()), S_OK);
    ComPtr<IPin> pin;
    uint32_t fetched = 0;
    EXPECT_EQ(pins->Next(1, pin.put(), &fetched), S_OK);
    CMediaType type;
    // Index 0 is the first type the pin offers. The cast is needed because GetMediaType is not
    // part of IPin.
    EXPECT_EQ(static_cast<CanvasCameraPin*>(pin.get())->GetMediaType(0, &type), S_OK);
    // The format block is read as a VIDEOINFOHEADER, so a landscape canvas gives {1920, 1080} from
    // its bitmap header.
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    return {info->bmiHeader.biWidth, info->bmiHeader.biHeight};
}

// One saved state of the canvas group, and the size that both the reader and the pin must then
// report.
struct SavedCase {
    const char* name;
    // An invalid QVariant means that key is never written, which is not the same as writing an
    // empty value.
    QVariant landscape;   // invalid: not saved
    QVariant outputSize;  // invalid: not saved
    CanvasSize expected;
};

// gtest prints the parameter through this overload, so a failing case shows its name instead of
// raw bytes.
void PrintTo(const SavedCase& c, std::ostream* out)
{
    *out << c.name;
}

class SavedCanvasSize : public testing::TestWithParam<SavedCase> {};

TEST_P(SavedCanvasSize, IsTheSizeThePinOffers)
{
    const SavedCase& c = GetParam();
    // Created before anything is written, so the settings land in this test's own temporary
    // folders and are removed at the end.
    CameraTestEnvironment environment;
    {
        // The inner scope ends the settings object before either reader runs.
        AppSettings settings;
        settings.beginGroup(QStringLiteral("canvas"));
        if (c.landscape.isValid()) settings.setValue(QStringLiteral("landscape"), c.landscape);
        if (c.outputSize.isValid()) settings.setValue(QStringLiteral("outputSize"), c.outputSize);
    }
    // Two sides are checked, the library's reader and then the size the pin offers, so the two
    // cannot drift apart.
    const CanvasSize read = camera_read_canvas_size();
    EXPECT_EQ(read.width, c.expected.width);
    EXPECT_EQ(read.height, c.expected.height);
    const CanvasSize offered = offeredSize();
    EXPECT_EQ(offered.width, c.expected.width);
    EXPECT_EQ(offered.height, c.expected.height);
}

// Width sits in the low 16 bits and height in the high 16 bits.
constexpr int kSize1280x720 = 1280 | (720 << 16);

// With nothing saved the canvas is portrait 1080x1920, and landscape 1 swaps it. A packed
// outputSize overrides landscape. The cases expect only integer values to count: a landscape given
// as text, bool or 64-bit is treated as unsaved. outputSize given as text is also ignored, and a
// packed width of 3 is ignored, leaving the landscape size.
INSTANTIATE_TEST_SUITE_P(Values, SavedCanvasSize,
                         testing::Values(SavedCase{"NothingSaved", {}, {}, {1080, 1920}},
                                         SavedCase{"Landscape", 1, {}, {1920, 1080}},
                                         SavedCase{"Portrait", 0, {}, {1080, 1920}},
                                         SavedCase{"OutputSizeWins", 0, kSize1280x720, {1280, 720}},
                                         SavedCase{"UnsignedOutputSize", 1, 640u | (480u << 16), {640, 480}},
                                         SavedCase{"LandscapeAsText", QStringLiteral("1"), {}, {1080, 1920}},
                                         SavedCase{"LandscapeAsBool", true, {}, {1080, 1920}},
                                         SavedCase{"Landscape64Bit", qlonglong(1), {}, {1080, 1920}},
                                         SavedCase{"OutputSizeAsText", 1, QString::number(kSize1280x720), {1920, 1080}},
                                         SavedCase{"OutputSizeOutOfRange", 1, 3 | (720 << 16), {1920, 1080}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which key each side uses for a value of CORVANE_CAMERA_TEST.
struct KeyCase {
    const char* name;
    const char* value;  // nullptr: not set
    // True when the launcher's write and the filter's read must both use the tests key rather than
    // the user key.
    bool testKey;
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettingsKeyRule : public testing::TestWithParam<KeyCase> {};

TEST_P(SettingsKeyRule, IsTheSameOnBothSides)
{
    const KeyCase& c = GetParam();
    CameraTestEnvironment environment;
    // The environment's constructor set the variable to 1; each case replaces or removes it before
    // any settings object exists.
    if (c.value)
        ::setenv("CORVANE_CAMERA_TEST", c.value, 1);
    else
        ::unsetenv("CORVANE_CAMERA_TEST");
    {
        AppSettings settings;
        settings.setValue(QStringLiteral("canvas/landscape"), 1);
    }
    const std::u16string testKey = u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas";
    const std::u16string userKey = u"Software\\CorvaneLauncher\\CorvaneLauncher\\canvas";
    // Stays 0 unless the read finds the value, so the EXPECT_EQ below also fails when nothing was
    // read.
    uint32_t landscape = 0;
    EXPECT_TRUE(
        registry_read_dword(RegistryHive::CurrentUser, c.testKey ? testKey : userKey, u"landscape", &landscape));
    EXPECT_EQ(landscape, 1u);
    // The other key must not exist at all, so exactly one location was written.
    EXPECT_FALSE(registry_key_exists(RegistryHive::CurrentUser, c.testKey ? userKey : testKey));
    // A width of 1920 shows that the filter's own reader found landscape 1 under the same key the
    // launcher wrote.
    EXPECT_EQ(camera_read_canvas_size().width, 1920);
    ::setenv("CORVANE_CAMERA_TEST", "1", 1);
}

// Only the exact string 1 selects the tests key. Unset, empty, 0, a trailing space and 11 all fall
// back to the user key.
INSTANTIATE_TEST_SUITE_P(Values, SettingsKeyRule,
                         testing::Values(KeyCase{"One", "1", true}, KeyCase{"Unset", nullptr, false},
                                         KeyCase{"Empty", "", false}, KeyCase{"Zero", "0", false},
                                         KeyCase{"OneThenSpace", "1 ", false}, KeyCase{"Eleven", "11", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
