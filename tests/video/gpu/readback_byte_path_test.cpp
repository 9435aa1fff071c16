// The read-back programs' byte forms against their float forms: every byte of the
// packed target, for picture sizes that end inside and outside a four-pixel group.
#include "tests/video/gpu/gpu_frame_fixture.h"
#include "video/gpu/gpu_video_pipeline.h"

#include <gtest/gtest.h>

namespace {

namespace pg = platform::gpu;

QImage noise(int w, int h) {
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
              const pg::CompiledShader& rgb) {
    const int w = frame.width, h = frame.height;
    const int stride = (w + 3) / 4 * 4, h2 = (h + 1) / 2 * 2;
    const int atlas = (stride + 63) / 64 * 64;
    const int64_t n = static_cast<int64_t>(stride) * h2 * 3 / 2;
    const int rows = static_cast<int>((n + 4 * atlas - 1) / (4 * atlas));
    GpuContextLock lock(gpu.pipeline->context);
    GpuReadback target;
    QString error;
    EXPECT_TRUE(gpu.pipeline->target(atlas, rows + h, target, error)) << error.toStdString();
    const QRectF whole(0, 0, 1, 1);
    gpu.pipeline->draw(frame, *target.outputView, 0, 0, atlas, rows, pack, atlas, 0, false, 1.0f, false, nullptr,
                       false, whole);
    gpu.pipeline->draw(frame, *target.outputView, 0, rows, w, h, rgb, atlas, 0, false, 1.0f, false, nullptr, false,
                       whole);
    return gpu.mapped(target);
}

TEST_P(ReadbackBytePathTest, ByteProgramsWriteTheFloatProgramsBytes) {
    const SizeCase c = GetParam();
    GpuFrameFixture gpu;
    auto frame = gpu.rgba(noise(c.width, c.height));
    ASSERT_NE(gpu.pipeline->packShader->byteKernel, nullptr);
    ASSERT_NE(gpu.pipeline->cameraRgbShader->byteKernel, nullptr);
    pg::CompiledShader floatPack = *gpu.pipeline->packShader;
    pg::CompiledShader floatRgb = *gpu.pipeline->cameraRgbShader;
    floatPack.byteKernel = floatRgb.byteKernel = nullptr;

    const QImage bytes = packed(gpu, *frame, *gpu.pipeline->packShader, *gpu.pipeline->cameraRgbShader);
    const QImage floats = packed(gpu, *frame, floatPack, floatRgb);
    ASSERT_EQ(bytes.size(), floats.size());
    for (int y = 0; y < bytes.height(); ++y)
        for (int x = 0; x < bytes.width(); ++x)
            ASSERT_EQ(bytes.pixel(x, y), floats.pixel(x, y)) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadbackBytePathTest,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{3, 2}, SizeCase{16, 4}, SizeCase{17, 5},
                                           SizeCase{67, 9}, SizeCase{130, 7}, SizeCase{256, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
