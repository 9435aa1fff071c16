// How a draw turns a program's rows into target bytes: the byte form where the program has
// one for the row, the float form otherwise, on draws small enough for the caller and large
// enough for the row workers.
#include "platform/gpu/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace pg = platform::gpu;

// Float form: red 0.25, green from the column, blue 1.5 (clamped), alpha 0.5.
void floats(const pg::DrawInputs&, int32_t, int32_t x0, int32_t count, float* rgba)
{
    // Fills count pixels from column x0. Green cycles every seven columns: column 10 gives 3/6 =
    // 0.5.
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        rgba[0] = 0.25f;
        rgba[1] = static_cast<float>((x0 + i) % 7) / 6.0f;
        rgba[2] = 1.5f;
        rgba[3] = 0.5f;
    }
}

// Byte form for even rows only: writes its own marker so the test sees which form ran.
bool evenRowBytes(const pg::DrawInputs&, int32_t y, int32_t x0, int32_t count, bool blend, uint8_t* target)
{
    // Odd rows return false, so the draw must fall back to the float form for them.
    if (y % 2 != 0) return false;
    for (int32_t i = 0; i < count; ++i, target += 4) {
        target[0] = static_cast<uint8_t>(y);
        // The column is truncated to 8 bits. In the 300-wide cases column 299 writes 43, and the
        // checker truncates the same way.
        target[1] = static_cast<uint8_t>(x0 + i);
        target[2] = blend ? 1 : 0;
        target[3] = 77;
    }
    return true;
}

uint8_t byteOf(float v)
{
    // Clamps to [0, 1], scales by 255 and rounds half up. For example, 0.25 gives 63.75 + 0.5,
    // which is 64.
    return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

struct Case {
    const char* name;
    int32_t width, height;  // large ones run on the row workers
    bool blend;
};

// Gives gtest the case name instead of raw bytes in failure output.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DrawRows : public ::testing::TestWithParam<Case> {};

TEST_P(DrawRows, EachRowComesFromTheByteFormOrTheFloatForm)
{
    const Case& c = GetParam();
    pg::AdapterFixture adapter = pg::softwareAdapter();
    std::shared_ptr<pg::Device> device;
    ASSERT_EQ(pg::Device::create(pg::Adapter(adapter), 0, device), pg::kOk);
    std::shared_ptr<pg::Texture> target;
    pg::TextureDesc desc{c.width, c.height, pg::Format::Rgba8, 1, pg::Usage::Default, pg::kBindRenderTarget, false};
    ASSERT_EQ(device->createTexture2D(desc, target), pg::kOk);
    std::shared_ptr<pg::RenderTargetView> view;
    ASSERT_EQ(device->createRenderTargetView(target, view), pg::kOk);
    auto& context = device->immediateContext();
    const float below[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    context.clearRenderTarget(*view, below);

    const pg::CompiledShader shader{"rows", "ps_4_0", floats, evenRowBytes};
    // Leaves the first column and the last row alone.
    const pg::Viewport viewport{1, 0, static_cast<float>(c.width), static_cast<float>(c.height - 1)};
    context.draw(shader, nullptr, nullptr, nullptr, *view, viewport, c.blend);

    // The clear color goes through the same rounding, so 0.2 becomes 51.
    const uint8_t cleared[4] = {byteOf(0.2f), byteOf(0.4f), byteOf(0.6f), byteOf(0.8f)};
    for (int32_t y = 0; y < c.height; ++y) {
        const uint8_t* row = target->plane(0, 0) + static_cast<size_t>(y) * target->rowPitch();
        for (int32_t x = 0; x < c.width; ++x) {
            const uint8_t* p = row + 4 * x;
            uint8_t want[4];
            if (x == 0 || y == c.height - 1) {
                std::memcpy(want, cleared, 4);
            } else if (y % 2 == 0) {
                const uint8_t marker[4] = {static_cast<uint8_t>(y), static_cast<uint8_t>(x),
                                           static_cast<uint8_t>(c.blend ? 1 : 0), 77};
                std::memcpy(want, marker, 4);
            } else {
                const float green = static_cast<float>(x % 7) / 6.0f;
                if (!c.blend) {
                    // Unblended, blue 1.5 clamps to 255 and alpha 0.5 rounds to 128.
                    const uint8_t straight[4] = {byteOf(0.25f), byteOf(green), 255, byteOf(0.5f)};
                    std::memcpy(want, straight, 4);
                } else {
                    // Blending is source-over with source alpha 0.5: color is src × 0.5 + dst ×
                    // 0.5, and alpha is 0.5 + dst alpha × 0.5. For example, red is 0.125 + 51/255
                    // × 0.5 = 0.225, which gives 57.
                    const uint8_t over[4] = {byteOf(0.25f * 0.5f + cleared[0] / 255.0f * 0.5f),
                                             byteOf(green * 0.5f + cleared[1] / 255.0f * 0.5f),
                                             byteOf(1.5f * 0.5f + cleared[2] / 255.0f * 0.5f),
                                             byteOf(0.5f + cleared[3] / 255.0f * 0.5f)};
                    std::memcpy(want, over, 4);
                }
            }
            ASSERT_EQ(std::memcmp(p, want, 4), 0)
                << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                << int(p[3]) << ", expected " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
                << int(want[3]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, DrawRows,
                         ::testing::Values(Case{"SmallOpaque", 9, 6, false}, Case{"SmallBlended", 9, 6, true},
                                           Case{"WorkersOpaque", 300, 200, false},
                                           Case{"WorkersBlended", 300, 200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawRows, CompiledProgramsKeepTheirByteForm)
{
    // "plain" gives only the float form and "fast" gives both. Compiling keeps the byte form only
    // where the entry had one.
    const pg::ShaderEntry entries[] = {{"plain", "ps_4_0", floats}, {"fast", "ps_4_0", floats, evenRowBytes}};
    const pg::ShaderSource source{"", entries, 2};
    pg::CompiledShader plain, fast;
    std::string message;
    ASSERT_EQ(pg::compileShader(source, "rows", "plain", "ps_4_0", 0, plain, message), pg::kOk);
    ASSERT_EQ(pg::compileShader(source, "rows", "fast", "ps_4_0", 0, fast, message), pg::kOk);
    EXPECT_EQ(plain.byteKernel, nullptr);
    EXPECT_EQ(fast.byteKernel, evenRowBytes);
}

}  // namespace
