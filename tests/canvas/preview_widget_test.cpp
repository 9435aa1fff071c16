/*
 * Tests the preview widget and its GPU child through their public hooks: the placeholder drawn
 * without a frame, the five-second diagnostics report, read-back of GPU frames, how far a new
 * frame repaints, and the GPU child's back buffer, overlay uploads, swap-chain waiting, busy
 * retries and completion polling. Each paint is forced with grab(), which renders the widget at
 * once, and each timer is fired by invoking its timeout signal, so no test waits real time. The
 * fixtures hand the widgets a clock lambda that the test moves by hand and collect every callback
 * into lists, so expectations compare counts and recorded values.
 */
#include "canvas/gpu_preview.h"
#include "canvas/preview_widget.h"

#include "language/ui_text.h"
#include "tests/video/gpu/gpu_frame_fixture.h"

#include "platform/gpu/swap_chain.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QtTest/QTest>

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Pixels of `area` that differ from the background.
int inked(const QImage& image, QRect area)
{
    int count = 0;
    // Clipping keeps pixelColor inside the image: at height 120 the second text box starts at
    // int(60 + 62) = 122, below the last row 119, so the loops run zero times and the count is 0.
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
    // Each pair sits on one side of a threshold: 120/121 for the first text and 240/241 for the
    // second.
    for (const Case c :
         {Case{120, false, false}, Case{121, true, false}, Case{240, true, false}, Case{241, true, true}}) {
        PreviewWidget widget;
        // Clears any minimum size so that resize takes the small heights as given.
        widget.setMinimumSize(0, 0);
        widget.resize(400, c.height);
        const QImage image = widget.grab().toImage();
        // From 161 pixels the layout is expected 18 pixels above centre: at height 241, cy = 120.5
        // − 18 = 102.5, so the first text box starts at row 134 and the second at row 164.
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
    // Ready is always two milliseconds after input, which is where the 2.00/2.00 input-to-ready
    // figure in the report comes from when no decode time is set.
    frame.readyNs = input + 2'000'000;
    return frame;
}

// A widget on an injected clock that collects its report lines.
struct StatsFixture : testing::Test {
    StatsFixture()
    {
        widget.resize(320, 180);
        // The widget reads the member `now`, so a test moves time by assigning to it between
        // presents.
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
    // The first counted frame opens the window at t = 1 s; 4.999 s later is still short of five
    // seconds.
    present(cpuFrame(now - 4'000'000));
    now += 4'999'000'000;
    present(cpuFrame(now - 3'000'000));
    EXPECT_TRUE(lines.isEmpty()) << "4.999 s is not yet five";
    now += 2'000'000;
    // At 5.001 s the window has run out, but this frame has input time 0, so no report yet.
    present(cpuFrame(0));
    EXPECT_TRUE(lines.isEmpty()) << "a frame without an input time is never counted";
    // The first counted frame after five seconds triggers exactly one report.
    present(cpuFrame(now - 1'000'000));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(
        uiText("预览分段 v1（%1，均值/峰值 ms）：解码器驻留 %2").arg(uiText("CPU 绘制"), uiText("无需解码"))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("输入准备 2.00/2.00"))) << "ready − input for undecoded frames";

    // The window restarted: the next report is five seconds later.
    now += 1'000'000'000;
    // Only one second has passed since the report, so even a frame with a decode time adds no
    // line.
    present(cpuFrame(now - 1'000'000, now - 500'000));
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(StatsFixture, TheSameFrameAgainChangesNothing)
{
    VideoFrame frame = cpuFrame(now);
    // The window opens with this frame's input time; six seconds later both repeats would report
    // if they were counted.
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
    // With GPU presentation off, each GPU frame is turned into an image through the read-back hook
    // installed below.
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
    // The same gpuFrame handed over again must reuse the earlier image instead of calling the
    // hook.
    widget.setFrame(frame);
    widget.setFrame(frame);
    EXPECT_EQ(reads, 1);
    // A fresh GPU frame with the same pixels is still a different frame, so it is read once more.
    frame.gpuFrame = gpu.rgba(picture);
    widget.setFrame(frame);
    EXPECT_EQ(reads, 2);
}

// A panel behind the preview that counts its paints.
class CountingPanel : public QWidget {
public:
    int paints = 0;

protected:
    // Counts paints only; nothing is drawn, and autoFillBackground fills the panel.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Frames arrive sixty times a second: each must repaint the preview alone, never the
// window and panels behind it.
TEST(PreviewWidgetPaint, ANewFrameRepaintsOnlyThePreview)
{
    CountingPanel panel;
    panel.setAutoFillBackground(true);
    panel.resize(400, 300);
    PreviewWidget widget(&panel);
    widget.setGeometry(20, 20, 320, 180);
    panel.show();
    // Waits for the first show and flushes its posted events, then zeroes the counter so that only
    // paints caused by the frames below count.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::sendPostedEvents();
    panel.paints = 0;
    for (int64_t input = 1; input <= 3; ++input) {
        widget.setFrame(cpuFrame(input));
        // Delivers the repaint requests queued by setFrame first, then anything they post in turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_FALSE(widget.grab().toImage().isNull());
    EXPECT_EQ(panel.paints, 0);
}

TEST(PreviewWidgetGpu, CpuFramesAfterGpuFramesHideTheChild)
{
    GpuFrameFixture gpu;
    QImage picture(64, 36, QImage::Format_RGBA8888);
    picture.fill(Qt::blue);
    PreviewWidget widget;
    widget.resize(320, 180);
    // With GPU presentation on, a GPU frame is shown by a GpuPreview child created by the widget.
    widget.setGpuPresentation(true);
    VideoFrame frame;
    frame.gpuFrame = gpu.rgba(picture);
    widget.setFrame(frame);
    auto* child = widget.findChild<GpuPreview*>();
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->isHidden());
    // The back buffer is made at paint time and sized to the widget, 320×180.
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

    // A transparent overlay the size of the preview; passing the same image again must not upload
    // it again.
    preview.setFrame(gpu.rgba(picture), FrameTiming{}, overlay);
    preview.grab();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(preview.overlayUploads(), 1);
    preview.setFrame(gpu.rgba(picture), FrameTiming{}, overlay);
    preview.grab();
    EXPECT_EQ(preview.overlayUploads(), 1) << "the same overlay is uploaded once";
    EXPECT_EQ(preview.bufferSize(), QSize(200, 100));

    auto last = gpu.rgba(picture);
    // Marks the device as removed, so painting the next frame fails and reports through onFailure.
    gpu.pipeline->device()->markRemoved(platform::gpu::kDeviceRemoved);
    preview.setFrame(last, FrameTiming{}, overlay);
    preview.grab();
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(preview.bufferSize(), QSize(-1, -1)) << "the back buffer goes with the frame";
}

// A GPU preview with a clock the test moves and records of every callback.
struct SwapChainFixture : testing::Test {
    SwapChainFixture()
    {
        parent.resize(64, 32);
        preview.resize(64, 32);
        preview.clock = [this] { return now; };
        // busy records whether the compositor reported itself still drawing for this present.
        preview.onPresented = [this](int64_t start, int64_t submitted, int64_t returned, bool busy) {
            presented.push_back({start, submitted, returned, busy});
        };
        preview.onCompleted = [this](int64_t input, int64_t submitted, int64_t seen) {
            completed.push_back({input, submitted, seen});
        };
        preview.onDiagnostic = [this](const QString& text) { diagnostics.push_back(text); };
        preview.onFailure = [this](const QString& text) { failures.push_back(text); };
        picture.fill(Qt::green);
    }

    void show(int64_t inputNs = 0)
    {
        FrameTiming timing;
        timing.inputNs = inputNs;
        // An input time of 0 makes the frame one whose completion is never measured.
        preview.setFrame(gpu.rgba(picture), timing, QImage());
    }
    // Paints as the window system would; the clock moves by one microsecond per call.
    void paint()
    {
        // Every paint moves the clock first, so start and submitted times of successive paints
        // differ by at least 1000 ns.
        now += 1000;
        preview.grab();
    }
    // The timer's time has come: its handler runs now instead of after a real wait.
    void fire(const char* timer)
    {
        // Timers are found by object name, so the names used in the tests must match the ones
        // GpuPreview gives them.
        auto* t = preview.findChild<QTimer*>(QLatin1String(timer));
        ASSERT_TRUE(t && t->isActive()) << timer;
        // A single-shot timer is stopped as if it had just fired; a repeating one keeps running,
        // as after a real timeout.
        if (t->isSingleShot()) t->stop();
        QMetaObject::invokeMethod(t, "timeout");
    }

    struct Presented {
        int64_t start, submitted, returned;
        bool busy;
    };
    GpuFrameFixture gpu;
    QWidget parent;
    GpuPreview preview{&parent};
    QImage picture{QImage(16, 16, QImage::Format_RGBA8888)};
    int64_t now = 5'000'000'000;
    std::vector<Presented> presented;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> completed;
    std::vector<QString> diagnostics;
    std::vector<QString> failures;
};

TEST_F(SwapChainFixture, AFrameWaitsForTheCompositorWithoutBlockingAndGoesOutWhenItIsFree)
{
    show();
    paint();
    ASSERT_NE(preview.swapChain(), nullptr);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 1);
    EXPECT_EQ(preview.grab().toImage().pixelColor(32, 16), QColor(Qt::green)) << "the presented picture is shown";

    // The compositor keeps the next frame: the one after it must wait.
    preview.swapChain()->holdFrames(true);
    show();
    paint();
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 2);
    show();
    paint();
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 2) << "no present while the queue is full";
    EXPECT_TRUE(preview.waitingForLatency());
    paint();
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 2) << "a paint while waiting presents nothing";

    preview.swapChain()->holdFrames(false);
    // Once frames are released, processing events lets the swap chain's waitable object wake the
    // widget.
    QCoreApplication::processEvents();
    EXPECT_FALSE(preview.waitingForLatency()) << "the waitable woke the widget";
    paint();
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 3);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SwapChainFixture, ABusyCompositorIsRetriedAfterFourMillisecondsWithTheSameBuffer)
{
    show();
    paint();
    // The next two presents report the compositor busy; the third succeeds, giving busy, busy,
    // then not busy in the records below.
    preview.swapChain()->stillDrawing(2);
    show();
    paint();
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_TRUE(presented[1].busy);
    EXPECT_TRUE(preview.retryPending());
    EXPECT_EQ(preview.findChild<QTimer*>("gpuPreviewRetry")->interval(), 4);
    paint();
    EXPECT_EQ(presented.size(), 2u) << "no paint before the retry";

    fire("gpuPreviewRetry");
    paint();
    ASSERT_EQ(presented.size(), 3u);
    EXPECT_TRUE(presented[2].busy);
    // A retry only presents the buffer again without rendering, so the present starts and is
    // submitted at the same clock reading.
    EXPECT_EQ(presented[2].submitted, presented[2].start) << "nothing new rendered: the buffer is presented again";
    fire("gpuPreviewRetry");
    paint();
    ASSERT_EQ(presented.size(), 4u);
    EXPECT_FALSE(presented[3].busy);
    EXPECT_FALSE(preview.retryPending());
    // The retries count no new frames: only the first and second pictures were presented.
    EXPECT_EQ(preview.swapChain()->presentedFrames(), 2);

    // A present that fails otherwise drops the frame and the swap chain.
    preview.swapChain()->failPresents(platform::gpu::kDeviceRemoved);
    show();
    paint();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], QStringLiteral("GPU preview Present: HRESULT 0x887a0005"));
    EXPECT_EQ(preview.swapChain(), nullptr);
}

TEST_F(SwapChainFixture, CompletionIsMeasuredAtMostOnceASecondByPollingTheQuery)
{
    show(/*inputNs=*/111);
    paint();
    ASSERT_TRUE(preview.pollingCompletion());
    EXPECT_EQ(preview.findChild<QTimer*>("gpuPreviewPoll")->interval(), 2);
    const int64_t submitted = presented.at(0).submitted;
    // The first read of the timing query reports the GPU as not done yet, so the first poll
    // records nothing.
    preview.timingQuery()->unfinishedReads = 1;
    fire("gpuPreviewPoll");
    EXPECT_TRUE(completed.empty()) << "the GPU is not done yet";
    now += 7;
    fire("gpuPreviewPoll");
    ASSERT_EQ(completed.size(), 1u);
    // Completion records the frame's input time, its submit time and the clock at the poll that
    // saw the result.
    EXPECT_EQ(completed[0], std::make_tuple(int64_t(111), submitted, now));
    EXPECT_FALSE(preview.pollingCompletion());

    show(222);
    paint();
    EXPECT_FALSE(preview.pollingCompletion()) << "within a second of the last sample";
    // The paint adds 1000 ns, so this frame is submitted exactly one second after the sampled one,
    // and one second is enough to sample again.
    now = submitted + 1'000'000'000 - 1000;  // the paint's own step reaches the second
    show(333);
    paint();
    ASSERT_TRUE(preview.pollingCompletion());
    // A failing query read ends the poll with one diagnostic line and no completion.
    preview.timingQuery()->failure = platform::gpu::kDeviceRemoved;
    fire("gpuPreviewPoll");
    EXPECT_EQ(completed.size(), 1u);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0], uiText("GPU 计时查询") + QStringLiteral(": HRESULT 0x887a0005"));
    EXPECT_FALSE(preview.pollingCompletion());
    EXPECT_TRUE(failures.empty()) << "a failed measurement is no presentation failure";

    // Frames without an input time are never measured.
    now += 2'000'000'000;
    // Two seconds later the interval has passed, yet a frame without input time still starts no
    // poll.
    show(0);
    paint();
    EXPECT_FALSE(preview.pollingCompletion());
}

}  // namespace
