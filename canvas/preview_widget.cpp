/*
 * Shows one source picture and measures how long each frame takes to reach the screen. setFrame
 * stores the frame's picture and timestamps, then routes it: without a GPU frame the widget
 * repaints its own image; with one, the frame goes to a GpuPreview child when gpuPath is on, or is
 * otherwise read back into an image through readBack. paintEvent and the child's callbacks both
 * feed recordPresentation, which adds each new input timestamp's stage times once and reports them
 * through onDiagnostic when a five-second window ends. clock and readBack can be replaced, and a
 * null replacement restores the default.
 */
#include "canvas/preview_widget.h"

#include "canvas/gpu_preview.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/transport/camera_clock.h"

#include <QGuiApplication>
#include <QPainter>

namespace {

// Five seconds in nanoseconds, the length of one report window.
constexpr int64_t kReportWindowNs = 5'000'000'000LL;

QImage readFrameImage(const GpuVideoFrame& frame)
{
    // The error text readImage fills in is dropped; only the returned image is kept.
    QString ignored;
    return frame.readImage(ignored);
}

bool realWindows()
{
    // GPU presentation is on by default unless the Qt platform plugin is "offscreen" or "minimal".
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

void PreviewWidget::Stage::add(int64_t value)
{
    // A running sum, maximum and count are enough for stageText to print the average and the peak;
    // peak starts at 0, so a negative sample never raises it.
    total += value;
    peak = std::max(peak, value);
    ++count;
}

PreviewWidget::PreviewWidget(QWidget* parent)
    : QWidget(parent), gpuPath(realWindows()), clock(CameraClockNs), readBack(readFrameImage)
{
    setObjectName(QStringLiteral("videoPreview"));
    setMinimumSize(300, 180);
    // Every paint fills the whole widget first, so a new frame repaints this widget only,
    // not the window and panels behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Repaints on a language change so the placeholder texts follow it.
    connect(UiLanguage::instance(), &UiLanguage::changed, this, qOverload<>(&QWidget::update));
}

PreviewWidget::~PreviewWidget()
{
    // The GpuPreview child is destroyed later, by the QWidget base destructor, and its callbacks
    // test these before calling them, so clearing them here keeps a late failure or diagnostic
    // from reaching the owner.
    onFailure = nullptr;
    onDiagnostic = nullptr;
}

void PreviewWidget::setClock(std::function<int64_t()> next)
{
    clock = next ? std::move(next) : std::function<int64_t()>(CameraClockNs);
}

void PreviewWidget::setReadBack(std::function<QImage(const GpuVideoFrame&)> next)
{
    readBack = next ? std::move(next) : std::function<QImage(const GpuVideoFrame&)>(readFrameImage);
}

void PreviewWidget::resetStatistics()
{
    // -1 means no window runs, so the next counted frame starts a new one; lastCountedInput 0 lets
    // the next input timestamp be counted.
    windowStartNs = -1;
    stages = {};
    updates = 0;
    busyRetries = 0;
    lastCountedInput = 0;
}

void PreviewWidget::setFrame(VideoFrame frame)
{
    // A GPU frame already read back counts as the same picture: off the GPU path the
    // image held is that read-back, never the frame's own (null) image.
    const bool repeatOfReadBack = frame.gpuFrame && frame.image.isNull() && !gpuPath &&
                                  readFrom.lock() == frame.gpuFrame && frame.gpuFrame == gpuFrame;
    // The same GPU frame with the same image (same cache key) is skipped, so a repeat is neither
    // read back nor counted. For example, two CPU frames sharing one QImage, both without a GPU
    // frame, return here.
    if (frame.gpuFrame == gpuFrame && (frame.image.cacheKey() == image.cacheKey() || repeatOfReadBack)) return;

    // Remembered so that a switch between GPU and CPU frames restarts the statistics.
    const bool hadGpu = gpuFrame != nullptr;
    image = std::move(frame.image);
    gpuFrame = std::move(frame.gpuFrame);
    bytes = std::move(frame.bytes);
    layout = frame.layout;
    inputNs = frame.inputNs;
    decodedNs = frame.decodedNs;
    readyNs = frame.readyNs;
    readFrom.reset();
    // The moment the frame reached the widget; stages[2] runs from readyNs to here and stages[3]
    // from here to the paint.
    handOverNs = clock();

    const bool hasPicture = !image.isNull() || gpuFrame;
    if (!hasPicture || hadGpu != (gpuFrame != nullptr)) resetStatistics();
    // Only frames with an input timestamp count as updates, and the first of them starts the
    // report window.
    if (hasPicture && inputNs != 0) {
        ++updates;
        if (windowStartNs < 0) windowStartNs = clock();
    }

    if (!gpuFrame) {
        if (gpuChild) {
            gpuChild->hide();
            gpuChild->setFrame(nullptr, FrameTiming{}, QImage());
        }
        update();
        return;
    }
    // The child is made once and sized to the widget; resizeEvent keeps its geometry in step
    // afterwards.
    if (gpuPath) {
        if (!gpuChild) {
            gpuChild = new GpuPreview(this);
            gpuChild->setGeometry(rect());
            // The child hides itself on failure, so this widget's own painting shows again before
            // the owner is told.
            gpuChild->onFailure = [this](const QString& text) {
                gpuChild->hide();
                if (onFailure) onFailure(text);
            };
            gpuChild->onDiagnostic = [this](const QString& text) {
                if (onDiagnostic) onDiagnostic(text);
            };
            gpuChild->onPresented = [this](int64_t start, int64_t submitted, int64_t presented, bool busy) {
                recordPresentation(start, submitted, presented, busy);
            };
            // Stages 7 and 8 hold the observed GPU completion times, which are reported on a line
            // of their own.
            gpuChild->onCompleted = [this](int64_t input, int64_t submitted, int64_t observed) {
                stages[7].add(observed - submitted);
                stages[8].add(observed - input);
            };
        }
        gpuChild->setFrame(gpuFrame, FrameTiming{inputNs, decodedNs, readyNs}, QImage());
        if (gpuChild->isHidden()) {
            gpuChild->show();
            update();
        }
        return;
    }
    // On the read-back path, readFrom records the source frame, so the same GPU frame arriving
    // again is taken as a repeat by the check above.
    if (gpuChild) {
        gpuChild->hide();
        gpuChild->setFrame(nullptr, FrameTiming{}, QImage());
    }
    image = readBack(*gpuFrame);
    readFrom = gpuFrame;
    update();
}

void PreviewWidget::resizeEvent(QResizeEvent*)
{
    if (gpuChild) gpuChild->setGeometry(rect());
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    const int64_t start = clock();
    QPainter painter(this);
    // The whole rectangle is filled on every paint, as WA_OpaquePaintEvent requires.
    painter.fillRect(rect(), QColor("#1c1e20"));
    // Without a picture a placeholder icon is drawn, then a title when the height is at least 121
    // and a hint when it is at least 241; from a height of 161 the icon moves up 18 px to leave
    // room for them.
    if (image.isNull() && !gpuFrame) {
        painter.setRenderHint(QPainter::Antialiasing);
        const double cx = width() / 2.0;
        const double cy = height() / 2.0 - (height() >= 161 ? 18 : 0);
        painter.setPen(QPen(QColor("#8e969e"), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(cx - 20, cy - 14, 40, 28), 3, 3);
        painter.drawLine(QPointF(cx, cy + 14), QPointF(cx, cy + 21));
        painter.drawLine(QPointF(cx - 10, cy + 21), QPointF(cx + 10, cy + 21));
        if (height() >= 121) {
            painter.setPen(QColor("#c8cdd2"));
            painter.drawText(QRectF(8, cy + 32, width() - 16, 24), Qt::AlignCenter, uiText("等待画面接入"));
        }
        if (height() >= 241) {
            painter.setPen(QColor("#959da5"));
            painter.drawText(QRectF(15, cy + 62, width() - 30, 44), Qt::AlignHCenter | Qt::TextWordWrap,
                             uiText("选择输入来源并开始通道，收到画面后在此预览"));
        }
        return;
    }
    // A GPU frame without an image is presented by the child, so there is nothing more to paint
    // here.
    if (image.isNull()) return;
    // The image is fitted with its aspect ratio and centred: for a 1920×1080 image in a 400×300
    // widget, scaled is 400×225 and it is drawn at (0, 37).
    const QSize scaled = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                       scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    const int64_t end = clock();
    // CPU painting submits and presents at the same moment, so stage 5 is zero here.
    recordPresentation(start, end, end, false);
}

QString PreviewWidget::stageText(const Stage& stage, const char* empty) const
{
    // Prints the average and peak in ms with two decimals: a total of 6,000,000 ns over 3 samples
    // with a 3,000,000 ns peak gives "2.00/3.00". An empty stage prints the given table text
    // instead.
    if (stage.count == 0) return uiText(empty);
    const double average = double(stage.total) / stage.count / 1e6;
    return QStringLiteral("%1/%2").arg(average, 0, 'f', 2).arg(double(stage.peak) / 1e6, 0, 'f', 2);
}

void PreviewWidget::recordPresentation(int64_t paintStart, int64_t submitted, int64_t presented, bool busy)
{
    // A busy presentation only counts as a retry and adds no stage times.
    if (busy) {
        ++busyRetries;
        return;
    }
    // Each input timestamp is counted once, so repeated paints of one frame add no samples; a zero
    // timestamp means the frame is untimed.
    if (inputNs == 0 || inputNs == lastCountedInput) return;
    lastCountedInput = inputNs;
    // Without a decode time, stage 0 gets no sample and stage 1 is measured from the input time.
    const int64_t decoded = decodedNs != 0 ? decodedNs : inputNs;
    if (decodedNs != 0) stages[0].add(decodedNs - inputNs);
    stages[1].add(readyNs - decoded);
    stages[2].add(handOverNs - readyNs);
    stages[3].add(paintStart - handOverNs);
    stages[4].add(submitted - paintStart);
    stages[5].add(presented - submitted);
    stages[6].add(presented - inputNs);

    // Samples keep accumulating until the window has run for five seconds.
    if (windowStartNs < 0 || clock() - windowStartNs < kReportWindowNs) return;
    if (onDiagnostic) {
        const char* none = "无样本";
        onDiagnostic(uiText("预览分段 v1（%1，均值/峰值 ms）：解码器驻留 %2 · 输入准备 %3 · UI 通知 %4 · 等待绘制 %5 · "
                            "渲染提交 %6 · Present 调用 %7 · 输入→呈交 %8 · 更新 %9 / 呈交新帧 %10 / 忙重试 "
                            "%11（尚不含屏幕扫描）")
                         .arg(gpuFrame ? QStringLiteral("GPU") : uiText("CPU 绘制"), stageText(stages[0], "无需解码"),
                              stageText(stages[1], none), stageText(stages[2], none), stageText(stages[3], none),
                              stageText(stages[4], none), stageText(stages[5], none), stageText(stages[6], none),
                              QString::number(updates))
                         .arg(stages[6].count)
                         .arg(busyRetries));
        // The second line is sent only when the GPU child has reported completions.
        if (stages[8].count > 0)
            onDiagnostic(uiText("预览 GPU 完成上界 v1（%1 样本，均值/峰值 ms）：绘制提交→观察完成 %2 · "
                                "输入→观察完成 %3（每秒抽样，2 ms 非阻塞轮询，含轮询调度误差；不等于屏幕显示完成）")
                             .arg(stages[8].count)
                             .arg(stageText(stages[7], none), stageText(stages[8], none)));
    }
    // Unlike resetStatistics, this keeps lastCountedInput, so a frame that was already counted is
    // not counted again in the new window.
    windowStartNs = clock();
    stages = {};
    updates = 0;
    busyRetries = 0;
}
