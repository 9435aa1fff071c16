/*
 * Checks GpuVideoFrame against expectations worked out by hand on the fixture's GPU. It covers the
 * downloaded camera payload (NV12, bottom-up RGB32, or both) byte for byte, with its layout, and
 * the readback shape for a portrait canvas. It also covers the errors for an empty request and a
 * removed device, reading back and replacing the stored picture, fitting the preview, and layer
 * drawing with rotation, mirroring, crop, opacity and chroma key. The reference bytes come from
 * referenceNv12 and referenceRgb32, computed on the CPU from the same seeded picture the frame was
 * made from. Any difference in conversion, padding removal or row order therefore fails the
 * comparison.
 */
#include "video/gpu/gpu_video_frame.h"

#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/gpu_frame_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace pg = platform::gpu;

// Seeded noise: a linear congruential step runs once per byte and bits 16 to 23 become the
// channel. Every fourth byte (alpha) is forced to 255, so the picture is opaque. The same seed
// always gives the same picture, which lets tests compare two calls.
QImage noise(int w, int h, unsigned seed = 7)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    unsigned s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) {
            s = s * 1103515245u + 12345u;
            image.scanLine(y)[x] = static_cast<uchar>(x % 4 == 3 ? 255 : (s >> 16) & 0xFF);
        }
    return image;
}

// The camera byte stream for an RGBA picture: BT.601 limited range, edges repeated.
QByteArray referenceNv12(const QImage& image)
{
    const int w = image.width(), h = image.height();
    // The luma stride is the width rounded up to four, and the height is rounded up to even. For
    // 7x5 that gives stride 8, h2 6 and a 72-byte buffer: 48 luma bytes followed by 24 chroma
    // bytes.
    const int stride = (w + 3) / 4 * 4, h2 = (h + 1) / 2 * 2;
    auto px = [&](int x, int y, int c) {
        // Reads channel c (0 red, 1 green, 2 blue) from the 0xAARRGGBB word. Coordinates past the
        // picture are clamped to the last column or row, so the padding repeats the edge.
        return static_cast<int>(image.pixelColor(std::min(x, w - 1), std::min(y, h - 1)).rgba() >> (16 - 8 * c) & 0xFF);
    };
    QByteArray out(stride * h2 * 3 / 2, '\0');
    // Y = ((66R + 129G + 25B + 128) >> 8) + 16, rounded to nearest. White gives (220*255 + 128) >>
    // 8 = 219, plus 16 = 235.
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < stride; ++x)
            out[y * stride + x] =
                static_cast<char>(((66 * px(x, y, 0) + 129 * px(x, y, 1) + 25 * px(x, y, 2) + 128) >> 8) + 16);
    for (int y = 0; y < h2; y += 2)
        for (int x = 0; x < stride; x += 2) {
            int m[3];
            // Each chroma sample is the mean of its 2x2 block; the +2 before >> 2 rounds halves
            // up.
            for (int c = 0; c < 3; ++c)
                m[c] = (px(x, y, c) + px(x + 1, y, c) + px(x, y + 1, c) + px(x + 1, y + 1, c) + 2) >> 2;
            // U and V are interleaved in one plane straight after the luma, one stride-wide row
            // for every two picture rows, with V in the byte after U.
            const int at = stride * h2 + (y / 2) * stride + x;
            // The U weights and the V weights each sum to zero, so any grey gives (128 >> 8) + 128
            // = 128.
            out[at] = static_cast<char>(((-38 * m[0] - 74 * m[1] + 112 * m[2] + 128) >> 8) + 128);
            out[at + 1] = static_cast<char>(((112 * m[0] - 94 * m[1] - 18 * m[2] + 128) >> 8) + 128);
        }
    return out;
}

// Rows go from the bottom up, each pixel as blue, green, red and a forced 255, with no row padding
// (width*4 bytes per row).
QByteArray referenceRgb32(const QImage& image)
{
    QByteArray out;
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            const uchar* p = image.constScanLine(y) + 4 * x;
            out.append(static_cast<char>(p[2]))
                .append(static_cast<char>(p[1]))
                .append(static_cast<char>(p[0]))
                .append('\xff');
        }
    return out;
}

// pitchPadding is the number of extra bytes the software adapter adds to each mapped row's pitch.
struct DownloadCase {
    const char* name;
    int width, height;
    bool rgb, nv12;
    int pitchPadding;
};

void PrintTo(const DownloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadTest, PacksTheCameraPayloadByteForByte)
{
    const DownloadCase& c = GetParam();
    pg::AdapterFixture adapter = pg::softwareAdapter();
    // A nonzero padding makes mapped rows wider than packed rows, and the timing check below
    // expects that to turn off the direct copy.
    adapter.mapPitchPadding = c.pitchPadding;
    GpuFrameFixture gpu(adapter);
    const QImage image = noise(c.width, c.height);
    auto frame = gpu.rgba(image);

    CameraFrameLayout layout;
    layout.timestampNs = 4242;
    QByteArray bytes;
    QString error;
    GpuDownloadTiming timing;
    // rgb and nv12 choose the parts. With both, the NV12 bytes come first and RGB32 follows, as
    // the expected buffer below is built.
    ASSERT_TRUE(frame->download(c.rgb, layout, bytes, error, &timing, c.nv12)) << error.toStdString();
    // The timestamp set beforehand must come through the download unchanged.
    EXPECT_EQ(layout.timestampNs, 4242);
    EXPECT_TRUE(layout.valid(static_cast<uint64_t>(bytes.size())));
    EXPECT_EQ(timing.directCopy, c.pitchPadding == 0);
    EXPECT_GE(timing.unmappedNs, timing.startNs);

    QByteArray expected;
    if (c.nv12) expected += referenceNv12(image);
    if (c.rgb) expected += referenceRgb32(image);
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
    // RGB32 alone is expected when NV12 isn't requested; otherwise the NV12 layout is expected,
    // with the RGB part added when rgb is set.
    const CameraFrameLayout want =
        !c.nv12 ? CameraFrameLayout::rgb32(c.width, c.height) : CameraFrameLayout::nv12(c.width, c.height, c.rgb);
    EXPECT_EQ(layout.format, want.format);
    EXPECT_EQ(layout.stride0, want.stride0);
    EXPECT_EQ(layout.offset1, want.offset1);
    EXPECT_EQ(layout.rgbOffset, want.rgbOffset);
    EXPECT_EQ(layout.rgbStride, want.rgbStride);
}

// Odd sizes exercise stride and height rounding and edge repetition. The padded cases make the
// mapped pitch differ from the packed width, so the row-by-row copy runs.
INSTANTIATE_TEST_SUITE_P(Layouts, DownloadTest,
                         ::testing::Values(DownloadCase{"Nv12", 16, 8, false, true, 0},
                                           DownloadCase{"Nv12OddSize", 7, 5, false, true, 0},
                                           DownloadCase{"Nv12PaddedPitch", 7, 5, false, true, 12},
                                           DownloadCase{"Rgb32", 6, 3, true, false, 0},
                                           DownloadCase{"Rgb32PaddedPitch", 6, 3, true, false, 8},
                                           DownloadCase{"Nv12AndRgb32", 9, 7, true, true, 0},
                                           DownloadCase{"Nv12AndRgb32PaddedPitch", 9, 7, true, true, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// atlas and rows are the output texture's size, payload the byte count, and rgbOffset where RGB32
// starts.
struct TargetCase {
    int width, height;
    bool rgb;
    int atlas, rows, payload, rgbOffset;
};

TEST(GpuVideoFrameDownload, PortraitCanvasUsesTheExpectedReadbackShape)
{
    GpuFrameFixture gpu;
    QImage image(1080, 1920, QImage::Format_RGBA8888);
    image.fill(QColor(30, 60, 90));
    auto frame = gpu.rgba(image);
    // NV12 alone: 1080*1920*3/2 = 3110400 bytes at 4 bytes per texel of a 320-wide atlas is
    // exactly 2430 rows. With RGB32 the atlas is 1088 (1080 rounded up to 64). The NV12 bytes then
    // take ceil(3110400 / 4352) = 715 rows, plus 1920 picture rows gives 2635. The payload adds
    // 1080*1920*4 = 8294400 bytes, reaching 11404800.
    for (const TargetCase& c : {TargetCase{1080, 1920, false, 320, 2430, 3110400, 0},
                                TargetCase{1080, 1920, true, 1088, 2635, 11404800, 3110400}}) {
        GpuReadback readback;
        CameraFrameLayout layout;
        QByteArray bytes;
        QString error;
        ASSERT_TRUE(frame->download(c.rgb, layout, bytes, error, nullptr, true, &readback));
        EXPECT_EQ(readback.output->desc().width, c.atlas);
        EXPECT_EQ(readback.output->desc().height, c.rows);
        EXPECT_EQ(bytes.size(), c.payload);
        // offset1 is the luma plane's size, 1080*1920 = 2073600, in both requests.
        EXPECT_EQ(layout.offset1, 2073600);
        EXPECT_EQ(layout.stride0, 1080);
        EXPECT_EQ(layout.rgbOffset, c.rgbOffset);
    }
}

TEST(GpuVideoFrameDownload, NothingRequestedIsAnError)
{
    GpuFrameFixture gpu;
    auto frame = gpu.rgba(noise(4, 4));
    CameraFrameLayout layout;
    QByteArray bytes;
    QString error;
    // With neither part requested, the download fails, sets an error and leaves bytes empty.
    EXPECT_FALSE(frame->download(false, layout, bytes, error, nullptr, false));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(bytes.isEmpty());
}

TEST(GpuVideoFrameDownload, DeviceLossIsReportedWithItsCode)
{
    GpuFrameFixture gpu;
    auto frame = gpu.rgba(noise(4, 4));
    // Once the device is marked removed, creating the output texture is the first call to fail,
    // and the error names that call and its code.
    gpu.device.deviceContext()->device->markRemoved(pg::kDeviceRemoved);
    CameraFrameLayout layout;
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(frame->download(true, layout, bytes, error));
    EXPECT_EQ(error, QStringLiteral("CreateTexture2D(output): HRESULT 0x887a0005"));
}

TEST(GpuVideoFrameRead, ReadImageReturnsTheStoredRgbaPicture)
{
    GpuFrameFixture gpu;
    const QImage image = noise(13, 9);
    QString error;
    EXPECT_EQ(gpu.rgba(image)->readImage(error), image);
    auto frame = gpu.rgba(image);
    frame->updateImage(noise(4, 4), false);  // another size: the frame keeps its picture
    EXPECT_EQ(frame->readImage(error), image);
    // uploadImage returns a separate frame holding the new 5x4 picture, even though its size
    // differs from this frame's.
    auto uploaded = frame->uploadImage(noise(5, 4, 3), error);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->readImage(error), noise(5, 4, 3));
}

TEST(GpuVideoFrameRender, FitsTheFrameIntoThePreviewOnTheBackgroundColour)
{
    GpuFrameFixture gpu;
    QImage image(1080, 1920, QImage::Format_RGBA8888);
    image.fill(QColor(200, 100, 50));
    auto frame = gpu.rgba(image);
    std::shared_ptr<pg::RenderTargetView> view;
    QString error;
    // createRgba makes an empty 1920x1080 frame and a render-target view on it, so the preview can
    // be drawn there and read back with readImage.
    auto target = GpuVideoFrame::createRgba(gpu.pipeline, QSize(1920, 1080), &view, error);
    ASSERT_TRUE(target && view);
    std::shared_ptr<pg::Query> query;
    // The query lets completionStatus report whether the GPU finished the render.
    gpu.device.deviceContext()->device->createQuery(query);
    ASSERT_TRUE(frame->render(*view, 1920, 1080, error, query.get()));
    EXPECT_EQ(frame->completionStatus(*query), pg::kOk);
    const QImage shown = target->readImage(error);
    const QColor background(12, 21, 37);
    const QColor picture(200, 100, 50);
    // The frame is scaled by 1080/1920 = 0.5625 to 607.5 x 1080 and centred, starting at (1920 -
    // 607.5) / 2 = 656.25. Pixel 656, whose centre 656.5 lies inside, is picture.
    EXPECT_EQ(shown.pixelColor(655, 540), background);  // viewport starts at 656.25
    EXPECT_EQ(shown.pixelColor(656, 540), picture);
    EXPECT_EQ(shown.pixelColor(1263, 540), picture);  // and ends at 1263.75
    EXPECT_EQ(shown.pixelColor(1264, 540), background);

    // After removal the preview fails with its own prefix and the code.
    gpu.device.deviceContext()->device->markRemoved(pg::kDeviceRemoved);
    EXPECT_FALSE(frame->render(*view, 1920, 1080, error));
    EXPECT_EQ(error, QStringLiteral("GPU preview: HRESULT 0x887a0005"));
}

QImage twoPixels(QColor a, QColor b)
{
    QImage image(2, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, a);
    image.setPixelColor(1, 0, b);
    return image;
}

TEST(GpuVideoFrameDraw, RotatesClockwiseMirrorsAndIgnoresOddAngles)
{
    GpuFrameFixture gpu;
    const QColor a(255, 0, 0), b(0, 0, 255);
    auto frame = gpu.rgba(twoPixels(a, b));
    // Turning the 2x1 picture 90 degrees clockwise into a 1x2 target puts its left pixel, a, on
    // top.
    const QImage turned = gpu.drawn(*frame, nullptr, 90, false, 1.0f, QRectF(0, 0, 1, 1), QSize(1, 2));
    EXPECT_EQ(turned.pixelColor(0, 0), a);
    EXPECT_EQ(turned.pixelColor(0, 1), b);
    const QImage upside = gpu.drawn(*frame, nullptr, 180);
    EXPECT_EQ(upside.pixelColor(0, 0), b);
    // 45 degrees draws the same picture as no rotation.
    EXPECT_EQ(gpu.drawn(*frame, nullptr, 45), gpu.drawn(*frame));
    EXPECT_EQ(gpu.drawn(*frame, nullptr, 0, true).pixelColor(0, 0), b);
    // A crop of the right half (x from 0.5, width 0.5) shows only b.
    EXPECT_EQ(gpu.drawn(*frame, nullptr, 0, false, 1.0f, QRectF(0.5, 0, 0.5, 1)).pixelColor(0, 0), b);
    // Opacity 0.5 on an opaque pixel yields alpha 128.
    EXPECT_EQ(gpu.drawn(*frame, nullptr, 0, false, 0.5f).pixelColor(0, 0).alpha(), 128);
}

TEST(GpuVideoFrameDraw, ChromaKeyRemovesTheKeyColourAndShowsItsMask)
{
    GpuFrameFixture gpu;
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(QColor(0, 255, 0));
    // An 8x8 green picture with a magenta right column; the column must survive the key.
    for (int y = 0; y < 8; ++y) image.setPixelColor(7, y, QColor(255, 0, 255));
    auto frame = gpu.rgba(image);
    GpuChromaKey key;
    key.enabled = true;
    key.smoothness = 0;  // behaves as 1
    // With only enabled and smoothness set, pure green becomes fully transparent and magenta stays
    // opaque.
    const QImage keyed = gpu.drawn(*frame, &key);
    EXPECT_EQ(keyed.pixelColor(1, 4).alpha(), 0);
    EXPECT_EQ(keyed.pixelColor(7, 4).alpha(), 255);
    // View 1 draws the unkeyed picture. View 2 draws the mask: black where keyed out, white where
    // kept.
    key.view = 1;
    EXPECT_EQ(gpu.drawn(*frame, &key), gpu.drawn(*frame));
    key.view = 2;
    const QImage mask = gpu.drawn(*frame, &key);
    EXPECT_EQ(mask.pixelColor(1, 4), QColor(0, 0, 0, 255));
    EXPECT_EQ(mask.pixelColor(7, 4), QColor(255, 255, 255, 255));
}

}  // namespace
