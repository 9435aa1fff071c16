// The pin's offered media types, its acceptance rule and its format calls.
#include <gtest/gtest.h>

#include <string>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_media_types.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_filter.h"
#include "camera/canvas_camera_pin.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"

using namespace camera;

namespace {

// One row of the offered-type table: the canvas and offer position given to
// camera_build_media_type, and the subtype, header size, bit depth, compression code and image
// size the built type must carry. Widths and heights are the padded ones each format needs, so for
// the 1001 by 999 canvas NV12 gives 1004 by 1000 and 1004 × 1000 × 3 / 2 = 1,506,000 bytes.
struct OfferedCase {
    const char* name;
    CanvasSize canvas;
    int index;
    GUID subtype;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageBytes;
};

class OfferedTypes : public testing::TestWithParam<OfferedCase> {};

TEST_P(OfferedTypes, CarryTheTableValuesAtSixtyFramesPerSecond)
{
    const OfferedCase& c = GetParam();
    CMediaType type;
    ASSERT_EQ(camera_build_media_type(c.index, c.canvas, &type), S_OK);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, c.subtype);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(type.cbFormat, 1128u);
    EXPECT_TRUE(type.bFixedSizeSamples);
    // The sample size and biSizeImage both equal imageBytes, because each fixed-size sample holds
    // exactly one frame.
    EXPECT_EQ(type.lSampleSize, c.imageBytes);
    const VIDEOINFOHEADER* info = video_info(type);
    // Frame time is counted in 100-nanosecond units, so 10,000,000 / 60 truncates to 166,666.
    EXPECT_EQ(info->AvgTimePerFrame, 166666);
    EXPECT_EQ(info->bmiHeader.biSize, 40u);
    EXPECT_EQ(info->bmiHeader.biWidth, c.width);
    EXPECT_EQ(info->bmiHeader.biHeight, c.height);
    EXPECT_EQ(info->bmiHeader.biPlanes, 1);
    EXPECT_EQ(info->bmiHeader.biBitCount, c.bitCount);
    EXPECT_EQ(info->bmiHeader.biCompression, c.compression);
    EXPECT_EQ(info->bmiHeader.biSizeImage, c.imageBytes);
    // The offered type's bit rate is image bytes × 8 bits × 60 frames; for portrait NV12 that is
    // 3,110,400 × 480 = 1,492,992,000.
    EXPECT_EQ(info->dwBitRate, c.imageBytes * 480u);
    // Every type the builder makes must also pass the acceptance rule for the same canvas, so a
    // built type that fails its own check fails here.
    EXPECT_TRUE(camera_type_acceptable(&type, c.canvas));
}

constexpr CanvasSize kPortrait{1080, 1920};
constexpr CanvasSize kOdd{1001, 999};

// RGB32 keeps the canvas unpadded (1001 × 999 × 4 = 3,999,996), YUY2 rounds the width to even
// (1002 × 999 × 2 = 2,001,996), and I420 rounds the width to a multiple of 8 and the height to
// even (1008 × 1000 × 3 / 2 = 1,512,000); ARGB32 appears only for the portrait canvas. The last
// argument makes each row's name the test's name.
INSTANTIATE_TEST_SUITE_P(
    Canvas, OfferedTypes,
    testing::Values(OfferedCase{"PortraitNv12", kPortrait, 0, MEDIASUBTYPE_NV12, 1080, 1920, 12, kCodeNv12, 3110400},
                    OfferedCase{"PortraitRgb32", kPortrait, 1, MEDIASUBTYPE_RGB32, 1080, 1920, 32, 0, 8294400},
                    OfferedCase{"PortraitArgb32", kPortrait, 2, MEDIASUBTYPE_ARGB32, 1080, 1920, 32, 0, 8294400},
                    OfferedCase{"PortraitI420", kPortrait, 3, MEDIASUBTYPE_I420, 1080, 1920, 12, kCodeI420, 3110400},
                    OfferedCase{"PortraitYuy2", kPortrait, 4, MEDIASUBTYPE_YUY2, 1080, 1920, 16, kCodeYuy2, 4147200},
                    OfferedCase{"OddNv12", kOdd, 0, MEDIASUBTYPE_NV12, 1004, 1000, 12, kCodeNv12, 1506000},
                    OfferedCase{"OddRgb32", kOdd, 1, MEDIASUBTYPE_RGB32, 1001, 999, 32, 0, 3999996},
                    OfferedCase{"OddI420", kOdd, 3, MEDIASUBTYPE_I420, 1008, 1000, 12, kCodeI420, 1512000},
                    OfferedCase{"OddYuy2", kOdd, 4, MEDIASUBTYPE_YUY2, 1002, 999, 16, kCodeYuy2, 2001996}),
    [](const auto& info) { return std::string(info.param.name); });

// Five types are offered at positions 0 to 4; one past the end gets VFW_S_NO_MORE_ITEMS, a success
// code that ends enumeration, while a negative position and a null output are errors.
TEST(OfferedTypes, PositionsOutsideTheListAreRefused)
{
    CMediaType type;
    EXPECT_EQ(camera_build_media_type(5, kPortrait, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(camera_build_media_type(-1, kPortrait, &type), E_INVALIDARG);
    EXPECT_EQ(camera_build_media_type(0, kPortrait, nullptr), E_POINTER);
}

// One change to an offered type and whether the camera still accepts it.
struct AcceptCase {
    const char* name;
    int index;
    // Edits the built type in place; it receives both the media type and its VIDEOINFOHEADER so a
    // case can change either.
    void (*change)(AM_MEDIA_TYPE&, VIDEOINFOHEADER&);
    bool accepted;
};

class Acceptance : public testing::TestWithParam<AcceptCase> {};

// Each row starts from a type the camera offers for the portrait canvas, applies one edit and
// checks the rule's verdict; the unchanged row confirms that the starting point is accepted.
TEST_P(Acceptance, FollowsTheOneRule)
{
    const AcceptCase& c = GetParam();
    CMediaType type;
    ASSERT_EQ(camera_build_media_type(c.index, kPortrait, &type), S_OK);
    // video_info points into the type's own format block, so the edit changes the very bytes
    // camera_type_acceptable reads.
    c.change(type, *video_info(type));
    EXPECT_EQ(camera_type_acceptable(&type, kPortrait), c.accepted);
}

// The rows mark the rule's edges: a zero image size is let through for RGB32 but not for NV12, a
// negative (top-down) height and BI_BITFIELDS compression are refused even though they describe
// the same pixels, and a format block of 87 bytes, one short of a VIDEOINFOHEADER, is refused.
INSTANTIATE_TEST_SUITE_P(
    Changes, Acceptance,
    testing::Values(
        AcceptCase{"Unchanged", 0, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER&) {}, true},
        AcceptCase{"ThirtyFramesPerSecond", 0, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.AvgTimePerFrame = 333333; },
                   false},
        AcceptCase{"TopDownHeight", 1,
                   [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biHeight = -v.bmiHeader.biHeight; }, false},
        AcceptCase{"Rgb32Bitfields", 1,
                   [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biCompression = BI_BITFIELDS; }, false},
        AcceptCase{"Nv12SizeOneByteOff", 0, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSizeImage += 1; },
                   false},
        AcceptCase{"Rgb32SizeZero", 1, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSizeImage = 0; }, true},
        AcceptCase{"Nv12SizeZero", 0, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSizeImage = 0; }, false},
        AcceptCase{"OtherSize", 4, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = 1280; }, false},
        AcceptCase{"TwoPlanes", 2, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biPlanes = 2; }, false},
        AcceptCase{"WrongBitCount", 3, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biBitCount = 16; }, false},
        AcceptCase{"HeaderSize", 3, [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSize = 44; }, false},
        AcceptCase{"OtherSubtype", 0,
                   [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) {
                       // A GUID that matches none of the five offered subtypes.
                       t.subtype = GUID{1, 2, 3, {}};
                   },
                   false},
        AcceptCase{"OtherMajorType", 0, [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.majortype = GUID{}; }, false},
        AcceptCase{"ShortFormatBlock", 0, [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.cbFormat = 87; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The canvas size from the main program's settings.
struct CanvasCase {
    const char* name;
    // -1 means the value is not written at all, so the default path is exercised.
    int64_t landscape;   // -1: absent
    // Packs the width in the low 16 bits and the height in the high 16 bits: 1280 | (720 << 16)
    // asks for a 1280 by 720 canvas.
    int64_t outputSize;  // -1: absent
    CanvasSize expected;
};

class CanvasSettings : public testing::TestWithParam<CanvasCase> {
protected:
    CameraTestEnvironment environment_;
};

// Each present value is written as a DWORD under the current user's settings key, and
// camera_read_canvas_size is then expected to turn them into the canvas size.
TEST_P(CanvasSettings, DecideTheOfferedSize)
{
    const CanvasCase& c = GetParam();
    const std::u16string key = u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas";
    if (c.landscape >= 0) registry_write_dword(RegistryHive::CurrentUser, key, u"landscape", uint32_t(c.landscape));
    if (c.outputSize >= 0) registry_write_dword(RegistryHive::CurrentUser, key, u"outputSize", uint32_t(c.outputSize));
    const CanvasSize size = camera_read_canvas_size();
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
}

// With nothing written the canvas is portrait 1080 by 1920, landscape = 1 swaps it to 1920 by
// 1080, and a valid outputSize overrides both. An outputSize with a width of 3 or a height of 5000
// is ignored, and the landscape flag alone decides, as the last two rows show.
INSTANTIATE_TEST_SUITE_P(Values, CanvasSettings,
                         testing::Values(CanvasCase{"Nothing", -1, -1, {1080, 1920}},
                                         CanvasCase{"Landscape", 1, -1, {1920, 1080}},
                                         CanvasCase{"OutputSizeWins", 1, 1280 | (720 << 16), {1280, 720}},
                                         CanvasCase{"WidthThreeIgnored", 0, 3 | (720 << 16), {1080, 1920}},
                                         CanvasCase{"HeightTooLargeIgnored", 1, 1280 | (5000 << 16), {1920, 1080}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The landscape value is written as the string "1" instead of a DWORD; the width staying 1080
// shows that only the DWORD form switches the orientation.
TEST(CanvasSettingsType, AStringLandscapeIsIgnored)
{
    CameraTestEnvironment environment;
    registry_write_string(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                          u"landscape", u"1");
    EXPECT_EQ(camera_read_canvas_size().width, 1080);
}

// A filter made through the library's factory, with its pin's interfaces.
class PinFormats : public testing::Test {
protected:
    // Builds the filter the way a host would, through the exported class factory, then takes the
    // first pin from its enumerator and requires both IAMStreamConfig and IKsPropertySet on it; a
    // failed assertion here means the test body does not run.
    void SetUp() override
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.put_void()), S_OK);
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(filter_->EnumPins(pins.put()), S_OK);
        uint32_t fetched = 0;
        ASSERT_EQ(pins->Next(1, pin_.put(), &fetched), S_OK);
        config_ = pin_.query<IAMStreamConfig>(IID_IAMStreamConfig);
        properties_ = pin_.query<IKsPropertySet>(IID_IKsPropertySet);
        ASSERT_TRUE(config_ && properties_);
    }
    // The pin is held as an IPin, so it is cast to IPin* first and then down to CanvasCameraPin,
    // letting static_cast apply the base-to-derived adjustment from that one base.
    CanvasCameraPin* camera() { return static_cast<CanvasCameraPin*>(static_cast<IPin*>(pin_.get())); }

    // Builds an offered type for the portrait canvas whatever the pin's own canvas is; the build's
    // result code is discarded.
    CMediaType offered(int index)
    {
        CMediaType type;
        camera_build_media_type(index, {1080, 1920}, &type);
        return type;
    }

    CameraTestEnvironment environment_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    ComPtr<IKsPropertySet> properties_;
};

// After SetFormat, the pin's own enumeration narrows to the chosen type and CheckMediaType refuses
// the others, but IAMStreamConfig still reports all five capabilities in table order, each with a
// 60-frames-per-second interval; 128 is the size of a VIDEO_STREAM_CONFIG_CAPS.
TEST_F(PinFormats, SetFormatFixesTheOneTypeTheCapabilitiesStillListAll)
{
    CMediaType yuy2 = offered(4);
    ASSERT_EQ(config_->SetFormat(&yuy2), S_OK);
    CMediaType first;
    EXPECT_EQ(camera()->GetMediaType(0, &first), S_OK);
    EXPECT_EQ(first.subtype, MEDIASUBTYPE_YUY2);
    CMediaType second;
    EXPECT_EQ(camera()->GetMediaType(1, &second), VFW_S_NO_MORE_ITEMS);
    CMediaType nv12 = offered(0);
    EXPECT_EQ(camera()->CheckMediaType(&nv12), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(camera()->CheckMediaType(&yuy2), S_OK);

    int32_t count = 0, size = 0;
    ASSERT_EQ(config_->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(size, 128);
    for (int i = 0; i < 5; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        // GetStreamCaps allocates the returned type, and media_type_delete releases it.
        ASSERT_EQ(config_->GetStreamCaps(i, &type, reinterpret_cast<uint8_t*>(&caps)), S_OK);
        EXPECT_EQ(type->subtype, CameraSubtypeTable::at(i).subtype);
        EXPECT_EQ(caps.MinFrameInterval, 166666);
        EXPECT_EQ(caps.MaxOutputSize.cx, video_info(*type)->bmiHeader.biWidth);
        media_type_delete(type);
    }
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // Past the last capability, GetStreamCaps answers E_INVALIDARG, not the VFW_S_NO_MORE_ITEMS
    // that camera_build_media_type gives for the same position.
    EXPECT_EQ(config_->GetStreamCaps(5, &type, reinterpret_cast<uint8_t*>(&caps)), E_INVALIDARG);

    AM_MEDIA_TYPE* current = nullptr;
    // The current format's bit rate is computed from the 166,666 frame time, so it comes out
    // slightly above the offered type's 4,147,200 × 480 = 1,990,656,000.
    ASSERT_EQ(config_->GetFormat(&current), S_OK);
    EXPECT_EQ(current->subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(video_info(*current)->dwBitRate, 1990663962u);  // 4,147,200 x 80,000,000 / 166,666
    media_type_delete(current);
}

// A type the rule refuses and a null pointer both fail before any graph exists. Once the connected
// graph runs, even an offered type is refused with VFW_E_NOT_STOPPED, and the format stays NV12,
// the type the pin took when connect was given no type.
TEST_F(PinFormats, SetFormatRefusesBadTypesAndActiveFilters)
{
    CMediaType thirty = offered(0);
    video_info(thirty)->AvgTimePerFrame = 333333;
    EXPECT_EQ(config_->SetFormat(&thirty), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(config_->SetFormat(nullptr), E_POINTER);

    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    graph->add(filter_.get(), sink.get(), true);
    ASSERT_EQ(graph->connect(nullptr), S_OK);
    ASSERT_EQ(graph->run(), S_OK);
    CMediaType i420 = offered(3);
    EXPECT_EQ(config_->SetFormat(&i420), VFW_E_NOT_STOPPED);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config_->GetFormat(&current), S_OK);
    EXPECT_EQ(current->subtype, MEDIASUBTYPE_NV12);
    media_type_delete(current);
    graph->clear();
}

// Requests the camera does not offer, through every call that takes a type: each call
// answers with its own code, and nothing about the pin changes.
TEST_F(PinFormats, RefusedRequestsGetEachCallsFailureCode)
{
    struct Case {
        const char* name;
        int index;
        void (*change)(CMediaType&);
    };
    // Each edit starts from an offered type at the given position and breaks one part of the rule:
    // frame rate, row order, size, subtype, or format block length (80 bytes, less than a
    // VIDEOINFOHEADER's 88).
    const Case cases[] = {
        {"thirty frames per second", 0, [](CMediaType& t) { video_info(t)->AvgTimePerFrame = 333333; }},
        {"top-down rows", 1, [](CMediaType& t) { video_info(t)->bmiHeader.biHeight *= -1; }},
        {"another size", 4, [](CMediaType& t) { video_info(t)->bmiHeader.biWidth = 1920; }},
        {"YV12, which is not offered", 3,
         [](CMediaType& t) {
             // A subtype the offered table does not contain, named in the row.
             t.subtype = GUID{0x32315659, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
         }},
        {"short format block", 2, [](CMediaType& t) { t.cbFormat = 80; }},
    };
    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    graph->add(filter_.get(), sink.get(), true);
    // Every refusal must leave the pin as it was: unconnected, current code still NV12, and
    // position 4 still enumerable, which shows that no refused SetFormat narrowed the list to one
    // type.
    for (const Case& c : cases) {
        CMediaType type = offered(c.index);
        c.change(type);
        EXPECT_EQ(camera()->CheckMediaType(&type), VFW_E_TYPE_NOT_ACCEPTED) << c.name;
        EXPECT_EQ(camera()->SetMediaType(&type), VFW_E_INVALIDMEDIATYPE) << c.name;
        EXPECT_EQ(config_->SetFormat(&type), VFW_E_INVALIDMEDIATYPE) << c.name;
        EXPECT_EQ(graph->connect(&type), VFW_E_TYPE_NOT_ACCEPTED) << c.name;
        EXPECT_FALSE(camera()->IsConnected()) << c.name;
        EXPECT_EQ(camera()->currentCode(), kCodeNv12) << c.name;
        CMediaType first;
        EXPECT_EQ(camera()->GetMediaType(4, &first), S_OK) << "still all five offered after " << c.name;
    }
    // The same calls with an offered type.
    CMediaType yuy2 = offered(4);
    EXPECT_EQ(camera()->CheckMediaType(&yuy2), S_OK);
    // Connecting with YUY2 succeeds and makes it the current code, unlike every refused case
    // above.
    EXPECT_EQ(graph->connect(&yuy2), S_OK);
    EXPECT_EQ(camera()->currentCode(), kCodeYuy2);
    graph->clear();
}

// SetFormat on a connected, stopped pin reconnects with the new type, so the connection type
// becomes RGB32; once the sink refuses every type, the call fails and the pin keeps RGB32 rather
// than going back to NV12.
TEST_F(PinFormats, SetFormatWhileConnectedReconnectsOrIsRefusedDownstream)
{
    ComPtr<capture::CaptureSinkFilter> sink =
        ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    ComPtr<capture::CaptureGraph> graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    graph->add(filter_.get(), sink.get(), true);
    ASSERT_EQ(graph->connect(nullptr), S_OK);

    CMediaType rgb = offered(1);
    ASSERT_EQ(config_->SetFormat(&rgb), S_OK);
    AM_MEDIA_TYPE connection{};
    ASSERT_EQ(pin_->ConnectionMediaType(&connection), S_OK);
    EXPECT_EQ(connection.subtype, MEDIASUBTYPE_RGB32);
    // ConnectionMediaType filled a structure on the stack, so media_type_free is used here instead
    // of media_type_delete.
    media_type_free(connection);

    sink->refuseAll(true);
    CMediaType argb = offered(2);
    EXPECT_EQ(config_->SetFormat(&argb), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(camera()->currentCode(), kCodeRgb32);
    graph->clear();
}

TEST_F(PinFormats, CapturePinCategoryThroughThePropertySet)
{
    struct Case {
        const char* name;
        GUID set;
        uint32_t id;
        bool data;
        uint32_t dataSize;
        bool returned;
        HRESULT expected;
        uint32_t expectedReturned;
    };
    // Property 0 of AMPROPSETID_Pin is the pin category, a 16-byte GUID. A call with no data
    // buffer but a size pointer is a size query that returns 16, an 8-byte buffer gets
    // E_UNEXPECTED, no size pointer and no data gets E_POINTER, and other ids and sets get their
    // own unsupported codes.
    const Case cases[] = {
        {"category", AMPROPSETID_Pin, 0, true, 16, true, S_OK, 16},
        {"size only", AMPROPSETID_Pin, 0, false, 0, true, S_OK, 16},
        {"small buffer", AMPROPSETID_Pin, 0, true, 8, false, E_UNEXPECTED, 0},
        {"no size pointer", AMPROPSETID_Pin, 0, false, 16, false, E_POINTER, 0},
        {"other id", AMPROPSETID_Pin, 1, true, 16, true, E_PROP_ID_UNSUPPORTED, 0},
        {"other set", MEDIATYPE_Video, 0, true, 16, true, E_PROP_SET_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        GUID data{};
        uint32_t returned = 0;
        const HRESULT hr = properties_->Get(c.set, c.id, nullptr, 0, c.data ? &data : nullptr, c.dataSize,
                                            c.returned ? &returned : nullptr);
        EXPECT_EQ(hr, c.expected) << c.name;
        // The returned count is checked only where one is expected, so failing rows leave
        // `returned` unchecked whatever the call wrote.
        if (c.expectedReturned) {
            EXPECT_EQ(returned, c.expectedReturned) << c.name;
        }
        if (hr == S_OK && c.data) {
            EXPECT_EQ(data, PIN_CATEGORY_CAPTURE) << c.name;
        }
    }
    // Only reading is supported: QuerySupported reports get support alone, and Set answers
    // E_NOTIMPL.
    uint32_t support = 0;
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, 0, &support), S_OK);
    EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);
    EXPECT_EQ(properties_->Set(AMPROPSETID_Pin, 0, nullptr, 0, nullptr, 0), E_NOTIMPL);
}

// An allocator that records what it was asked and can hand out smaller buffers.
class RecordingAllocator final : public CUnknown, public IMemAllocator {
public:
    // Created with no outer unknown; shortBy_ is how many bytes less than requested each buffer is
    // reported to have.
    explicit RecordingAllocator(int32_t shortBy) : CUnknown(nullptr), shortBy_(shortBy) {}
    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override
    {
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Records the request and answers that it was granted, except that cbBuffer comes back
    // shortBy_ smaller, so a test can see how the pin reacts to a buffer smaller than it asked
    // for.
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        requested = *request;
        *actual = *request;
        actual->cbBuffer -= shortBy_;
        return S_OK;
    }
    // Only SetProperties matters to these tests; the other methods are stubs, and GetBuffer always
    // returns E_FAIL.
    HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT Commit() override { return S_OK; }
    HRESULT Decommit() override { return S_OK; }
    HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, uint32_t) override { return E_FAIL; }
    HRESULT ReleaseBuffer(IMediaSample*) override { return S_OK; }

    // The last request passed to SetProperties, read by the test after DecideBufferSize returns.
    ALLOCATOR_PROPERTIES requested;

private:
    int32_t shortBy_;
};

// For the current NV12 portrait type, one frame is 3,110,400 bytes. The pin always asks for one
// buffer of at least that size: four zero-size buffers become one of 3,110,400 bytes, a larger
// 4,000,000-byte request is kept, and an allocator that grants one byte less makes the call fail
// with E_FAIL.
TEST_F(PinFormats, BufferSizeAsksForOneImageSizedBuffer)
{
    struct Case {
        const char* name;
        int32_t requestedCount, requestedSize, shortBy;
        int32_t expectedSize;
        HRESULT expected;
    };
    const Case cases[] = {
        {"four become one", 4, 0, 0, 3110400, S_OK},
        {"larger request kept", 2, 4000000, 0, 4000000, S_OK},
        {"smaller buffer given", 1, 0, 1, 3110400, E_FAIL},
    };
    for (const Case& c : cases) {
        // Each allocator is taken with one reference here and released at the end of its case.
        auto* allocator = new RecordingAllocator(c.shortBy);
        allocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES props;
        props.cBuffers = c.requestedCount;
        props.cbBuffer = c.requestedSize;
        EXPECT_EQ(camera()->DecideBufferSize(allocator, &props), c.expected) << c.name;
        EXPECT_EQ(allocator->requested.cBuffers, 1) << c.name;
        EXPECT_EQ(allocator->requested.cbBuffer, c.expectedSize) << c.name;
        allocator->NonDelegatingRelease();
    }
    // A null allocator and null properties are refused with E_POINTER.
    EXPECT_EQ(camera()->DecideBufferSize(nullptr, nullptr), E_POINTER);
}

}  // namespace
