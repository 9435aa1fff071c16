/*
 * Exercises a software GPU device from end to end: making textures, uploading one array slice,
 * copying a subresource into a staging texture and mapping it, drawing a shader kernel over a
 * viewport, and looking up shader entries by name and target. makeDevice and texture wrap creation
 * in non-fatal expectations, so a failed creation is reported and the test goes on. Each copy test
 * runs its steps in the same order: updateSubresource, copySubresourceRegion, map, read, unmap.
 */
#include "platform/gpu/device.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace pg = platform::gpu;

// pitchPadding goes into the adapter's mapPitchPadding, which the tests see as extra bytes at the
// end of each mapped row (6 + 24 in the first test).
std::shared_ptr<pg::Device> makeDevice(int pitchPadding = 0)
{
    pg::AdapterFixture adapter = pg::softwareAdapter();
    adapter.mapPitchPadding = pitchPadding;
    std::shared_ptr<pg::Device> device;
    EXPECT_EQ(pg::Device::create(pg::Adapter(adapter), 0, device), pg::kOk);
    return device;
}

std::shared_ptr<pg::Texture> texture(pg::Device& device, int w, int h, pg::Format format, int slices = 1,
                                     pg::Usage usage = pg::Usage::Default, uint32_t bind = pg::kBindShaderResource)
{
    std::shared_ptr<pg::Texture> t;
    // The last field is set only for staging usage; the tests make staging textures with bind
    // flags 0.
    pg::TextureDesc desc{w, h, format, slices, usage, bind, usage == pg::Usage::Staging};
    EXPECT_EQ(device.createTexture2D(desc, t), pg::kOk);
    return t;
}

TEST(GpuPlatform, CopiesOneArraySliceOfAPlanarTextureAndMapsItWithThePaddedPitch)
{
    auto device = makeDevice(24);
    auto& context = device->immediateContext();
    // Nv12 at 6x4 with 3 slices: a 6x4 luma plane (24 bytes) and a 6x2 chroma plane (12 bytes), so
    // 36 bytes and 6 rows make up one slice.
    auto source = texture(*device, 6, 4, pg::Format::Nv12, 3);
    // Slice 1 gets luma 0..23 and chroma 100..111.
    std::vector<uint8_t> bytes(6 * 4 + 6 * 2);
    // Bytes 0..23 stay as their index; bytes 24..35 become 100 + (i - 24), that is 100..111.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i < 24 ? i : 100 + i - 24);
    // A source pitch of 6 means the uploaded rows are tightly packed.
    context.updateSubresource(*source, 1, bytes.data(), 6);
    auto staging = texture(*device, 6, 4, pg::Format::Nv12, 1, pg::Usage::Staging, 0);
    ASSERT_EQ(context.copySubresourceRegion(*staging, 0, *source, 1), pg::kOk);
    pg::Mapped mapped;
    ASSERT_EQ(context.map(*staging, 0, mapped), pg::kOk);
    // 30 = 6 bytes of row data + 24 bytes of padding.
    EXPECT_EQ(mapped.rowPitch, 6 + 24);
    // Rows 0..3 are luma and rows 4..5 are chroma: each is read at row * 30 in the mapping and
    // compared with row * 6 in the upload, so both planes follow one after the other at the padded
    // pitch.
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(std::memcmp(mapped.data + row * mapped.rowPitch, bytes.data() + row * 6, 6), 0) << row;
    context.unmap(*staging, 0);

    // A texture with 3 slices has slices 0..2, so slice 3 is rejected.
    EXPECT_EQ(context.copySubresourceRegion(*staging, 0, *source, 3), pg::kInvalidArg);
    EXPECT_EQ(context.map(*source, 0, mapped), pg::kInvalidArg);  // only staging textures map
    // Once the device is marked removed, map returns that code instead of mapping.
    device->markRemoved(pg::kDeviceRemoved);
    EXPECT_EQ(context.map(*staging, 0, mapped), pg::kDeviceRemoved);
}

// Copies large enough to be spread over the device's workers move every row of every
// plane, into a staging texture whose pitch is wider than the rows.
TEST(GpuPlatform, LargeCopiesMoveEveryRowOfEveryPlane)
{
    auto device = makeDevice(40);
    auto& context = device->immediateContext();
    for (const pg::Format format : {pg::Format::Rgba8, pg::Format::Nv12}) {
        const int w = 1080, h = 1088;
        auto source = texture(*device, w, h, format, 2);
        // Nv12 rows are compared at the same byte width as its luma rows. For Nv12, rows = 1088 +
        // 544 = 1632.
        const int rowBytes = w * pg::bytesPerTexel(format);
        const int rows = h + (format == pg::Format::Nv12 ? h / 2 : 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes) * rows);
        // The pattern changes along a row and from row to row, so a row copied to the wrong place
        // fails the comparison.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131) >> 3);
        context.updateSubresource(*source, 1, bytes.data(), rowBytes);
        auto staging = texture(*device, w, h, format, 1, pg::Usage::Staging, 0);
        ASSERT_EQ(context.copySubresourceRegion(*staging, 0, *source, 1), pg::kOk);
        pg::Mapped mapped;
        ASSERT_EQ(context.map(*staging, 0, mapped), pg::kOk);
        // An assert, so that a wrong pitch stops the test before the row loop reads with it.
        ASSERT_EQ(mapped.rowPitch, rowBytes + 40);
        for (int row = 0; row < rows; ++row)
            ASSERT_EQ(std::memcmp(mapped.data + static_cast<size_t>(row) * mapped.rowPitch,
                                  bytes.data() + static_cast<size_t>(row) * rowBytes, static_cast<size_t>(rowBytes)),
                      0)
                << static_cast<int>(format) << " row " << row;
        context.unmap(*staging, 0);
    }
}

// Ignores its inputs and position and writes count pixels of red at alpha 0.5.
void solid(const pg::DrawInputs&, int32_t, int32_t, int32_t count, float* rgba)
{
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        rgba[0] = 1.0f;
        rgba[1] = 0.0f;
        rgba[2] = 0.0f;
        rgba[3] = 0.5f;
    }
}

TEST(GpuPlatform, DrawsOnlyPixelsWhoseCentresLieInTheViewportAndBlendsOver)
{
    auto device = makeDevice();
    auto& context = device->immediateContext();
    auto target = texture(*device, 4, 2, pg::Format::Rgba8, 1, pg::Usage::Default, pg::kBindRenderTarget);
    std::shared_ptr<pg::RenderTargetView> view;
    ASSERT_EQ(device->createRenderTargetView(target, view), pg::kOk);
    const float blue[4] = {0, 0, 1, 1};
    context.clearRenderTarget(*view, blue);
    const pg::CompiledShader shader{"solid", "ps_4_0", solid};
    // Covers the centres of columns 1 and 2 only; reaches past the bottom edge.
    context.draw(shader, nullptr, nullptr, nullptr, *view, pg::Viewport{0.6f, 0, 2.0f, 5}, true);
    // Only the first row of the target is checked.
    const uint8_t* row = target->plane(0, 0);
    const uint8_t untouched[4] = {0, 0, 255, 255};
    // Red at alpha 0.5 over opaque blue gives R = 0.5 -> 128, B = 0.5 -> 128 and A = 0.5 + 1 * 0.5
    // = 1 -> 255.
    const uint8_t over[4] = {128, 0, 128, 255};
    EXPECT_EQ(std::memcmp(row, untouched, 4), 0);
    EXPECT_EQ(std::memcmp(row + 4, over, 4), 0);
    EXPECT_EQ(std::memcmp(row + 8, over, 4), 0);
    EXPECT_EQ(std::memcmp(row + 12, untouched, 4), 0);
}

TEST(GpuPlatform, CompilerResolvesEntriesByNameAndTarget)
{
    // The vertex entry has no kernel. Only the second entry can serve a ps_4_0 lookup for "solid".
    const pg::ShaderEntry entries[] = {{"vertexMain", "vs_4_0", nullptr}, {"solid", "ps_4_0", solid}};
    const pg::ShaderSource source{"", entries, 2};
    pg::CompiledShader out;
    std::string message;
    EXPECT_EQ(pg::compileShader(source, "Test", "solid", "ps_4_0", 0, out, message), pg::kOk);
    EXPECT_EQ(out.kernel, &solid);
    // The message starts with the source name given as the second argument.
    EXPECT_TRUE(pg::failed(pg::compileShader(source, "Test", "missing", "ps_4_0", 0, out, message)));
    EXPECT_EQ(message, "Test: entry point 'missing' not found");
    // The right name with the wrong target fails as well, so an entry has to match on both.
    EXPECT_TRUE(pg::failed(pg::compileShader(source, "Test", "solid", "vs_4_0", 0, out, message)));
}

}  // namespace
