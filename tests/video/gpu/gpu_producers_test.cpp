/*
 * Tests for the producers of GPU video frames. GpuDecodeSurfaces and GpuVideoProcessor together
 * turn decoded FFmpeg frames into GPU frames, and GpuCameraUploader uploads raw camera planes.
 * Flat-colour software AVFrames are wrapped into decode surfaces and converted, and the tests
 * check the range, matrix coefficients and chroma siting set on the result, the colours read back,
 * refusals with their error text, and how converted frames are reused. The camera tests open the
 * uploader on a chosen adapter and check siting, range, the row order of a bottom-up YUY2 picture,
 * and the errors on a closed or lost device.
 */
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_decode_surfaces.h"
#include "video/gpu/gpu_video_processor.h"

#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/gpu_frame_fixture.h"
#include "tests/video/gpu_fixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>

namespace {

namespace pg = platform::gpu;

// Owns one AVFrame for a scope and frees it with its buffers on destruction. The -> operator
// reaches the frame's fields.
struct AvFrame {
    AVFrame* frame = av_frame_alloc();
    ~AvFrame() { av_frame_free(&frame); }
    AVFrame* operator->() const { return frame; }
};

// A software picture of one flat colour given as Y, U, V samples.
void flatPicture(AVFrame* f, AVPixelFormat format, int w, int h, int y, int u, int v)
{
    // Format and size must be set before av_frame_get_buffer allocates the planes. Alignment 0
    // lets FFmpeg choose, so linesize can be larger than the row's samples.
    f->format = format;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    // 10-bit samples take two bytes each and are written as 16-bit values.
    const bool wide = format == AV_PIX_FMT_YUV420P10LE;
    const int chromaW = format == AV_PIX_FMT_YUV422P ? (w + 1) / 2 : (w + 1) / 2;
    // Chroma width is halved and rounded up for both formats. 4:2:2 keeps the full chroma height,
    // while 4:2:0 halves it rounding up, so 5 rows give 3.
    const int chromaH = format == AV_PIX_FMT_YUV422P ? h : (h + 1) / 2;
    // Rows are addressed through linesize because each row's storage may be wider than its
    // samples.
    auto fill = [&](int plane, int width, int rows, int value) {
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t*>(f->data[plane] + r * f->linesize[plane])[x] =
                        static_cast<uint16_t>(value);
                else
                    f->data[plane][r * f->linesize[plane] + x] = static_cast<uint8_t>(value);
            }
    };
    fill(0, w, h, y);
    fill(1, chromaW, chromaH, u);
    fill(2, chromaW, chromaH, v);
}

// Each test gets a device on the fixture adapter, decode surfaces on its context and a processor.
// convert wraps a software picture as a hardware frame and then converts it.
class GpuVideoProcessorTest : public ::testing::Test {
protected:
    GpuFrameFixture gpu{fixtures::amd()};
    int code = 0;
    // Declared after gpu, so the device context already exists when the surfaces are created. code
    // receives the creation status.
    std::unique_ptr<GpuDecodeSurfaces> surfaces = GpuDecodeSurfaces::create(gpu.device.context, false, code);
    GpuVideoProcessor processor;

    VideoFrame convert(AVFrame* software, QString& error)
    {
        AvFrame hardware;
        // wrap must return 0. The wrapping AVFrame is freed when convert returns, after the
        // processor has produced its VideoFrame.
        EXPECT_EQ(surfaces->wrap(software, hardware.frame), 0);
        return processor.convert(hardware.frame, error);
    }
};

// expectRange and expectCoefficients are the range and matrix values the frame should carry, and
// chroma holds its three expected siting values.
struct ParameterCase {
    const char* name;
    AVPixelFormat format;
    AVColorSpace space;
    AVColorRange range;
    AVChromaLocation location;
    GpuFloat4 expectRange;
    GpuFloat4 expectCoefficients;
    float chroma[3];
};

void PrintTo(const ParameterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessorParameterTest : public GpuVideoProcessorTest, public ::testing::WithParamInterface<ParameterCase> {};

void expectNear(const GpuFloat4& a, const GpuFloat4& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
    EXPECT_NEAR(a.w, b.w, 1e-5);
}

TEST_P(ProcessorParameterTest, SetsTheStreamsMatrixRangeAndSiting)
{
    const ParameterCase& c = GetParam();
    AvFrame software;
    // Flat black is enough here, because only the parameters are checked, not the pixels.
    flatPicture(software.frame, c.format, 96, 60, 0, 0, 0);
    software->colorspace = c.space;
    software->color_range = c.range;
    software->chroma_location = c.location;
    software->pts = 777;
    QString error;
    const VideoFrame out = convert(software.frame, error);
    ASSERT_TRUE(out.gpuFrame) << error.toStdString();
    const GpuVideoFrame& f = *out.gpuFrame;
    expectNear(f.size, GpuFloat4{96, 60, 96, 64});  // the decoder's padded allocation
    expectNear(f.range, c.expectRange);
    expectNear(f.coefficients, c.expectCoefficients);
    EXPECT_FLOAT_EQ(f.chroma[0], c.chroma[0]);
    EXPECT_FLOAT_EQ(f.chroma[1], c.chroma[1]);
    EXPECT_FLOAT_EQ(f.chroma[2], c.chroma[2]);
    EXPECT_EQ(out.layout.format, CameraFrameLayout::kFormatNv12);
    // The stream's pts passes through as the layout timestamp, while inputNs stays 0.
    EXPECT_EQ(out.layout.timestampNs, 777);
    EXPECT_EQ(out.inputNs, 0);
}

// 8-bit limited range: black at 16 and neutral chroma at 128 out of 255, with luma and chroma
// scales of 255/219 and 255/224.
const GpuFloat4 kLimited8{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
// Matrix terms for BT.709 and BT.601, in the same order for both: Cr to red, Cb to green, Cr to
// green, Cb to blue. For BT.601 these are 1.402, -0.344136, -0.714136 and 1.772.
const GpuFloat4 kBt709{1.5748f, -0.187324f, -0.468124f, 1.8556f};
const GpuFloat4 kBt601{1.402f, -0.344136f, -0.714136f, 1.772f};

// An unspecified matrix is expected to fall back to BT.601. The first two siting values follow the
// chroma location: 1 and 0.5 for unspecified and left, 0.5 and 0.5 for centre, and 1 and 1 for
// top-left. The P010 cases carry 65535/65472 in the third slot instead of 1.
INSTANTIATE_TEST_SUITE_P(Streams, ProcessorParameterTest,
                         ::testing::Values(ParameterCase{"Bt709LimitedUnspecifiedSiting",
                                                         AV_PIX_FMT_YUV420P,
                                                         AVCOL_SPC_BT709,
                                                         AVCOL_RANGE_MPEG,
                                                         AVCHROMA_LOC_UNSPECIFIED,
                                                         kLimited8,
                                                         kBt709,
                                                         {1.0f, 0.5f, 1.0f}},
                                           ParameterCase{"Bt601FullCentred",
                                                         AV_PIX_FMT_YUV420P,
                                                         AVCOL_SPC_SMPTE170M,
                                                         AVCOL_RANGE_JPEG,
                                                         AVCHROMA_LOC_CENTER,
                                                         GpuFloat4{0, 128 / 255.0f, 1, 1},
                                                         kBt601,
                                                         {0.5f, 0.5f, 1.0f}},
                                           ParameterCase{"UnspecifiedMatrixTopLeft",
                                                         AV_PIX_FMT_YUV420P,
                                                         AVCOL_SPC_UNSPECIFIED,
                                                         AVCOL_RANGE_MPEG,
                                                         AVCHROMA_LOC_TOPLEFT,
                                                         kLimited8,
                                                         kBt601,
                                                         {1.0f, 1.0f, 1.0f}},
                                           ParameterCase{"P010FullRangeBt2020",
                                                         AV_PIX_FMT_YUV420P10LE,
                                                         AVCOL_SPC_BT2020_NCL,
                                                         AVCOL_RANGE_JPEG,
                                                         AVCHROMA_LOC_LEFT,
                                                         GpuFloat4{0, 512 / 1023.0f, 1, 1},
                                                         GpuFloat4{1.4746f, -0.164553f, -0.571353f, 1.8814f},
                                                         {1.0f, 0.5f, 65535.0f / 65472.0f}},
                                           ParameterCase{
                                               "P010Limited",
                                               AV_PIX_FMT_YUV420P10LE,
                                               AVCOL_SPC_BT709,
                                               AVCOL_RANGE_MPEG,
                                               AVCHROMA_LOC_LEFT,
                                               GpuFloat4{64 / 1023.0f, 512 / 1023.0f, 1023 / 876.0f, 1023 / 896.0f},
                                               kBt709,
                                               {1.0f, 0.5f, 65535.0f / 65472.0f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuVideoProcessorTest, ShowsTheDecodedColours)
{
    AvFrame software;
    flatPicture(software.frame, AV_PIX_FMT_YUV420P, 10, 6, 81, 90, 240);  // BT.601 limited red
    QString error;
    const VideoFrame out = convert(software.frame, error);
    // The readback has the picture's own 10×6 size. An inner pixel is checked, allowing 2 levels
    // of error per channel.
    const QImage image = out.gpuFrame->readImage(error);
    ASSERT_EQ(image.size(), QSize(10, 6));
    const QColor c = image.pixelColor(3, 3);
    EXPECT_NEAR(c.red(), 255, 2);
    EXPECT_NEAR(c.green(), 0, 2);
    EXPECT_NEAR(c.blue(), 0, 2);
    EXPECT_EQ(c.alpha(), 255);
}

struct RefusalCase {
    const char* name;
    AVPixelFormat format;
    AVColorSpace space;
    const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessorRefusalTest : public GpuVideoProcessorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProcessorRefusalTest, RefusesWhatTheShadersCannotShow)
{
    AvFrame software;
    flatPicture(software.frame, GetParam().format, 16, 16, 100, 128, 128);
    software->colorspace = GetParam().space;
    QString error;
    const VideoFrame out = convert(software.frame, error);
    // A refused frame carries no picture, falls back to the RGBA layout format, and leaves its
    // reason in error.
    EXPECT_FALSE(out.hasPicture());
    EXPECT_EQ(out.layout.format, CameraFrameLayout::kFormatRgba);
    EXPECT_EQ(error, QString::fromUtf8(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ProcessorRefusalTest,
    ::testing::Values(RefusalCase{"Fcc", AV_PIX_FMT_YUV420P, AVCOL_SPC_FCC, "GPU 不支持此色彩矩阵"},
                      RefusalCase{"Rgb", AV_PIX_FMT_YUV420P, AVCOL_SPC_RGB, "GPU 不支持此色彩矩阵"},
                      RefusalCase{"FourTwoTwo", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, "GPU 颜色处理只支持 NV12 / P010"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuVideoProcessorTest, NeverRewritesAFrameSomeoneStillHolds)
{
    QString error;
    std::vector<VideoFrame> held;
    // Four frames are held at once, each with its own luma level, so any reuse of a held frame
    // would show.
    for (int i = 0; i < 4; ++i) {
        AvFrame software;
        flatPicture(software.frame, AV_PIX_FMT_YUV420P, 8, 8, 16 + 40 * i, 128, 128);
        held.push_back(convert(software.frame, error));
    }
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j) EXPECT_NE(held[i].gpuFrame, held[j].gpuFrame);
    // The oldest left the cache but lives on with its holder, unchanged.
    EXPECT_EQ(held[0].gpuFrame.use_count(), 1);
    // Luma 16 with neutral chroma in limited range reads back as black, so the held frame still
    // shows its first picture.
    EXPECT_EQ(held[0].gpuFrame->readImage(error).pixelColor(2, 2), QColor(0, 0, 0));

    // Released frames are recycled.
    GpuVideoFrame* recycled = held[3].gpuFrame.get();
    // Dropping the only holder of the newest frame frees that object to be reused by the next
    // conversion.
    held.pop_back();
    AvFrame software;
    flatPicture(software.frame, AV_PIX_FMT_YUV420P, 8, 8, 235, 128, 128);
    EXPECT_EQ(convert(software.frame, error).gpuFrame.get(), recycled);
}

// ---- camera uploads ----

class GpuCameraUploaderTest : public ::testing::Test {
protected:
    // Declared first, so the fixture machine exists when SetUp opens the uploader on it.
    fixtures::ScopedMachine machine{fixtures::machineWith({fixtures::amd()})};
    GpuCameraUploader uploader;
    QString error;
    void SetUp() override
    {
        ASSERT_TRUE(uploader.open(QStringLiteral("00000000:00003000"), error)) << error.toStdString();
    }
};

TEST_F(GpuCameraUploaderTest, OpenFailsOnAnExcludedAdapterAndKeepsItsState)
{
    // The failed open on an excluded adapter leaves the earlier successful open in place, so the
    // upload below still succeeds.
    EXPECT_FALSE(uploader.open(QStringLiteral("00000000:00001000"), error));
    EXPECT_EQ(error, QStringLiteral("已排除软件适配器"));
    std::vector<uint8_t> luma(4 * 2, 235), chroma(4, 128);
    // A 4×2 picture in format 0, which the NV12 test below compares with an NV12 layout. It has a
    // luma plane and one interleaved chroma row, both with a stride of 4.
    RawCameraVideo picture{0, 4, 2, {luma.data(), chroma.data()}, {4, 4}};
    EXPECT_TRUE(uploader.upload(picture, error).gpuFrame);
}

TEST_F(GpuCameraUploaderTest, Nv12WithSitingAndRange)
{
    std::vector<uint8_t> luma(8 * 4, 235), chroma(8 * 2, 128);
    RawCameraVideo picture{0, 8, 4, {luma.data(), chroma.data()}, {8, 8}};
    // Chroma centred in x gives 0.5 in the first two siting slots. With bt709 and fullRange unset,
    // the BT.601 matrix is expected.
    picture.chromaCenteredX = true;
    const VideoFrame out = uploader.upload(picture, error);
    ASSERT_TRUE(out.gpuFrame) << error.toStdString();
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[0], 0.5f);
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[1], 0.5f);
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[2], 1.0f);
    expectNear(out.gpuFrame->coefficients, kBt601);
    const CameraFrameLayout want = CameraFrameLayout::nv12(8, 4, false);
    // memcmp compares every byte of the layout, padding included, so the uploader must fill the
    // layout exactly as nv12 builds it.
    EXPECT_EQ(std::memcmp(&out.layout, &want, sizeof want), 0);
    const QImage image = out.gpuFrame->readImage(error);
    // Luma 235 with neutral chroma in limited range is white.
    EXPECT_EQ(image.pixelColor(3, 2), QColor(255, 255, 255));
}

TEST_F(GpuCameraUploaderTest, BottomUpYuy2RowsAreTakenInStrideOrder)
{
    // Four rows of a 4×4 YUY2 picture; each row has its own grey level.
    const int w = 4, h = 4;
    // YUY2 packs two pixels into four bytes, Y0 U Y1 V, so each 4-pixel row takes 8 bytes.
    std::vector<uint8_t> memory(static_cast<size_t>(w * 2 * h));
    const uint8_t levels[h] = {16, 80, 160, 235};
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w / 2; ++x) {
            uint8_t* texel = memory.data() + r * w * 2 + x * 4;
            texel[0] = texel[2] = levels[r];
            texel[1] = texel[3] = 128;
        }
    // The last row in memory is the first picture row.
    RawCameraVideo picture{1, w, h, {memory.data() + (h - 1) * w * 2, nullptr}, {-w * 2, 0}};
    picture.bt709 = true;
    picture.fullRange = true;
    picture.chromaCositedY = true;
    const VideoFrame out = uploader.upload(picture, error);
    ASSERT_TRUE(out.gpuFrame) << error.toStdString();
    // Chroma cosited in y is expected as -1 in the third siting slot.
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[2], -1.0f);
    expectNear(out.gpuFrame->range, GpuFloat4{0, 128 / 255.0f, 1, 1});
    expectNear(out.gpuFrame->coefficients, kBt709);
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[0], 1.0f);
    EXPECT_FLOAT_EQ(out.gpuFrame->chroma[1], 1.0f);
    const QImage image = out.gpuFrame->readImage(error);
    // Full range with neutral chroma returns luma unchanged as red, so picture row r must show the
    // level stored in memory row h - 1 - r.
    for (int r = 0; r < h; ++r) EXPECT_EQ(image.pixelColor(1, r).red(), levels[h - 1 - r]) << r;
}

TEST(GpuCameraUploaderRefusal, RefusesToUploadBeforeOpenOrWithoutPlanes)
{
    GpuCameraUploader closed;
    std::vector<uint8_t> luma(16, 235);
    RawCameraVideo picture{0, 4, 4, {luma.data(), nullptr}, {4, 4}};
    QString error;
    // A closed uploader is expected to refuse, with this exact HRESULT text in error.
    EXPECT_FALSE(closed.upload(picture, error).hasPicture());
    EXPECT_EQ(error, QStringLiteral("Upload camera video: HRESULT 0x80070057"));
}

TEST_F(GpuCameraUploaderTest, ALostDeviceIsReported)
{
    std::vector<uint8_t> luma(4 * 2, 235), chroma(4, 128);
    RawCameraVideo picture{0, 4, 2, {luma.data(), chroma.data()}, {4, 4}};
    const VideoFrame first = uploader.upload(picture, error);
    ASSERT_TRUE(first.gpuFrame);
    // After the frame's device is marked removed with kDeviceRemoved, the next upload is expected
    // to fail when creating its texture and to report that code.
    first.gpuFrame->device()->markRemoved(pg::kDeviceRemoved);
    const VideoFrame lost = uploader.upload(picture, error);
    EXPECT_FALSE(lost.hasPicture());
    EXPECT_EQ(error, QStringLiteral("Create camera texture: HRESULT 0x887a0005"));
}

}  // namespace
