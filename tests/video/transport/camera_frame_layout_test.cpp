/*
 * Checks CameraFrameLayout::valid against a table of RGBA, RGB32 and NV12 layouts, and pins the
 * geometry the NV12 factory produces. Each row builds a layout with a factory and may alter one
 * field. It then asks valid about a byte count taken from the altered layout's own payloadBytes
 * plus a small delta, so a row fails only for the field or size it targets.
 */
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "video/transport/camera_frame_layout.h"

namespace {

// change runs on a copy of layout before the check. A bytesDelta of -1 or 1 makes the byte count
// one short or one long.
struct ValidCase {
    const char* name;
    CameraFrameLayout layout;
    std::function<void(CameraFrameLayout&)> change;
    int64_t bytesDelta;  // added to the size the (changed) layout implies
    bool valid;
};
// Lets GoogleTest show a failing case by its name.
void PrintTo(const ValidCase& c, std::ostream* os)
{
    *os << c.name;
}

// Leaves the factory's layout as it is.
void none(CameraFrameLayout&) {}

class CameraFrameLayoutValid : public testing::TestWithParam<ValidCase> {};

TEST_P(CameraFrameLayoutValid, MatchesTheRule)
{
    const ValidCase& c = GetParam();
    CameraFrameLayout layout = c.layout;
    c.change(layout);
    // The sum goes through int64_t so that a negative delta subtracts. With a delta of 0 the size
    // always agrees with the layout, which leaves only the altered field to decide.
    const uint64_t bytes = uint64_t(int64_t(layout.payloadBytes()) + c.bytesDelta);
    EXPECT_EQ(layout.valid(bytes), c.valid);
}

using L = CameraFrameLayout;

// The rows show these limits: widths and heights run from 1 to 4096, and an RGBA stride of 16384
// passes while 16388 does not. Every row that alters a stride or offset set by the RGB32 or NV12
// factory expects rejection. The final lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraFrameLayoutValid,
    testing::Values(
        ValidCase{"rgba_1x1", L::rgba(1, 1, 4), none, 0, true},
        ValidCase{"rgba_4096_square", L::rgba(4096, 4096, 16384), none, 0, true},
        ValidCase{"rgba_padded_rows", L::rgba(33, 7, 33 * 4 + 12), none, 0, true},
        ValidCase{"rgba_width_4097", L::rgba(4097, 2, 16384), none, 0, false},
        ValidCase{"rgba_height_4097", L::rgba(2, 4097, 8), none, 0, false},
        ValidCase{"rgba_height_0", L::rgba(2, 0, 8), none, 0, false},
        ValidCase{"rgba_stride_16388", L::rgba(4096, 2, 16388), none, 0, false},
        ValidCase{"rgba_stride_below_row", L::rgba(10, 2, 39), none, 0, false},
        ValidCase{"rgba_offset0_4", L::rgba(10, 2, 40), [](L& l) { l.offset0 = 4; }, 0, false},
        ValidCase{"rgba_with_chroma_plane", L::rgba(10, 2, 40), [](L& l) { l.stride1 = 40; }, 0, false},
        ValidCase{"rgba_with_rgb_plane", L::rgba(10, 2, 40), [](L& l) { l.rgbStride = 40; }, 0, false},
        ValidCase{"rgba_one_byte_short", L::rgba(10, 2, 40), none, -1, false},
        ValidCase{"rgba_one_byte_long", L::rgba(10, 2, 40), none, 1, false},
        ValidCase{"rgb32_odd", L::rgb32(3, 5), none, 0, true},
        ValidCase{"rgb32_rgb_stride_differs", L::rgb32(3, 5), [](L& l) { l.rgbStride = 16; }, 0, false},
        ValidCase{"rgb32_padded_stride", L::rgb32(3, 5), [](L& l) { l.stride0 = l.rgbStride = 16; }, 0, false},
        ValidCase{"rgb32_rgb_offset", L::rgb32(3, 5), [](L& l) { l.rgbOffset = 4; }, 0, false},
        ValidCase{"nv12_1x1", L::nv12(1, 1, false), none, 0, true},
        ValidCase{"nv12_odd_size", L::nv12(1081, 7, false), none, 0, true},
        ValidCase{"nv12_4096_with_rgb", L::nv12(4096, 4096, true), none, 0, true},
        ValidCase{"nv12_odd_with_rgb", L::nv12(5, 3, true), none, 0, true},
        ValidCase{"nv12_width_4097", L::nv12(4097, 2, false), none, 0, false},
        ValidCase{"nv12_unaligned_stride", L::nv12(1081, 2, false), [](L& l) { l.stride0 = l.stride1 = 1081; }, 0,
                  false},
        ValidCase{"nv12_chroma_stride_differs", L::nv12(8, 2, false), [](L& l) { l.stride1 = 12; }, 0, false},
        ValidCase{"nv12_offset1_odd_rows", L::nv12(8, 3, false), [](L& l) { l.offset1 = 8 * 3; }, 0, false},
        ValidCase{"nv12_no_chroma_shift", L::nv12(8, 2, false), [](L& l) { l.chromaShiftX = 0; }, 0, false},
        ValidCase{"nv12_rgb_stride_plus_4", L::nv12(8, 2, true), [](L& l) { l.rgbStride += 4; }, 0, false},
        ValidCase{"nv12_rgb_offset_gap", L::nv12(8, 2, true), [](L& l) { l.rgbOffset += 4; }, 0, false},
        ValidCase{"nv12_rgb_offset_without_stride", L::nv12(8, 2, true), [](L& l) { l.rgbStride = 0; }, 0, false},
        ValidCase{"hostile_rgb_stride_overflow", L::rgb32(4096, 4096),
                  [](L& l) { l.stride0 = l.rgbStride = 0x7fffffff; }, 0, false},
        ValidCase{"unknown_format", L::rgba(4, 4, 16), [](L& l) { l.format = 0x32595559u; }, 0, false}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

// At 1920×1080 the chroma plane follows 1920·1080 = 2,073,600 luma bytes. The RGB plane follows
// another 1920·540 = 1,036,800 chroma bytes, at 3,110,400. Then 7680·1080 = 8,294,400 RGB bytes
// bring the payload to 11,404,800.
TEST(CameraFrameLayout, Nv12WithRgbPlaneHasTheDocumentedGeometry)
{
    const CameraFrameLayout l = CameraFrameLayout::nv12(1920, 1080, true);
    EXPECT_EQ(l.stride0, 1920);
    EXPECT_EQ(l.stride1, 1920);
    EXPECT_EQ(l.offset1, 2073600);
    EXPECT_EQ(l.rgbOffset, 3110400);
    EXPECT_EQ(l.rgbStride, 7680);
    EXPECT_EQ(l.payloadBytes(), 11404800u);
    // A width of 1081 gets a stride of 1084, the next multiple of four.
    EXPECT_EQ(CameraFrameLayout::nv12(1081, 2, false).stride0, 1084);
}

}  // namespace
