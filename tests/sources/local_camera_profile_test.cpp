/*
 * Checks how native camera media types become LocalCameraProfile values and how LocalCameraSource
 * lists, orders, folds and preselects them, with a ScriptedCameraSource standing in for the camera
 * system. Table-driven suites check CameraMedia::profile field by field, the descriptions shown
 * and the index preselected for one camera, the error text when opening or enumeration fails,
 * device filtering, recommendedProfile on its own, and LocalCameraProfile matching and settings
 * round trips. Each case struct has a PrintTo that prints only its label, and CaseName() is passed
 * to every parameterized suite as its name generator.
 */
#include "sources/camera_media.h"
#include "sources/local_camera_source.h"
#include "tests/sources/scripted_camera_source.h"
#include "tests/sources/text_list.h"

#include <gtest/gtest.h>

#include <QStringList>
#include "tests/support/case_name.h"

using namespace platform::media;

namespace {

// Four-character codes for the native types; the tables expect H264 and MJPG to be shown as
// "H.264" and "MJPEG", and the others as their four characters.
constexpr uint32_t kNv12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kYuy2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kH264 = fourcc('H', '2', '6', '4');
constexpr uint32_t kMjpg = fourcc('M', 'J', 'P', 'G');
constexpr uint32_t kI420 = fourcc('I', '4', '2', '0');

// Expected unsupportedReason texts, compared exactly; when a reason is set, the description ends
// with " · " and the reason.
const char* const kBadSize = "规格超出输出范围或帧率无效";
const char* const kEvenSize = "此格式要求偶数尺寸";
const char* const kNotSupported = "暂不支持此原生格式";
const char* const kMjpegReason = "需要 MJPEG 解码，硬件主路径未启用";
const char* const kInterlaced = "暂不支持隔行视频";
const char* const kHdr = "暂不支持 HDR 摄像头输入";

// Wraps the scripted helper so table rows stay short; the frame rate is numerator n over
// denominator d, passed on without reduction.
NativeMediaType type(uint32_t code, uint32_t w, uint32_t h, uint32_t n, uint32_t d)
{
    return ScriptedCameraSource::type(code, w, h, n, d);
}

// Assigns both fields, so an omitted transfer argument clears any transfer function. The tables
// expect interlace 2 to pass, interlace 3 to give the interlaced reason, and transfer 15 or 16 to
// give the HDR reason.
NativeMediaType with(NativeMediaType t, std::optional<uint32_t> interlace, std::optional<uint32_t> transfer = {})
{
    t.interlaceMode = interlace;
    t.transferFunction = transfer;
    return t;
}

// Removes the frame rate entirely, which is not the same as a 0/0 rate: "no rate" expects 0/1
// while "zero over zero" keeps 0/0, and both get the bad-size reason.
NativeMediaType without_rate(NativeMediaType t)
{
    t.frameRate.reset();
    return t;
}

// Replaces the subtype so a case can use a value that is not built from four characters.
NativeMediaType subtype(NativeMediaType t, MediaSubtype s)
{
    t.subtype = s;
    return t;
}

// One native type together with the profile expected from it; a null description skips the
// description() check.
struct ProfileCase {
    const char* label;
    NativeMediaType type;
    const char* format;
    int width, height;
    uint32_t numerator, denominator;
    const char* reason;  // nullptr: none
    const char* description;
};

// gtest uses this to print the parameter, so a failure names the case by its label instead of
// dumping the struct's bytes.
void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.label;
}

class NativeFormatProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(NativeFormatProfile, ReadsFormatSizeRateAndReason)
{
    const ProfileCase& c = GetParam();
    // Converts a single native type on its own, with no source or listing involved.
    LocalCameraProfile p = CameraMedia::profile(c.type);
    EXPECT_EQ(p.format, QString::fromUtf8(c.format));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.fpsNumerator, c.numerator);
    EXPECT_EQ(p.fpsDenominator, c.denominator);
    // A null reason in the table means the profile must carry an empty QString.
    EXPECT_EQ(p.unsupportedReason, c.reason ? QString::fromUtf8(c.reason) : QString());
    if (c.description) {
        EXPECT_EQ(p.description(), QString::fromUtf8(c.description));
    }
}

// Its first field is 0x11, and the table expects it formatted as the braced hexadecimal form
// rather than as four characters.
const MediaSubtype kLowSubtype{0x00000011, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Worked rows: 60/2 reduces to 30/1; 30/0 becomes 1/0 and shows "0fps"; 4096×2160 is the largest
// accepted size and 4097 is rejected. 0x80000000 stored in an int width reads as INT32_MIN. NV12
// rejects an odd height, YUY2 accepts an odd height but rejects an odd width, interlacing
// overrides the MJPEG reason, and a missing subtype is shown as all zeros in braces.
INSTANTIATE_TEST_SUITE_P(Table, NativeFormatProfile, ::testing::Values(
    ProfileCase{"nv12", type(kNv12, 1920, 1080, 30, 1), "NV12", 1920, 1080, 30, 1, nullptr, "1920×1080 · 30fps · NV12"},
    ProfileCase{"rate reduced", type(kYuy2, 640, 480, 60, 2), "YUY2", 640, 480, 30, 1, nullptr, "640×480 · 30fps · YUY2"},
    ProfileCase{"ntsc rate kept", type(kH264, 1280, 720, 30000, 1001), "H.264", 1280, 720, 30000, 1001, nullptr,
                "1280×720 · 29.97fps · H.264"},
    ProfileCase{"no rate", without_rate(type(kNv12, 640, 480, 0, 0)), "NV12", 640, 480, 0, 1, kBadSize,
                "640×480 · 0fps · NV12 · 规格超出输出范围或帧率无效"},
    ProfileCase{"n over zero", type(kNv12, 640, 480, 30, 0), "NV12", 640, 480, 1, 0, kBadSize, "640×480 · 0fps · NV12 · 规格超出输出范围或帧率无效"},
    ProfileCase{"zero over zero", type(kNv12, 640, 480, 0, 0), "NV12", 640, 480, 0, 0, kBadSize, nullptr},
    ProfileCase{"largest", type(kNv12, 4096, 2160, 30, 1), "NV12", 4096, 2160, 30, 1, nullptr, nullptr},
    ProfileCase{"too wide", type(kH264, 4097, 2160, 30, 1), "H.264", 4097, 2160, 30, 1, kBadSize, nullptr},
    ProfileCase{"too wide and odd", type(kNv12, 4097, 2160, 30, 1), "NV12", 4097, 2160, 30, 1, kEvenSize, nullptr},  // last check wins
    ProfileCase{"zero size", type(kNv12, 0, 0, 30, 1), "NV12", 0, 0, 30, 1, kBadSize, nullptr},
    ProfileCase{"width past 2^31", type(kNv12, 0x80000000u, 480, 30, 1), "NV12", INT32_MIN, 480, 30, 1, kBadSize, nullptr},
    ProfileCase{"odd nv12", type(kNv12, 1280, 721, 30, 1), "NV12", 1280, 721, 30, 1, kEvenSize, nullptr},
    ProfileCase{"odd-height yuy2", type(kYuy2, 1280, 721, 30, 1), "YUY2", 1280, 721, 30, 1, nullptr, nullptr},
    ProfileCase{"odd-width yuy2", type(kYuy2, 1279, 720, 30, 1), "YUY2", 1279, 720, 30, 1, kEvenSize, nullptr},
    ProfileCase{"mjpeg", type(kMjpg, 640, 480, 30, 1), "MJPEG", 640, 480, 30, 1, kMjpegReason,
                "640×480 · 30fps · MJPEG · 需要 MJPEG 解码，硬件主路径未启用"},
    ProfileCase{"interlaced mjpeg", with(type(kMjpg, 640, 480, 30, 1), 3), "MJPEG", 640, 480, 30, 1, kInterlaced, nullptr},
    ProfileCase{"progressive", with(type(kNv12, 640, 480, 30, 1), 2), "NV12", 640, 480, 30, 1, nullptr, nullptr},
    ProfileCase{"hdr", with(type(kNv12, 640, 480, 30, 1), 2, 15), "NV12", 640, 480, 30, 1, kHdr, nullptr},
    ProfileCase{"hlg", with(type(kNv12, 640, 480, 30, 1), {}, 16), "NV12", 640, 480, 30, 1, kHdr, nullptr},
    ProfileCase{"four-character code", type(kI420, 640, 480, 30, 1), "I420", 640, 480, 30, 1, kNotSupported, nullptr},
    ProfileCase{"low first field", subtype(type(0, 640, 480, 30, 1), kLowSubtype),
                "{00000011-0000-0010-8000-00AA00389B71}", 640, 480, 30, 1, kNotSupported, nullptr},
    ProfileCase{"no subtype", [] { NativeMediaType t = type(kNv12, 8, 8, 1, 1); t.subtype.reset(); return t; }(),
                "{00000000-0000-0000-0000-000000000000}", 8, 8, 1, 1, kNotSupported, nullptr}),
CaseName());

// Builds a profile directly, bypassing CameraMedia, so the recommendation and matching tests
// control every field; a null reason leaves unsupportedReason at its default.
LocalCameraProfile profile(const char* format, int w, int h, uint32_t n, uint32_t d, const char* reason = nullptr)
{
    LocalCameraProfile p;
    p.format = QString::fromUtf8(format);
    p.width = w;
    p.height = h;
    p.fpsNumerator = n;
    p.fpsDenominator = d;
    if (reason) p.unsupportedReason = QString::fromUtf8(reason);
    return p;
}

// Seven types go in and six come out: 60/2 reduces to 30/1, so the interlaced 640×480 NV12 equals
// the first entry and is folded into it. Supported entries come first, ordered by size, then rate,
// then name descending, and MJPEG comes last despite being the largest because it carries a
// reason.
TEST(CameraProfiles, ListedOnceEachInDisplayOrder)
{
    ScriptedCameraSource source;
    source.cameras["/dev/video0"].types = {
        type(kNv12, 640, 480, 30, 1),
        with(type(kNv12, 640, 480, 60, 2), 3),  // same profile again, interlaced: the
                                                // first one stays
        type(kNv12, 1280, 720, 30, 1),
        type(kYuy2, 1280, 720, 30, 1),
        type(kMjpg, 1920, 1080, 30, 1),
        type(kH264, 1280, 720, 30, 1),
        type(kYuy2, 1280, 720, 15, 1),
    };
    // Seeded with text so the test proves that a successful call clears the error.
    QString error = QStringLiteral("stale");
    QList<LocalCameraProfile> list = LocalCameraSource::profiles(QStringLiteral("/dev/video0"), &error, source);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(list.size(), 6);
    QStringList expected = {"YUY2", "NV12", "H.264", "YUY2", "NV12", "MJPEG"};
    EXPECT_EQ(text_list(list, [](const LocalCameraProfile& p) { return p.format; }), expected);
    EXPECT_EQ(list[1].width, 1280);
    // Index 3 is the 1280×720 YUY2 at 15 fps, placed after the 30 fps entries of the same size and
    // before the smaller 640×480.
    EXPECT_EQ(list[3].fpsNumerator, 15u);
    EXPECT_EQ(list[4].width, 640);
    EXPECT_TRUE(list[4].unsupportedReason.isEmpty()) << "the first of equal profiles keeps its reason";
}

// One camera's native formats in enumeration order, what the user is shown (duplicates
// folded, rates reduced, display order) and which entry is preselected.
struct ListingCase {
    const char* label;
    std::vector<NativeMediaType> types;
    QStringList shown;
    // Index into the shown list that recommendedProfile should return, or -1 when nothing is
    // preselected.
    int recommended;
};

void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.label;
}

class CameraListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CameraListing, ShowsAndPreselects)
{
    const ListingCase& c = GetParam();
    ScriptedCameraSource source;
    source.cameras["cam"].types = c.types;
    QString error;
    // Reads through the same source interface as the device and failure tests, keyed by the camera
    // name set above.
    QList<LocalCameraProfile> list = LocalCameraSource::profiles(QStringLiteral("cam"), &error, source);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(text_list(list, description_of), c.shown);
    EXPECT_EQ(LocalCameraSource::recommendedProfile(list), c.recommended);
}

// Worked rows: 30000/1001 ≈ 29.97 is listed between the reduced 30/1 and 15/1. Entries with a
// reason go last but still ordered by size, and YUY2 precedes NV12 at the same size. 65536×65536 =
// 2^32, which would wrap to 0 in 32-bit arithmetic, yet it sorts first, so areas are compared
// wider. 1920×1080 at 15 fps is listed first while index 1 is preselected, because 15 fps is not
// smooth.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraListing,
    ::testing::Values(
        ListingCase{"same size and rate: names descending, nv12 preselected",
                    {type(kNv12, 1280, 720, 30, 1), type(kYuy2, 1280, 720, 30, 1), type(kMjpg, 1920, 1080, 30, 1),
                     type(kH264, 1280, 720, 30, 1)},
                    {"1280×720 · 30fps · YUY2", "1280×720 · 30fps · NV12", "1280×720 · 30fps · H.264",
                     "1920×1080 · 30fps · MJPEG · 需要 MJPEG 解码，硬件主路径未启用"},
                    1},
        ListingCase{
            "duplicates folded into the first",
            {type(kNv12, 640, 480, 30, 1), with(type(kNv12, 640, 480, 60, 2), 3), type(kNv12, 640, 480, 120, 4)},
            {"640×480 · 30fps · NV12"},
            0},
        ListingCase{"a first duplicate that cannot be captured keeps its reason",
                    {with(type(kNv12, 640, 480, 60, 2), 3), type(kNv12, 640, 480, 30, 1)},
                    {"640×480 · 30fps · NV12 · 暂不支持隔行视频"},
                    -1},
        ListingCase{"rates reduced, faster first, ntsc apart from 30",
                    {type(kYuy2, 640, 480, 30000, 1001), type(kYuy2, 640, 480, 15, 1), type(kYuy2, 640, 480, 60, 2)},
                    {"640×480 · 30fps · YUY2", "640×480 · 29.97fps · YUY2", "640×480 · 15fps · YUY2"},
                    0},
        ListingCase{"larger first, smooth preselected",
                    {type(kYuy2, 1280, 720, 30, 1), type(kNv12, 1920, 1080, 15, 1)},
                    {"1920×1080 · 15fps · NV12", "1280×720 · 30fps · YUY2"},
                    1},
        ListingCase{
            "nonsense sizes and rates listed last with their reason",
            {type(kNv12, 0, 0, 30, 1), type(kNv12, 8192, 4320, 30, 1), type(kNv12, 640, 480, 0, 1),
             type(kH264, 320, 240, 30, 1), type(kYuy2, 640, 480, 30, 0)},
            {"320×240 · 30fps · H.264", "8192×4320 · 30fps · NV12 · 规格超出输出范围或帧率无效",
             "640×480 · 0fps · YUY2 · 规格超出输出范围或帧率无效", "640×480 · 0fps · NV12 · 规格超出输出范围或帧率无效",
             "0×0 · 30fps · NV12 · 规格超出输出范围或帧率无效"},
            0},
        ListingCase{"areas beyond 32 bits still order by size",
                    {type(kNv12, 5000, 5000, 30, 1), type(kNv12, 65536, 65536, 30, 1)},
                    {"65536×65536 · 30fps · NV12 · 规格超出输出范围或帧率无效",
                     "5000×5000 · 30fps · NV12 · 规格超出输出范围或帧率无效"},
                    -1},
        ListingCase{"nothing capturable",
                    {type(kI420, 640, 480, 30, 1), type(kMjpg, 1280, 720, 30, 1)},
                    {"1280×720 · 30fps · MJPEG · 需要 MJPEG 解码，硬件主路径未启用",
                     "640×480 · 30fps · I420 · 暂不支持此原生格式"},
                    -1},
        ListingCase{"a camera without formats", {}, {}, -1}),
    CaseName());

// openResult is what opening the camera returns; failingIndex and failure are passed to the
// scripted camera, and the open-failure rows use UINT32_MAX with kOk for them.
struct FailureCase {
    const char* label;
    MediaResult openResult;
    uint32_t failingIndex;
    MediaResult failure;
    const char* expected;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class CameraProfilesFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CameraProfilesFailure, GivesNoProfilesAndAStepText)
{
    const FailureCase& c = GetParam();
    ScriptedCameraSource source;
    ScriptedCameraSource::Camera& camera = source.cameras["cam"];
    camera.openResult = c.openResult;
    camera.types = {type(kNv12, 640, 480, 30, 1), type(kNv12, 1280, 720, 30, 1)};
    camera.failingIndex = c.failingIndex;
    camera.failure = c.failure;
    QString error;
    // Any failure gives an empty list, not a partial one: "gone mid-way" fails at index 1 after
    // index 0 was read and still expects no profiles. Open failures and enumeration failures get
    // different step prefixes, and each text ends with the HRESULT in hexadecimal.
    EXPECT_TRUE(LocalCameraSource::profiles(QStringLiteral("cam"), &error, source).isEmpty());
    EXPECT_EQ(error, QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraProfilesFailure,
    ::testing::Values(
        FailureCase{"busy", kSharingViolation, UINT32_MAX, kOk,
                    "查询摄像头采集规格：摄像头正被其他程序占用 (HRESULT 0x80070020)"},
        FailureCase{
            "denied", kAccessDenied, UINT32_MAX, kOk,
            "查询摄像头采集规格：相机隐私权限被拒绝，请在 Windows 设置中允许桌面应用访问摄像头 (HRESULT 0x80070005)"},
        FailureCase{"gone mid-way", kOk, 1, kDeviceInvalidated,
                    "枚举采集规格：摄像头已拔出或失效 (HRESULT 0xc00d3ea2)"},
        FailureCase{"other system error", kOk, 0, result_from_errno(EIO),
                    "枚举采集规格：Input/output error (HRESULT 0xa0000005)"}),
    CaseName());

// Eleven scripted entries, of which only three survive, kept in input order; entries without a
// link are among those dropped.
TEST(CameraDevices, LeavesOutSoftwareAndVirtualCameras)
{
    ScriptedCameraSource source;
    // Builds a CameraEntry of link, name and optional hardware value; the last argument defaults
    // to empty.
    auto entry = [](std::optional<std::string> link, std::optional<std::string> name, std::optional<uint32_t> hw = {}) {
        return CameraEntry{std::move(link), std::move(name), hw};
    };
    source.list.cameras = {
        entry("/dev/v4l/by-id/usb-Logitech-video-index0", "HD Pro Webcam C920"),
        entry("/dev/video2", "obs virtual camera"),
        entry("/dev/video3", "Dummy", 0u),
        entry("@DEVICE:SW:{860BB310}", "Some Filter"),
        entry("corvane:canvas:camera", "Renamed by the user"),
        entry("/dev/video4", "Corvane Camera"),
        entry("/dev/video5", "corvane iphone camera #2"),
        entry("\\\\?\\root#{8fe84a64-d837-4e03-9227-b1d92a540012}", "Looks Harmless"),
        entry(std::nullopt, "No Link"),
        entry("/dev/video6", std::nullopt, 1u),
        entry("/dev/video7", "", 1u),
    };
    QString error;
    QList<LocalCameraDevice> devices = LocalCameraSource::devices(&error, source);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].name, QStringLiteral("HD Pro Webcam C920"));
    EXPECT_EQ(devices[0].identifier, QStringLiteral("/dev/v4l/by-id/usb-Logitech-video-index0"));
    EXPECT_EQ(devices[1].name, QStringLiteral("摄像头"));  // no name attribute
    // The fallback name is used only when the name is absent, as with /dev/video6, not when it is
    // present but empty.
    EXPECT_EQ(devices[2].name, QString());                 // a present but empty name stays empty
}

// A failing list result gives no devices even though a camera is scripted, and the error carries
// the detection prefix and the HRESULT.
TEST(CameraDevices, ListFailureGivesAnErrorText)
{
    ScriptedCameraSource source;
    source.list.result = kAccessDenied;
    source.list.cameras = {CameraEntry{"/dev/video0", "Cam", 1u}};
    QString error;
    EXPECT_TRUE(LocalCameraSource::devices(&error, source).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("检测本机摄像头：")));
    EXPECT_TRUE(error.endsWith(QStringLiteral("(HRESULT 0x80070005)")));
}

struct RecommendCase {
    const char* label;
    QList<LocalCameraProfile> profiles;
    int expected;
};

void PrintTo(const RecommendCase& c, std::ostream* os)
{
    *os << c.label;
}

class RecommendedProfile : public ::testing::TestWithParam<RecommendCase> {};

// The table expects entries with a reason and MJPEG entries to be skipped, -1 when none remain,
// and smooth rates (29.97 counts, 15 does not) to win over size. Among smooth entries, size beats
// rate; then the higher rate wins, then NV12 over YUY2, and an exact tie keeps the first index. A
// slow entry is still chosen when it is the only usable one.
TEST_P(RecommendedProfile, PicksTheSmoothestLargestBestFormat)
{
    EXPECT_EQ(LocalCameraSource::recommendedProfile(GetParam().profiles), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecommendedProfile,
    ::testing::Values(
        RecommendCase{"smooth beats large", {profile("NV12", 1920, 1080, 15, 1), profile("YUY2", 1280, 720, 30, 1)}, 1},
        RecommendCase{"nv12 beats yuy2", {profile("YUY2", 1280, 720, 30, 1), profile("NV12", 1280, 720, 30, 1)}, 1},
        RecommendCase{"higher rate", {profile("YUY2", 640, 480, 30000, 1001), profile("NV12", 640, 480, 30, 1)}, 1},
        RecommendCase{
            "29.97 counts as smooth", {profile("NV12", 640, 480, 30000, 1001), profile("NV12", 1920, 1080, 15, 1)}, 0},
        RecommendCase{
            "larger among smooth", {profile("NV12", 640, 480, 60, 1), profile("H.264", 1920, 1080, 30, 1)}, 1},
        RecommendCase{"tie keeps the first", {profile("H.264", 640, 480, 30, 1), profile("H.264", 640, 480, 30, 1)}, 0},
        RecommendCase{
            "unusable skipped", {profile("NV12", 1920, 1080, 30, 1, kHdr), profile("YUY2", 320, 240, 5, 1)}, 1},
        RecommendCase{"only mjpeg", {profile("MJPEG", 1920, 1080, 30, 1), profile("MJPEG", 640, 480, 30, 1)}, -1},
        RecommendCase{"empty", {}, -1}),
    CaseName());

// Rates are compared as fractions, so 30/1 matches 60/2 but not 30000/1001; the format compares
// case-sensitively, the size must be equal, and the reason is ignored.
TEST(CameraProfile, MatchesComparesRatesAsFractions)
{
    EXPECT_TRUE(profile("NV12", 640, 480, 30, 1).matches(profile("NV12", 640, 480, 60, 2, kHdr)));
    EXPECT_FALSE(profile("NV12", 640, 480, 30, 1).matches(profile("NV12", 640, 480, 30000, 1001)));
    EXPECT_FALSE(profile("NV12", 640, 480, 30, 1).matches(profile("nv12", 640, 480, 30, 1)));
    EXPECT_FALSE(profile("NV12", 640, 480, 30, 1).matches(profile("NV12", 640, 482, 30, 1)));
}

TEST(CameraProfile, SettingsRoundTripWithoutTheReason)
{
    LocalCameraProfile original = profile("H.264", 1920, 1080, 30000, 1001, kHdr);
    QVariantMap map = original.settings();
    // QVariantMap keeps its keys sorted, so this checks that exactly five keys are stored and that
    // the reason is not among them.
    EXPECT_EQ(map.keys(), (QStringList{"format", "fpsDenominator", "fpsNumerator", "height", "width"}));
    LocalCameraProfile back = LocalCameraProfile::fromSettings(map);
    EXPECT_TRUE(back.matches(original));
    EXPECT_EQ(back.fpsNumerator, 30000u);
    EXPECT_TRUE(back.unsupportedReason.isEmpty());

    // An empty map gives an empty format, zero sizes and rate 0/1, and a map missing only
    // fpsDenominator also reads it as 1.
    LocalCameraProfile empty = LocalCameraProfile::fromSettings({});
    EXPECT_TRUE(empty.format.isEmpty());
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.fpsNumerator, 0u);
    EXPECT_EQ(empty.fpsDenominator, 1u);
    map.remove(QStringLiteral("fpsDenominator"));
    EXPECT_EQ(LocalCameraProfile::fromSettings(map).fpsDenominator, 1u);

    // QVariant::fromValue needs LocalCameraProfile to be a registered Qt metatype; the round trip
    // is checked through description().
    QVariant carried = QVariant::fromValue(original);  // travels in item data
    EXPECT_EQ(carried.value<LocalCameraProfile>().description(), original.description());
}

}  // namespace
