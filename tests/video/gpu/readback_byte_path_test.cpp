// The read-back programs' byte forms against their float forms: every byte of the
// target, for picture sizes that end inside and outside a four-pixel group.
#include "tests/video/gpu/gpu_frame_fixture.h"
#include "video/gpu/gpu_video_pipeline.h"

#include <gtest/gtest.h>

namespace {

namespace pg = platform::gpu;

// All four channels get seeded noise, alpha included, so the programs also see translucent pixels.
QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    unsigned s = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) {
            s = s * 1103515245u + 12345u;
            image.scanLine(y)[x] = static_cast<uchar>((s >> 16) & 0xFF);
        }
    // The extremes of every channel, where a fixed-point sum overflows first.
    for (int x = 0; x < std::min(w, 4); ++x) {
        uchar* p = image.scanLine(0) + 4 * x;
        // Even x starts all 0 and odd x all 255, then channel x % 3 is inverted. Pixels 0 to 3
        // become (255,0,0), (255,0,255), (0,0,255) and (0,255,255).
        p[0] = p[1] = p[2] = (x & 1) ? 255 : 0;
        p[x % 3] = 255 - p[x % 3];
    }
    return image;
}

struct SizeCase {
    int width, height;
};

class ReadbackBytePathTest : public ::testing::TestWithParam<SizeCase> {};

// Packs NV12 into the atlas rows and the bottom-up RGB32 picture below them.
QImage packed(GpuFrameFixture& gpu, const GpuVideoFrame& frame, const pg::CompiledShader& pack,
              const pg::CompiledShader& rgb)
{
    const int w = frame.width, h = frame.height;
    // For 17x5: stride 20, h2 6, atlas 64, n = 20*6*3/2 = 180 bytes, rows = ceil(180 / 256) = 1,
    // so the target is 64 x 6.
    const int stride = (w + 3) / 4 * 4, h2 = (h + 1) / 2 * 2;
    const int atlas = (stride + 63) / 64 * 64;
    const int64_t n = static_cast<int64_t>(stride) * h2 * 3 / 2;
    // Each atlas texel holds four payload bytes, hence the division by 4 * atlas, rounded up.
    const int rows = static_cast<int>((n + 4 * atlas - 1) / (4 * atlas));
    GpuContextLock lock(gpu.pipeline->context);
    GpuReadback target;
    QString error;
    EXPECT_TRUE(gpu.pipeline->target(atlas, rows + h, target, error)) << error.toStdString();
    const QRectF whole(0, 0, 1, 1);
    // The pack program fills the atlas rows from the top. The RGB program then draws the w x h
    // picture starting at row rows, with no blending or rotation.
    gpu.pipeline->draw(frame, *target.outputView, 0, 0, atlas, rows, pack, atlas, 0, false, 1.0f, false, nullptr, false,
                       whole);
    gpu.pipeline->draw(frame, *target.outputView, 0, rows, w, h, rgb, atlas, 0, false, 1.0f, false, nullptr, false,
                       whole);
    return gpu.mapped(target);
}

TEST_P(ReadbackBytePathTest, ByteProgramsWriteTheFloatProgramsBytes)
{
    const SizeCase c = GetParam();
    GpuFrameFixture gpu;
    auto frame = gpu.rgba(noise(c.width, c.height));
    // Both programs must have a byte form; otherwise both draws would run the float form.
    ASSERT_NE(gpu.pipeline->packShader->byteKernel, nullptr);
    ASSERT_NE(gpu.pipeline->cameraRgbShader->byteKernel, nullptr);
    // The copies differ from the originals only in having no byteKernel, so the two draws differ
    // only in that.
    pg::CompiledShader floatPack = *gpu.pipeline->packShader;
    pg::CompiledShader floatRgb = *gpu.pipeline->cameraRgbShader;
    floatPack.byteKernel = floatRgb.byteKernel = nullptr;

    const QImage bytes = packed(gpu, *frame, *gpu.pipeline->packShader, *gpu.pipeline->cameraRgbShader);
    const QImage floats = packed(gpu, *frame, floatPack, floatRgb);
    ASSERT_EQ(bytes.size(), floats.size());
    // Every pixel must match exactly, padding included; the first mismatch stops the test with its
    // position.
    for (int y = 0; y < bytes.height(); ++y)
        for (int x = 0; x < bytes.width(); ++x)
            ASSERT_EQ(bytes.pixel(x, y), floats.pixel(x, y)) << "at " << x << "," << y;
}

// Widths 67 and 130 give strides 68 and 132 and atlases 128 and 192. For 130x7 that is 1584 bytes
// over ceil(1584 / 768) = 3 atlas rows.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadbackBytePathTest,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{3, 2}, SizeCase{16, 4}, SizeCase{17, 5},
                                           SizeCase{67, 9}, SizeCase{130, 7}, SizeCase{256, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The preview program's byte form on planar pictures (decoded NV12 and P010 frames with
// padded textures, camera frames with separate planes) against its float form.
struct PlanarCase {
    const char* name;
    int width, height;  // visible picture
    // The allocated texture size, larger than the visible picture in the padded cases.
    int textureWidth, textureHeight;
    bool p010;
    bool separatePlanes;     // camera frames: luma and chroma in textures of their own
    float chromaX, chromaY;  // chroma offsets
    bool fullRange;
    float opacity;
    int left, top;  // where the picture lands in the target
};

void PrintTo(const PlanarCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the frame straight on the fixture's device rather than through an uploader. Every texture
// row is filled with seeded bytes, so padding holds data too.
std::shared_ptr<GpuVideoFrame> planarFrame(GpuFrameFixture& gpu, const PlanarCase& c)
{
    pg::Device& device = *gpu.device.deviceContext()->device;
    auto frame = std::make_shared<GpuVideoFrame>();
    frame->pipeline = gpu.pipeline;
    frame->width = c.width;
    frame->height = c.height;
    unsigned seed = 1234;
    // One seed runs through every fill, so each plane gets different bytes. Rows are addressed by
    // the texture's rowPitch.
    auto fill = [&](pg::Texture& texture, int plane, int rowBytes) {
        for (int y = 0; y < texture.planeRows(plane); ++y)
            for (int x = 0; x < rowBytes; ++x) {
                seed = seed * 1103515245u + 12345u;
                texture.plane(0, plane)[static_cast<size_t>(y) * texture.rowPitch() + x] =
                    static_cast<uint8_t>(seed >> 16);
            }
    };
    // A full-size R8 luma texture and a half-size R8G8 chroma texture. Half as many two-byte
    // texels span textureWidth bytes, hence that row length for both.
    if (c.separatePlanes) {
        pg::TextureDesc desc{c.textureWidth,     c.textureHeight,        pg::Format::R8, 1,
                             pg::Usage::Default, pg::kBindShaderResource};
        EXPECT_FALSE(pg::failed(device.createTexture2D(desc, frame->textures[0])));
        desc = {c.textureWidth / 2, c.textureHeight / 2,    pg::Format::R8G8, 1,
                pg::Usage::Default, pg::kBindShaderResource};
        EXPECT_FALSE(pg::failed(device.createTexture2D(desc, frame->textures[1])));
        device.createShaderResourceView(frame->textures[0], pg::Format::R8, 0, frame->views[0]);
        device.createShaderResourceView(frame->textures[1], pg::Format::R8G8, 0, frame->views[1]);
        fill(*frame->textures[0], 0, c.textureWidth);
        fill(*frame->textures[1], 0, c.textureWidth);
    } else {
        // One NV12 or P010 texture, with views on plane 0 and plane 1. P010 uses R16 and R16G16
        // views for its 16-bit samples, which also doubles rowBytes.
        const pg::TextureDesc desc{
            c.textureWidth,     c.textureHeight,        c.p010 ? pg::Format::P010 : pg::Format::Nv12, 1,
            pg::Usage::Default, pg::kBindShaderResource};
        EXPECT_FALSE(pg::failed(device.createTexture2D(desc, frame->textures[0])));
        device.createShaderResourceView(frame->textures[0], c.p010 ? pg::Format::R16 : pg::Format::R8, 0,
                                        frame->views[0]);
        device.createShaderResourceView(frame->textures[0], c.p010 ? pg::Format::R16G16 : pg::Format::R8G8, 1,
                                        frame->views[1]);
        const int rowBytes = c.textureWidth * (c.p010 ? 2 : 1);
        fill(*frame->textures[0], 0, rowBytes);
        fill(*frame->textures[0], 1, rowBytes);
    }
    frame->size = GpuFloat4{static_cast<float>(c.width), static_cast<float>(c.height),
                            static_cast<float>(c.textureWidth), static_cast<float>(c.textureHeight)};
    // Full range has no luma offset and unit scales. Limited range subtracts 16/255 from luma and
    // scales luma by 255/219 and chroma by 255/224; the 128/255 entry is the same in both.
    frame->range = c.fullRange ? GpuFloat4{0, 128 / 255.0f, 1, 1}
                               : GpuFloat4{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
    frame->coefficients = GpuFloat4{1.5748f, -0.187324f, -0.468124f, 1.8556f};
    frame->chroma[0] = c.chromaX;
    frame->chroma[1] = c.chromaY;
    frame->chroma[2] = c.p010 ? 65535.0f / 65472.0f : 1.0f;
    return frame;
}

class PlanarPreviewBytePathTest : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarPreviewBytePathTest, ByteProgramWritesTheFloatProgramsBytes)
{
    const PlanarCase& c = GetParam();
    GpuFrameFixture gpu;
    auto frame = planarFrame(gpu, c);
    ASSERT_NE(gpu.pipeline->previewShader->byteKernel, nullptr);
    pg::CompiledShader floatPreview = *gpu.pipeline->previewShader;
    floatPreview.byteKernel = nullptr;
    // Each draw gets a fresh target cleared to a fixed colour, with room left and above plus two
    // columns right and a row below. Pixels outside the picture are therefore compared too.
    const auto draw = [&](const pg::CompiledShader& program) {
        GpuContextLock lock(gpu.pipeline->context);
        GpuReadback target;
        QString error;
        EXPECT_TRUE(gpu.pipeline->target(c.left + c.width + 2, c.top + c.height + 1, target, error));
        const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
        gpu.pipeline->context->deviceContext->clearRenderTarget(*target.outputView, clear);
        gpu.pipeline->draw(*frame, *target.outputView, c.left, c.top, c.width, c.height, program, 0, 0, false,
                           c.opacity, false, nullptr, false, QRectF(0, 0, 1, 1));
        return gpu.mapped(target);
    };
    // The byte form first, then the float copy without byteKernel.
    const QImage bytes = draw(*gpu.pipeline->previewShader);
    const QImage floats = draw(floatPreview);
    ASSERT_EQ(bytes.size(), floats.size());
    for (int y = 0; y < bytes.height(); ++y)
        for (int x = 0; x < bytes.width(); ++x)
            ASSERT_EQ(bytes.pixel(x, y), floats.pixel(x, y)) << "at " << x << "," << y;
}

// The cases are padded NV12 and P010 textures, centred chroma at full range, an offset
// half-opacity draw, separate camera planes 130 wide, and one pixel in a 2x2 texture.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PlanarPreviewBytePathTest,
    ::testing::Values(PlanarCase{"Nv12Padded", 7, 5, 16, 8, false, false, 1.0f, 0.5f, false, 1.0f, 0, 0},
                      PlanarCase{"Nv12CentredFullRange", 16, 4, 16, 4, false, false, 0.5f, 0.5f, true, 1.0f, 0, 0},
                      PlanarCase{"Nv12Offset", 37, 9, 48, 16, false, false, 1.0f, 1.0f, false, 0.5f, 3, 2},
                      PlanarCase{"P010Padded", 33, 9, 48, 16, true, false, 1.0f, 0.5f, false, 1.0f, 0, 0},
                      PlanarCase{"CameraPlanes", 130, 6, 130, 6, false, true, 0.5f, 1.0f, false, 1.0f, 1, 0},
                      PlanarCase{"OnePixel", 1, 1, 2, 2, false, false, 1.0f, 0.5f, false, 1.0f, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
