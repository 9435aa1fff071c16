// Every published format into every negotiated format through the pin itself: a
// publication in this process, the pin's read and conversion, the sample the capture
// side receives. The expected bytes come from a plain per-pixel model written here,
// on an odd canvas so that padding columns and the padding row count too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_subtypes.h"
#include "camera/debug_output.h"
#include "platform/registry/registry_store.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/camera/capture_graph.h"
#include "video/transport/camera_clock.h"
#include "video/transport/shared_image_memory.h"

using namespace camera;

namespace {

// Both sizes are odd, so every aligned target size adds padding: 37 rounds up to 40 for NV12
// (multiple of 4) and I420 (multiple of 8), and to 38 for YUY2 (even), while 21 rounds up to 22
// rows for the 4:2:0 targets.
constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 21;

// The canvas picture, top-down R, G, B per pixel: smooth ramps and a sharp corner.
struct Picture {
    // Holds 37 * 21 * 3 = 2331 bytes; the constructor fills every pixel.
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);
    Picture()
    {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                // The ramps stay inside a byte, so no value wraps: red reaches 10 + 6 * 36 = 226,
                // green falls to 240 - 11 * 20 = 20, and blue peaks at 5 * (36 + 15) = 255 just
                // outside the 250 corner.
                p[0] = uint8_t(10 + 6 * x);
                p[1] = uint8_t(240 - 11 * y);
                p[2] = x > 30 && y > 15 ? 250 : uint8_t(5 * (x + y));
            }
    }
    // Edges repeat, as the camera pads its aligned sizes.
    const uint8_t* at(int32_t x, int32_t y) const
    {
        // Coordinates past the picture clamp to the last column or row, so at(39, 21) returns
        // pixel (36, 20) and padding is modelled as copies of the edge.
        return &rgb[(size_t(std::min(y, kHeight - 1)) * kWidth + std::min(x, kWidth - 1)) * 3];
    }
};

// BT.601 limited range, written out independently of the filter's code.
int luma(const uint8_t* p)
{
    // White (255, 255, 255) gives (220 * 255 + 128) >> 8 = 219, plus 16 makes 235, the top of the
    // limited range.
    return ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16;
}
int chroma_u(int r, int g, int b)
{
    // The coefficients of each chroma row sum to zero, so any grey gives (0 + 128) >> 8 = 0 plus
    // 128, the neutral value.
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
int chroma_v(int r, int g, int b)
{
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

// U and V of the pixels given, averaged channel by channel with rounding.
std::pair<uint8_t, uint8_t> chroma_of(std::initializer_list<const uint8_t*> pixels)
{
    int sum[3] = {};
    for (const uint8_t* p : pixels)
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
    // Adding half before dividing rounds halves upward: a 2x2 block whose channel sums to 10
    // averages (10 + 2) / 4 = 3.
    const int n = int(pixels.size()), half = n / 2;
    const int r = (sum[0] + half) / n, g = (sum[1] + half) / n, b = (sum[2] + half) / n;
    return {uint8_t(chroma_u(r, g, b)), uint8_t(chroma_v(r, g, b))};
}

std::vector<uint8_t> expected_420(const Picture& p, bool planar)
{
    // I420 rows round to 8 and NV12 rows to 4, which both give 40 here; with 22 rows the buffer is
    // 40 * 22 * 3 / 2 = 1320 bytes, the luma plane taking the first 880.
    const int32_t w = planar ? (kWidth + 7) & ~7 : (kWidth + 3) & ~3, h = (kHeight + 1) & ~1;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = uint8_t(luma(p.at(x, y)));
    uint8_t* uPlane = &out[size_t(w) * h];
    // V starts a quarter plane (220 bytes) after U and is written only for the planar layout.
    uint8_t* vPlane = uPlane + size_t(w) * h / 4;
    for (int32_t y = 0; y < h; y += 2)
        for (int32_t x = 0; x < w; x += 2) {
            // Each chroma value averages the 2x2 block at (x, y); for the last block column x + 1
            // = 39 clamps back to column 36.
            const auto [u, v] = chroma_of({p.at(x, y), p.at(x + 1, y), p.at(x, y + 1), p.at(x + 1, y + 1)});
            if (planar) {
                uPlane[size_t(y / 2) * (w / 2) + x / 2] = u;
                vPlane[size_t(y / 2) * (w / 2) + x / 2] = v;
            } else {
                // NV12 keeps one interleaved chroma plane with rows of w bytes, U at the even byte
                // x and V at x + 1.
                uPlane[size_t(y / 2) * w + x] = u;
                uPlane[size_t(y / 2) * w + x + 1] = v;
            }
        }
    return out;
}

// YUY2 with the chroma of the horizontal pair (from RGBA) or of the 2x2 block that the
// NV12 publication carried for the row pair.
std::vector<uint8_t> expected_yuy2(const Picture& p, bool blockChroma)
{
    // YUY2 pads only to an even width, 38 here, and keeps all 21 rows: 38 * 2 * 21 = 1596 bytes.
    const int32_t w = (kWidth + 1) & ~1;
    std::vector<uint8_t> out(size_t(w) * 2 * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < w; x += 2) {
            // Rounds down to the even row of the pair, so rows 4 and 5 both take the chroma of
            // block rows 4 and 5, as the NV12 source carried it.
            const int32_t top = y & ~1;
            const auto [u, v] =
                blockChroma ? chroma_of({p.at(x, top), p.at(x + 1, top), p.at(x, top + 1), p.at(x + 1, top + 1)})
                            : chroma_of({p.at(x, y), p.at(x + 1, y)});
            // Each pixel pair packs into four bytes in the order Y0, U, Y1, V.
            uint8_t* o = &out[size_t(y) * w * 2 + size_t(x) * 2];
            o[0] = uint8_t(luma(p.at(x, y)));
            o[1] = u;
            o[2] = uint8_t(luma(p.at(x + 1, y)));
            o[3] = v;
        }
    return out;
}

// The alpha of the RGBA publication: the YUV targets ignore it, the RGB ones keep it.
constexpr uint8_t kRgbaAlpha = 99;

// B, G, R, A rows, bottom row first.
std::vector<uint8_t> bottom_up_bgra(const Picture& p, uint8_t alpha = 255)
{
    // No padding here: 37 * 21 * 4 = 3108 bytes, the same count an RGB32 target of this size
    // holds.
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            // Output row 0 takes picture row 20, which makes the buffer bottom-up.
            const uint8_t* in = p.at(x, kHeight - 1 - y);
            uint8_t* o = &out[(size_t(y) * kWidth + x) * 4];
            o[0] = in[2], o[1] = in[1], o[2] = in[0], o[3] = alpha;
        }
    return out;
}

// Sized through the subtype table's aligned width and height, so black has the same byte count as
// a converted frame of that code.
std::vector<uint8_t> black(uint32_t code)
{
    const int32_t w = CameraSubtypeTable::alignedWidth(code, kWidth),
                  h = CameraSubtypeTable::alignedHeight(code, kHeight);
    std::vector<uint8_t> out(CameraSubtypeTable::imageSize(code, w, h));
    if (code == kCodeYuy2) {
        // Even bytes are luma 16 and odd bytes neutral chroma 128.
        for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? 128 : 16;
    } else if (code == kCodeNv12 || code == kCodeI420) {
        std::fill(out.begin(), out.begin() + ptrdiff_t(w) * h, 16);
        std::fill(out.begin() + ptrdiff_t(w) * h, out.end(), 128);
    } else {
        // Every other code is treated as four-byte BGRA: zero colour with alpha 255.
        for (size_t i = 0; i < out.size(); ++i) out[i] = i % 4 == 3 ? 255 : 0;
    }
    return out;
}

// Nv12WithRgb32 is NV12 followed by a bottom-up BGRA copy of the same picture.
enum class Source { Rgba, Rgb32, Nv12, Nv12WithRgb32 };

// The publication of the picture in one source format.
struct Publication {
    CameraFrameLayout layout;
    std::vector<uint8_t> bytes;
};

Publication publication(Source source, const Picture& p)
{
    switch (source) {
        case Source::Rgba: {
            // Rows wider than the picture, as a padded read-back gives them.
            const int32_t stride = (kWidth + 3) * 4;
            Publication out{CameraFrameLayout::rgba(kWidth, kHeight, stride), {}};
            out.bytes.assign(size_t(stride) * kHeight, 0xEE);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    uint8_t* o = &out.bytes[size_t(y) * stride + size_t(x) * 4];
                    std::copy_n(p.at(x, y), 3, o);
                    // An alpha that is not 255, so the RGB targets prove they pass it through.
                    o[3] = kRgbaAlpha;
                }
            return out;
        }
        case Source::Rgb32:
            return {CameraFrameLayout::rgb32(kWidth, kHeight), bottom_up_bgra(p)};
        case Source::Nv12:
        case Source::Nv12WithRgb32: {
            const bool companion = source == Source::Nv12WithRgb32;
            // The NV12 payload is the model's own 40x22 NV12, so an NV12 target expects these
            // bytes back unchanged.
            Publication out{CameraFrameLayout::nv12(kWidth, kHeight, companion), expected_420(p, false)};
            if (companion) {
                const std::vector<uint8_t> rgb = bottom_up_bgra(p);
                // The companion copy sits right after the NV12 planes in the same buffer.
                out.bytes.insert(out.bytes.end(), rgb.begin(), rgb.end());
            }
            return out;
        }
    }
    // Reached only for a value outside the enumeration; an empty publication then fails the layout
    // check in the test.
    return {};
}

// RGB targets from NV12 alone expect black, since there is no RGB to copy; YUV targets from RGB32
// alone expect black likewise. YUY2 takes block chroma from both NV12 sources and pair chroma from
// RGBA, and alpha 99 survives only from RGBA.
std::vector<uint8_t> expected(Source source, uint32_t code, const Picture& p)
{
    const bool rgbTarget = code == kCodeRgb32 || code == kCodeArgb32;
    if (rgbTarget) {
        if (source == Source::Nv12) return black(code);
        return bottom_up_bgra(p, source == Source::Rgba ? kRgbaAlpha : 255);
    }
    if (source == Source::Rgb32) return black(code);
    if (code == kCodeYuy2) return expected_yuy2(p, source != Source::Rgba);
    return expected_420(p, code == kCodeI420);
}

struct MatrixCase {
    const char* name;
    Source source;
    GUID target;
};

class ConversionMatrix : public testing::TestWithParam<MatrixCase> {
protected:
    void SetUp() override
    {
        // Swallows debug output during the test; TearDown restores the default sink with an empty
        // function.
        debug_output_set_sink([](std::string_view) {});
        // Width in the low 16 bits and height above them, 37 | (21 << 16), so the camera offers
        // types at the odd canvas size.
        registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                             u"outputSize", uint32_t(kWidth | (kHeight << 16)));
    }
    void TearDown() override { debug_output_set_sink({}); }

    CameraTestEnvironment environment_;
};

TEST_P(ConversionMatrix, DeliversTheModelsBytesWithinTwoLevels)
{
    const MatrixCase& c = GetParam();
    const Picture picture;
    const Publication published = publication(c.source, picture);
    // Checks that the byte count fits the layout before anything is published.
    ASSERT_TRUE(published.layout.valid(published.bytes.size()));
    SharedImageMemory publisher(4);
    ASSERT_TRUE(publisher.Publish(published.layout, published.bytes.data(), CameraClockNs(), CameraClockNs()));

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(&CLSID_CanvasCamera, &IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    // adopt takes over the single reference that create returns.
    auto sink = ComPtr<capture::CaptureSinkFilter>::adopt(capture::CaptureSinkFilter::create());
    auto graph = ComPtr<capture::CaptureGraph>::adopt(capture::CaptureGraph::create());
    // Set before connecting, so the bytes of every sample are copied, with no limit.
    sink->keepBytes(true);
    graph->add(filter.get(), sink.get(), true);
    // Restricts what the sink pin accepts, so the connection settles on this one target subtype.
    sink->acceptSubtype(c.target);
    ASSERT_EQ(graph->connect(nullptr), S_OK);
    ASSERT_EQ(graph->run(), S_OK);
    // The first sample reads the publication fresh, the second converts the reader's copy again.
    ASSERT_TRUE(sink->waitForSamples(2, 10000));
    // The graph is stopped and torn down and the publication cleared before comparing; the kept
    // samples stay in the sink.
    graph->stop();
    graph->clear();
    publisher.Clear();

    const uint32_t code = CameraSubtypeTable::code(c.target);
    const std::vector<uint8_t> want = expected(c.source, code, picture);
    const auto samples = sink->samples();
    // Both samples must have exactly the model's size; the byte loop then reports only the worst
    // difference and where it is.
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t>& got = samples[i].bytes;
        ASSERT_EQ(got.size(), want.size()) << "sample " << i;
        size_t worstAt = 0;
        int worst = 0;
        for (size_t b = 0; b < got.size(); ++b)
            if (const int d = std::abs(int(got[b]) - int(want[b])); d > worst) worst = d, worstAt = b;
        // Two levels of slack cover rounding differences between the model's arithmetic and the
        // filter's.
        EXPECT_LE(worst, 2) << "sample " << i << " byte " << worstAt << " is " << int(got[worstAt]) << ", expected "
                            << int(want[worstAt]);
    }
}

// 4 sources times 5 targets give 20 cases.
std::vector<MatrixCase> all_cases()
{
    const std::pair<const char*, Source> sources[] = {{"Rgba", Source::Rgba},
                                                      {"Rgb32", Source::Rgb32},
                                                      {"Nv12", Source::Nv12},
                                                      {"Nv12WithRgb32", Source::Nv12WithRgb32}};
    const std::pair<const char*, GUID> targets[] = {{"Nv12", MEDIASUBTYPE_NV12},
                                                    {"Rgb32", MEDIASUBTYPE_RGB32},
                                                    {"Argb32", MEDIASUBTYPE_ARGB32},
                                                    {"I420", MEDIASUBTYPE_I420},
                                                    {"Yuy2", MEDIASUBTYPE_YUY2}};
    // Static, so the c_str pointers stored in the cases stay valid after the function returns; the
    // reserve keeps the vector from reallocating and moving the strings under those pointers.
    static std::vector<std::string> names;
    std::vector<MatrixCase> cases;
    names.reserve(std::size(sources) * std::size(targets));
    for (const auto& [sourceName, source] : sources)
        for (const auto& [targetName, target] : targets) {
            names.push_back(std::string(sourceName) + "To" + targetName);
            cases.push_back({names.back().c_str(), source, target});
        }
    return cases;
}

// Test names read like "RgbaToNv12", taken from the stored name.
INSTANTIATE_TEST_SUITE_P(Formats, ConversionMatrix, testing::ValuesIn(all_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
