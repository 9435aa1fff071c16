#include "canvas/gpu_preview.h"
#include "canvas/preview_widget.h"

#include "language/ui_text.h"
#include "tests/video/gpu/gpu_frame_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// Pixels of `area` that differ from the background.
int inked(const QImage& image, QRect area)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) != QColor("#1c1e20");
    return count;
}

TEST(PreviewWidgetPlaceholder, TextsAppearFrom121And241PixelsHigh)
{
    struct Case {
        int height;
        bool first;
        bool second;
    };
    for (const Case c :
         {Case{120, false, false}, Case{121, true, false}, Case{240, true, false}, Case{241, true, true}}) {
        PreviewWidget widget;
        widget.setMinimumSize(0, 0);
        widget.resize(400, c.height);
        const QImage image = widget.grab().toImage();
        const double cy = c.height / 2.0 - (c.height >= 161 ? 18 : 0);
        EXPECT_GT(inked(image, QRect(180, int(cy - 14), 40, 28)), 0) << c.height << ": the monitor outline";
        EXPECT_EQ(inked(image, QRect(8, int(cy + 32), 384, 24)) > 0, c.first) << c.height;
        EXPECT_EQ(inked(image, QRect(15, int(cy + 62), 370, 44)) > 0, c.second) << c.height;
    }
}

VideoFrame cpuFrame(int64_t input, int64_t decoded = 0)
{
    VideoFrame frame;
    frame.image = QImage(64, 36, QImage::Format_RGBA8888);
    frame.image.fill(Qt::darkCyan);
    frame.inputNs = input;
    frame.decodedNs = decoded;
    frame.readyNs = input + 2'000'000;
    return frame;
}

// A widget on an injected clock that collects its report lines.
struct StatsFixture : testing::Test {
    StatsFixture()
    {
        widget.resize(320, 180);
        widget.setClock([this] { return now; });
        widget.onDiagnostic = [this](const QString& line) { lines.append(line); };
    }

    void present(VideoFrame frame)
    {
        widget.setFrame(std::move(frame));
        widget.grab();  // paints, which records the presentation
    }

    PreviewWidget widget;
    int64_t now = 1'000'000'000;
    QList<QString> lines;
};

TEST_F(StatsFixture, AReportNeedsFiveSecondsAndANewlyCountedFrame)
{
    present(cpuFrame(now - 4'000'000));
    now += 4'999'000'000;
    present(cpuFrame(now - 3'000'000));
    EXPECT_TRUE(lines.isEmpty()) << "4.999 s is not yet five";
    now += 2'000'000;
    present(cpuFrame(0));
    EXPECT_TRUE(lines.isEmpty()) << "a frame without an input time is never counted";
    present(cpuFrame(now - 1'000'000));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(
        uiText("预览分段 v1（%1，均值/峰值 ms）：解码器驻留 %2").arg(uiText("CPU 绘制"), uiText("无需解码"))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("输入准备 2.00/2.00"))) << "ready − input for undecoded frames";

    // The window restarted: the next report is five seconds later.
    now += 1'000'000'000;
    present(cpuFrame(now - 1'000'000, now - 500'000));
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(StatsFixture, TheSameFrameAgainChangesNothing)
{
    VideoFrame frame = cpuFrame(now);
    present(frame);
    now += 6'000'000'000;
    present(frame);
    EXPECT_TRUE(lines.isEmpty()) << "the repeat is not handed over, so nothing is counted";
    VideoFrame copy = frame;
    copy.image = frame.image.copy();  // a new picture that carries an input time already counted
    present(copy);
    EXPECT_TRUE(lines.isEmpty());
}

TEST(PreviewWidgetReadBack, AGpuFrameShownAgainIsNotReadBackAgain)
{
    GpuFrameFixture gpu;
    QImage picture(64, 36, QImage::Format_RGBA8888);
    picture.fill(Qt::red);
    PreviewWidget widget;
    widget.setGpuPresentation(false);
    int reads = 0;
    widget.setReadBack([&](const GpuVideoFrame& frame) {
        ++reads;
        QString error;
        return frame.readImage(error);
    });
    VideoFrame frame;
    frame.gpuFrame = gpu.rgba(picture);
    widget.setFrame(frame);
    widget.setFrame(frame);
    widget.setFrame(frame);
    EXPECT_EQ(reads, 1);
    frame.gpuFrame = gpu.rgba(picture);
    widget.setFrame(frame);
    EXPECT_EQ(reads, 2);
}

TEST(PreviewWidgetGpu, CpuFramesAfterGpuFramesHideTheChild)
{
    GpuFrameFixture gpu;
    QImage picture(64, 36, QImage::Format_RGBA8888);
    picture.fill(Qt::blue);
    PreviewWidget widget;
    widget.resize(320, 180);
    widget.setGpuPresentation(true);
    VideoFrame frame;
    frame.gpuFrame = gpu.rgba(picture);
    widget.setFrame(frame);
    auto* child = widget.findChild<GpuPreview*>();
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->isHidden());
    child->grab();
    EXPECT_EQ(child->bufferSize(), QSize(320, 180));
    widget.setFrame(cpuFrame(5));
    EXPECT_TRUE(child->isHidden());
    EXPECT_EQ(child->bufferSize(), QSize(-1, -1)) << "an empty frame releases the back buffer";
}

TEST(GpuPreviewFailure, AFailureDropsTheFrameAndCallsTheHandlerAndTheOverlayIsUploadedOnce)
{
    GpuFrameFixture gpu;
    QWidget parent;
    parent.resize(200, 100);
    GpuPreview preview(&parent);
    preview.resize(200, 100);
    QString failure;
    preview.onFailure = [&](const QString& text) { failure = text; };
    QImage overlay(200, 100, QImage::Format_RGBA8888);
    overlay.fill(Qt::transparent);
    QImage picture(16, 16, QImage::Format_RGBA8888);
    picture.fill(Qt::green);

    preview.setFrame(gpu.rgba(picture), FrameTiming{}, overlay);
    preview.grab();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(preview.overlayUploads(), 1);
    preview.setFrame(gpu.rgba(picture), FrameTiming{}, overlay);
    preview.grab();
    EXPECT_EQ(preview.overlayUploads(), 1) << "the same overlay is uploaded once";
    EXPECT_EQ(preview.bufferSize(), QSize(200, 100));

    auto last = gpu.rgba(picture);
    gpu.pipeline->device()->markRemoved(platform::gpu::kDeviceRemoved);
    preview.setFrame(last, FrameTiming{}, overlay);
    preview.grab();
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(preview.bufferSize(), QSize(-1, -1)) << "the back buffer goes with the frame";
}

}  // namespace
