// Conversion of published frames into every target format, against libswscale on
// smooth pictures (within two levels) and against exact rules where the result is a
// copy, a flip or an edge repeat.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "camera/camera_subtypes.h"
#include "camera/pixel_conversion.h"

using namespace camera;

namespace {

// A picture as top-down RGBA bytes, four per pixel, with rows packed back to back.
struct Picture {
    int32_t width, height;
    std::vector<uint8_t> rgba;  // top-down, stride 4 * width
};

// Smooth gradients with a flat block: every reasonable chroma filter agrees on it.
Picture gradient(int32_t width, int32_t height)
{
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = &p.rgba[(size_t(y) * width + x) * 4];
            // Red rises from 20 to 220 across the width and green falls from 230 to 30 down the
            // height; std::max keeps the divisor at least 1 for one-pixel pictures. Blue only
            // ripples between 60 and 66.
            px[0] = uint8_t(20 + 200 * x / std::max(1, width - 1));
            px[1] = uint8_t(230 - 200 * y / std::max(1, height - 1));
            px[2] = uint8_t(60 + (x + y) % 7);
            px[3] = 255;
        }
    return p;
}

// libswscale's conversion of the whole picture into a packed buffer of `format`.
std::vector<uint8_t> swscale(const Picture& p, AVPixelFormat format, int32_t outWidth, int32_t outHeight)
{
    // The reference converts from RGBA at the picture's own size with bilinear filtering and
    // accurate rounding, taking full-resolution chroma from the input.
    SwsContext* context =
        sws_getContext(p.width, p.height, AV_PIX_FMT_RGBA, p.width, p.height, format,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    // Twice the aligned area plus slack covers both layouts: 4:2:0 needs 1.5 bytes per sample and
    // YUYV needs 2.
    std::vector<uint8_t> out(size_t(outWidth) * outHeight * 2 + 64);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    const uint8_t* src[4] = {p.rgba.data()};
    const int srcStride[4] = {p.width * 4};
    // Planes are placed at the aligned layout's offsets and strides, so libswscale writes its
    // picture-sized rows where convertRgbaFrame puts them; for NV12 at 333 by 201, the chroma
    // plane starts at 336 × 202 = 67,872.
    if (format == AV_PIX_FMT_NV12) {
        planes[0] = out.data();
        planes[1] = out.data() + size_t(outWidth) * outHeight;
        strides[0] = strides[1] = outWidth;
    } else if (format == AV_PIX_FMT_YUV420P) {
        planes[0] = out.data();
        planes[1] = out.data() + size_t(outWidth) * outHeight;
        // V follows U, and each chroma plane is a quarter of the luma plane.
        planes[2] = planes[1] + size_t(outWidth) * outHeight / 4;
        strides[0] = outWidth;
        strides[1] = strides[2] = outWidth / 2;
    } else {  // YUYV422
        planes[0] = out.data();
        strides[0] = outWidth * 2;
    }
    // Uses BT.601 coefficients in both directions, full-range RGBA input (1) into limited-range
    // output (0), with brightness 0 and contrast and saturation at the unit value 1 << 16.
    sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 0, 0,
                             1 << 16, 1 << 16);
    sws_scale(context, src, srcStride, 0, p.height, planes, strides);
    sws_freeContext(context);
    return out;
}

// Largest difference over the picture's own samples (padding is checked elsewhere).
int max_difference(uint32_t code, const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, int32_t w,
                   int32_t h, int32_t width, int32_t height)
{
    // w and h are the buffers' aligned size, while width and height bound the compared region;
    // both buffers share the aligned layout, so one offset serves both.
    int worst = 0;
    auto check = [&](size_t a, size_t b) { worst = std::max(worst, std::abs(int(ours[a]) - int(theirs[b]))); };
    // YUY2 rows are w × 2 bytes; only the first (width & ~1) × 2 bytes of each row are compared,
    // which is whole pixel pairs inside the picture.
    if (code == kCodeYuy2) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < (width & ~1) * 2; ++x) check(size_t(y) * w * 2 + x, size_t(y) * w * 2 + x);
        return worst;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) check(size_t(y) * w + x, size_t(y) * w + x);
    // Chroma starts after the w × h luma plane. NV12 interleaves U and V in rows w bytes long,
    // while I420 stores a U plane with rows w / 2 wide and then a V plane a quarter of the luma
    // size later.
    const size_t chroma = size_t(w) * h;
    for (int32_t y = 0; y < height / 2; ++y)
        for (int32_t x = 0; x < width / 2; ++x) {
            if (code == kCodeNv12) {
                check(chroma + size_t(y) * w + 2 * x, chroma + size_t(y) * w + 2 * x);
                check(chroma + size_t(y) * w + 2 * x + 1, chroma + size_t(y) * w + 2 * x + 1);
            } else {
                check(chroma + size_t(y) * (w / 2) + x, chroma + size_t(y) * (w / 2) + x);
                check(chroma + chroma / 4 + size_t(y) * (w / 2) + x, chroma + chroma / 4 + size_t(y) * (w / 2) + x);
            }
        }
    return worst;
}

struct YuvCase {
    const char* name;
    uint32_t code;
    AVPixelFormat format;
    int32_t width, height;
};

class RgbaToYuv : public testing::TestWithParam<YuvCase> {};

TEST_P(RgbaToYuv, MatchesLibswscaleWithinTwoLevels)
{
    const YuvCase& c = GetParam();
    const Picture p = gradient(c.width, c.height);
    // For the 1001 by 999 I420 row, the buffer is 1008 by 1000, but the comparison covers only the
    // even area of 1000 by 998, which leaves out the padding and the odd last column and row.
    const int32_t w = CameraSubtypeTable::alignedWidth(c.code, c.width);
    const int32_t h = CameraSubtypeTable::alignedHeight(c.code, c.height);
    std::vector<uint8_t> ours(CameraSubtypeTable::imageSize(c.code, w, h));
    // The last argument is the source stride in pixels, here equal to the width.
    convertRgbaFrame(c.code, p.rgba.data(), ours.data(), c.width, c.height, c.width);
    // The reference is computed at the even picture size inside the aligned buffer layout.
    const std::vector<uint8_t> theirs = swscale(p, c.format, w, h);
    EXPECT_LE(max_difference(c.code, ours, theirs, w, h, c.width & ~1, c.height & ~1), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, RgbaToYuv,
                         testing::Values(YuvCase{"Nv12", kCodeNv12, AV_PIX_FMT_NV12, 64, 48},
                                         YuvCase{"I420", kCodeI420, AV_PIX_FMT_YUV420P, 64, 48},
                                         YuvCase{"Yuy2", kCodeYuy2, AV_PIX_FMT_YUYV422, 64, 48},
                                         YuvCase{"Nv12Wide", kCodeNv12, AV_PIX_FMT_NV12, 96, 32},
                                         YuvCase{"I420Tall", kCodeI420, AV_PIX_FMT_YUV420P, 32, 96},
                                         YuvCase{"Nv12Odd", kCodeNv12, AV_PIX_FMT_NV12, 333, 201},
                                         YuvCase{"I420OddCanvas", kCodeI420, AV_PIX_FMT_YUV420P, 1001, 999},
                                         YuvCase{"Yuy2Odd", kCodeYuy2, AV_PIX_FMT_YUYV422, 333, 201}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColourCase {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, u, v;
};

class ExactColours : public testing::TestWithParam<ColourCase> {};

TEST_P(ExactColours, EveryYuvTargetGivesTheLimitedRangeValues)
{
    const ColourCase& c = GetParam();
    // 8 by 4 already meets every format's padding, so chroma starts right after the 32 luma bytes:
    // U at 32 and V at 33 for NV12, and V at 32 + 8 = 40 for I420.
    const int32_t width = 8, height = 4;
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = c.r;
        rgba[i + 1] = c.g;
        rgba[i + 2] = c.b;
        rgba[i + 3] = 77;  // alpha is ignored
    }
    for (uint32_t code : {kCodeNv12, kCodeI420, kCodeYuy2}) {
        std::vector<uint8_t> out(CameraSubtypeTable::imageSize(code, width, height));
        convertRgbaFrame(code, rgba.data(), out.data(), width, height, width);
        // YUY2 packs each pair as Y0, U, Y1, V, so U and V sit at bytes 1 and 3.
        if (code == kCodeYuy2) {
            EXPECT_EQ(out[0], c.y);
            EXPECT_EQ(out[1], c.u);
            EXPECT_EQ(out[3], c.v);
        } else {
            EXPECT_EQ(out[0], c.y);
            const size_t chroma = size_t(width) * height;
            EXPECT_EQ(out[chroma], c.u);
            EXPECT_EQ(out[code == kCodeNv12 ? chroma + 1 : chroma + chroma / 4], c.v);
        }
    }
}

// These are limited-range results: white maps to Y 235 and black to Y 16, both with neutral chroma
// 128, while red and blue reach the chroma extreme 240 in V and U respectively.
INSTANTIATE_TEST_SUITE_P(Colours, ExactColours,
                         testing::Values(ColourCase{"White", 255, 255, 255, 235, 128, 128},
                                         ColourCase{"Black", 0, 0, 0, 16, 128, 128},
                                         ColourCase{"Red", 255, 0, 0, 82, 90, 240},
                                         ColourCase{"Blue", 0, 0, 255, 41, 240, 110}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture whose every pixel differs, to tell rows and columns apart.
Picture numbered(int32_t width, int32_t height)
{
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    // Each byte is the index times 37 plus the index divided by 97, truncated, so neighbouring
    // bytes always differ.
    for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = uint8_t((i * 37 + i / 97) & 0xFF);
    return p;
}

TEST(RgbaToRgb, FlipsRowsAndSwapsRedAndBlueForBothRgbTargets)
{
    // Narrow and canvas-wide rows, into targets on and off a 32-byte boundary.
    struct Case {
        int32_t width, height;
        size_t offset;
    };
    // Widths 5 and 77 are narrow rows and 1083 is a canvas-wide one; offsets 0, 4 and 12 put the
    // output on and off a 32-byte boundary.
    for (const Case c : {Case{5, 3, 0}, Case{1083, 3, 0}, Case{1083, 3, 4}, Case{77, 2, 12}}) {
        const Picture p = numbered(c.width, c.height);
        for (uint32_t code : {kCodeRgb32, kCodeArgb32}) {
            std::vector<uint8_t> storage(size_t(c.width) * c.height * 4 + 64);
            // Rounds the storage start up to the next multiple of 32 and then adds the case's
            // offset; the 64 spare bytes cover up to 31 bytes of rounding plus an offset of 12.
            uint8_t* out = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32 + c.offset;
            convertRgbaFrame(code, p.rgba.data(), out, c.width, c.height, c.width);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    // Both RGB targets are bottom-up: output row y holds source row height − 1 −
                    // y, with red and blue swapped and alpha kept as it was.
                    const uint8_t* in = &p.rgba[(size_t(c.height - 1 - y) * c.width + x) * 4];
                    const uint8_t* o = &out[(size_t(y) * c.width + x) * 4];
                    ASSERT_TRUE(o[0] == in[2] && o[1] == in[1] && o[2] == in[0] && o[3] == in[3])
                        << c.width << " wide, offset " << c.offset << ", pixel " << x << "," << y;
                }
        }
    }
}

TEST(RgbaToRgb, HonoursAWiderSourceStride)
{
    Picture p = numbered(6, 2);  // read as a 4-wide picture with a stride of 6 pixels
    std::vector<uint8_t> out(4 * 2 * 4);
    convertRgbaFrame(kCodeRgb32, p.rgba.data(), out.data(), 4, 2, 6);
    EXPECT_EQ(out[0], p.rgba[6 * 4 + 2]);  // first output pixel = source row 1, column 0
    EXPECT_EQ(out[4 * 4 + 0], p.rgba[2]);  // second output row = source row 0
}

TEST(RgbaToI420, OddCanvasRepeatsTheLastColumnAndRow)
{
    // I420 pads 1001 by 999 to 1008 by 1000. Luma columns 1001 to 1007 must repeat column 1000,
    // and the padding row 999 must repeat row 998 in full.
    const Picture p = numbered(1001, 999);
    const int32_t w = 1008, h = 1000;
    std::vector<uint8_t> out(CameraSubtypeTable::imageSize(kCodeI420, w, h));
    convertRgbaFrame(kCodeI420, p.rgba.data(), out.data(), 1001, 999, 1001);
    for (int32_t y : {0, 500, 998, 999})
        for (int32_t x = 1001; x < w; ++x)
            ASSERT_EQ(out[size_t(y) * w + x], out[size_t(y) * w + 1000]) << y << "," << x;
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(out[size_t(999) * w + x], out[size_t(998) * w + x]) << x;
}

TEST(RgbaToYuy2, PairBeyondAnOddWidthUsesTheLastPixelTwice)
{
    // Width 3 pads to 4, so the single row holds two four-byte pairs; the second pair has no pixel
    // 3 and uses pixel 2, at source byte 8, for both luma samples and for its chroma.
    const Picture p = numbered(3, 1);
    std::vector<uint8_t> out(4 * 2);
    convertRgbaFrame(kCodeYuy2, p.rgba.data(), out.data(), 3, 1, 3);
    const uint8_t* last = &p.rgba[8];
    EXPECT_EQ(out[4], rgb_to_y(last[0], last[1], last[2]));
    EXPECT_EQ(out[6], out[4]);
    EXPECT_EQ(out[5], rgb_to_u(last[0], last[1], last[2]));
    EXPECT_EQ(out[7], rgb_to_v(last[0], last[1], last[2]));
}

// An NV12 frame with distinct bytes, optionally followed by an RGB32 plane.
struct Nv12Frame {
    CameraFrameLayout layout;
    std::vector<uint8_t> bytes;
};

// Builds the layout for the given size, with or without the trailing RGB32 plane, and fills the
// whole payload with a pattern whose neighbouring bytes differ, so each copied byte can be traced
// to its source.
Nv12Frame nv12(int32_t width, int32_t height, bool companion)
{
    Nv12Frame f{CameraFrameLayout::nv12(width, height, companion), {}};
    f.bytes.resize(f.layout.payloadBytes());
    for (size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return f;
}

struct Nv12Case {
    const char* name;
    int32_t width, height;
};

class FromNv12 : public testing::TestWithParam<Nv12Case> {};

TEST_P(FromNv12, Nv12TargetIsAPlaneCopy)
{
    const Nv12Frame f = nv12(GetParam().width, GetParam().height, false);
    const int32_t w = CameraSubtypeTable::alignedWidth(kCodeNv12, f.layout.width);
    const int32_t h = CameraSubtypeTable::alignedHeight(kCodeNv12, f.layout.height);
    std::vector<uint8_t> out(CameraSubtypeTable::imageSize(kCodeNv12, w, h));
    ASSERT_TRUE(convertNv12Frame(kCodeNv12, f.bytes.data(), out.data(), f.layout));
    // The result must equal the frame's leading bytes, so for these sizes the source planes
    // already lie in the aligned NV12 layout and are copied unchanged.
    EXPECT_EQ(out, std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + out.size()));
}

TEST_P(FromNv12, I420TargetDeinterleavesChromaAndFillsTheEdge)
{
    const Nv12Frame f = nv12(GetParam().width, GetParam().height, false);
    const CameraFrameLayout& l = f.layout;
    const int32_t w = CameraSubtypeTable::alignedWidth(kCodeI420, l.width);
    const int32_t h = CameraSubtypeTable::alignedHeight(kCodeI420, l.height);
    std::vector<uint8_t> out(CameraSubtypeTable::imageSize(kCodeI420, w, h));
    ASSERT_TRUE(convertNv12Frame(kCodeI420, f.bytes.data(), out.data(), l));
    // Luma columns past the picture repeat column width − 1.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(out[size_t(y) * w + x], f.bytes[size_t(y) * l.stride0 + std::min(x, l.width - 1)])
                << x << "," << y;
    const size_t planeU = size_t(w) * h, planeV = planeU + planeU / 4;
    // Chroma pairs past the width take the last pair that starts inside it: at width 37 the I420
    // buffer is 40 wide, so i = 19 gives 38, which is beyond the picture, and reads the pair at 36
    // & ~1 = 36.
    for (int32_t j = 0; j < h / 2; ++j)
        for (int32_t i = 0; i < w / 2; ++i) {
            const int32_t at = 2 * i < l.width ? 2 * i : (l.width - 1) & ~1;
            const size_t source = size_t(l.offset1) + size_t(j) * l.stride1 + at;
            ASSERT_EQ(out[planeU + size_t(j) * (w / 2) + i], f.bytes[source]);
            ASSERT_EQ(out[planeV + size_t(j) * (w / 2) + i], f.bytes[source + 1]);
        }
}

TEST_P(FromNv12, Yuy2TargetRepeatsChromaForEachRowPair)
{
    const Nv12Frame f = nv12(GetParam().width, GetParam().height, false);
    const CameraFrameLayout& l = f.layout;
    const int32_t w = CameraSubtypeTable::alignedWidth(kCodeYuy2, l.width);
    // YUY2 keeps the picture height, so only the width is aligned.
    std::vector<uint8_t> out(CameraSubtypeTable::imageSize(kCodeYuy2, w, l.height));
    ASSERT_TRUE(convertNv12Frame(kCodeYuy2, f.bytes.data(), out.data(), l));
    // Output row y takes chroma from NV12 chroma row y / 2, so rows 0 and 1 share one chroma row;
    // at an odd width, the second luma sample of the last pair repeats the last pixel, as min(x +
    // 1, width − 1) gives.
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < w; x += 2) {
            const uint8_t* o = &out[size_t(y) * w * 2 + size_t(x) * 2];
            const uint8_t* luma = &f.bytes[size_t(y) * l.stride0];
            const uint8_t* uv = &f.bytes[size_t(l.offset1) + size_t(y / 2) * l.stride1];
            ASSERT_EQ(o[0], luma[x]);
            ASSERT_EQ(o[1], uv[x]);
            ASSERT_EQ(o[2], luma[std::min(x + 1, l.width - 1)]);
            ASSERT_EQ(o[3], uv[x + 1]);
        }
}

TEST_P(FromNv12, RgbTargetsTakeTheCompanionPlaneOrRefuse)
{
    const Nv12Frame with = nv12(GetParam().width, GetParam().height, true);
    const Nv12Frame without = nv12(GetParam().width, GetParam().height, false);
    for (uint32_t code : {kCodeRgb32, kCodeArgb32}) {
        // The buffer is prefilled with 0xAB so any byte left unwritten shows up. A frame without
        // the companion plane is refused, and a frame with it has that plane copied as the RGB
        // result.
        std::vector<uint8_t> out(size_t(with.layout.width) * with.layout.height * 4, 0xAB);
        EXPECT_FALSE(convertNv12Frame(code, without.bytes.data(), out.data(), without.layout));
        ASSERT_TRUE(convertNv12Frame(code, with.bytes.data(), out.data(), with.layout));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), with.bytes.begin() + with.layout.rgbOffset));
    }
}

// Tiny is a single pixel, where the last column and row are also the first.
INSTANTIATE_TEST_SUITE_P(Sizes, FromNv12,
                         testing::Values(Nv12Case{"Even", 64, 32}, Nv12Case{"OddWidth", 37, 20},
                                         Nv12Case{"OddBoth", 1001, 999}, Nv12Case{"Tiny", 1, 1},
                                         // 52 chroma pairs a row: a 32-pair step, a 16-pair step
                                         // and four single pairs.
                                         Nv12Case{"EveryVectorStep", 104, 6},
                                         // rows back to back but an odd height: no one-copy luma
                                         Nv12Case{"OddHeight", 64, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlackFrame, EachFormatHasItsBlack)
{
    struct Case {
        uint32_t code;
        std::vector<uint8_t> expected;
    };
    // 4x2 pictures.
    const Case cases[] = {
        {kCodeNv12, {16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128}},
        {kCodeI420, {16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128}},
        {kCodeYuy2, {16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128}},
    };
    // Buffers start at 0x55, so every expected byte must have been written: Y 16 and chroma 128
    // for the YUV formats, with YUY2 alternating the two, and for RGB zero colour with alpha 255.
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.expected.size(), 0x55);
        fillBlackFrame(c.code, out.data(), out.size(), 4, 2);
        EXPECT_EQ(out, c.expected) << CameraSubtypeTable::name(c.code);
    }
    for (uint32_t code : {kCodeRgb32, kCodeArgb32}) {
        std::vector<uint8_t> out(4 * 2 * 4, 0x55);
        fillBlackFrame(code, out.data(), out.size(), 4, 2);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? 255 : 0);
    }
}

}  // namespace

namespace {

// The conversion written out plainly, pixel by pixel, for exact comparison.
std::vector<uint8_t> plain_420(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, bool planar)
{
    // Padding as the conversion expects it: I420 widths round up to a multiple of 8, NV12 widths
    // to a multiple of 4, and heights to even, so 10 by 2 becomes 16 by 2 for I420 and 12 by 2 for
    // NV12.
    const int32_t w = planar ? (width + 7) & ~7 : (width + 3) & ~3;
    const int32_t h = (height + 1) & ~1;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    // Coordinates past the picture clamp to the last column and row, and that clamping is what
    // fills the padding.
    auto at = [&](int32_t x, int32_t y) {
        return &rgba[(size_t(std::min(y, height - 1)) * width + std::min(x, width - 1)) * 4];
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = rgb_to_y(at(x, y)[0], at(x, y)[1], at(x, y)[2]);
    for (int32_t y = 0; y < h; y += 2)
        for (int32_t x = 0; x < w; x += 2) {
            // Chroma averages each 2 by 2 block's R, G and B with rounding, (a + b + c + d + 2) >>
            // 2, and then converts those averages rather than the four pixels' own U and V.
            int sum[3];
            for (int c = 0; c < 3; ++c)
                sum[c] = (at(x, y)[c] + at(x + 1, y)[c] + at(x, y + 1)[c] + at(x + 1, y + 1)[c] + 2) >> 2;
            const uint8_t u = rgb_to_u(sum[0], sum[1], sum[2]), v = rgb_to_v(sum[0], sum[1], sum[2]);
            const size_t chroma = size_t(w) * h;
            if (planar) {
                out[chroma + size_t(y / 2) * (w / 2) + x / 2] = u;
                out[chroma + chroma / 4 + size_t(y / 2) * (w / 2) + x / 2] = v;
            } else {
                out[chroma + size_t(y / 2) * w + x] = u;
                out[chroma + size_t(y / 2) * w + x + 1] = v;
            }
        }
    return out;
}

struct SizeCase {
    const char* name;
    int32_t width, height;
};

class RgbaTo420Exact : public testing::TestWithParam<SizeCase> {};

TEST_P(RgbaTo420Exact, EveryPathGivesThePlainFormulasBytes)
{
    const auto [name, width, height] = GetParam();
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    uint32_t state = 12345;
    // A fixed-seed linear congruential sequence, keeping the top byte of each state, so every run
    // uses the same noise pictures.
    for (uint8_t& byte : rgba) byte = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    for (bool planar : {false, true}) {
        const std::vector<uint8_t> expected = plain_420(rgba, width, height, planar);
        std::vector<uint8_t> out(expected.size());
        convertRgbaFrame(planar ? kCodeI420 : kCodeNv12, rgba.data(), out.data(), width, height, width);
        EXPECT_EQ(out, expected) << (planar ? "I420" : "NV12");
        // Each vector level is forced in turn; out is zeroed first so bytes left by the previous
        // level cannot hide one that a path fails to write.
        for (VectorLevel level : {VectorLevel::Plain, VectorLevel::Sse2, VectorLevel::Avx2}) {
            std::fill(out.begin(), out.end(), 0);
            convertRgbaTo420With(level, planar ? kCodeI420 : kCodeNv12, rgba.data(), out.data(), width, height, width);
            EXPECT_EQ(out, expected) << (planar ? "I420 " : "NV12 ") << int(level);
        }
    }
}

// The sizes cover a single pixel, an odd 37 by 9, a 3-wide picture, 10 just past 8, 24 = 16 + 8, a
// 64-wide picture and the canvas width 1080.
INSTANTIATE_TEST_SUITE_P(Sizes, RgbaTo420Exact,
                         testing::Values(SizeCase{"Wide", 64, 6}, SizeCase{"OddBoth", 37, 9}, SizeCase{"Narrow", 3, 5},
                                         SizeCase{"SixteenAndEight", 24, 4}, SizeCase{"Canvas", 1080, 8},
                                         SizeCase{"JustOverEight", 10, 2}, SizeCase{"Single", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
