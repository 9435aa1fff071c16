/*
 * Builds the hardware-engine card and keeps it in step with three inputs: the GPU report from a
 * probe, the selected channel's decode state, and the utilisation of each adapter. refreshHardware
 * runs one probe at a time, the cached probe first and the fresh one for any later call, and hands
 * its result to setHardwareReport, which also keeps or drops the forced adapter. setStream and
 * setGpuUsage store their input and call refresh. refresh derives every label, the indicator and
 * the "engine" style property from stored state alone, so it can run in any order and again after
 * a language change. GpuUsageIndicator only renders the mode and usage that refresh writes into
 * it.
 */
#include "app/acceleration_panel.h"
#include "app/item_label.h"

#include "platform/tasks/ui_task.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/gpu/gpu_device.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Compared with an adapter's vendorId in setHardwareReport; only an adapter with this id can
// become the forced adapter.
constexpr uint32_t kNvidiaVendor = 0x10DE;

// Linear search by LUID text; null when no adapter matches. The pointer points into
// report.adapters, so it stays valid only until the report is replaced.
const GpuAdapter* findAdapter(const GpuReport& report, const QString& luid)
{
    for (const GpuAdapter& adapter : report.adapters) {
        if (adapter.luid == luid) return &adapter;
    }
    return nullptr;
}

// Unpolishing and then polishing makes the style read dynamic properties such as "engine" again;
// setting the property alone does not restyle a widget whose style sheet selects on it.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// "fps" of raw video: whole when the denominator is 1, else three decimals.
QString exactRate(int numerator, int denominator)
{
    // Example: 60/1 gives "60" and 30000/1001 gives "29.970"; a zero denominator gives "0.000"
    // rather than dividing by zero.
    if (denominator == 1) return QString::number(numerator);
    return QString::number(denominator == 0 ? 0.0 : double(numerator) / denominator, 'f', 3);
}

}  // namespace

// The 0–100 range matches the rounded percentage that refresh passes to setValue. The language
// hook rebuilds the format and accessible texts, which are translated when they are built.
GpuUsageIndicator::GpuUsageIndicator(QWidget* parent) : QProgressBar(parent)
{
    setObjectName(QStringLiteral("engineIndicator"));
    setRange(0, 100);
    setMaximumHeight(20);
    setProperty("animated", false);
    UiLanguage::bind(this, "toolTip", "当前显卡的实时使用率（包含其他程序），每秒更新；不可用时显示 --。");
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { refreshText(); });
}

void GpuUsageIndicator::refreshText()
{
    // Rounds half away from zero, so 42.5 shows as 43. A negative usage means no sample and is
    // shown as "--".
    const qint64 rounded = std::llround(usage);
    if (mode == 0)
        setFormat(QStringLiteral("CPU"));
    else if (usage >= 0)
        setFormat(QStringLiteral("GPU %1%").arg(rounded));
    else
        setFormat(QStringLiteral("GPU --"));
    // A mode of -1, which holds until refresh first writes one, takes the default CPU name.
    switch (mode) {
        case 2:
            setAccessibleName(uiText("GPU 硬件加速运行中"));
            break;
        case 1:
            setAccessibleName(uiText("GPU 已就绪"));
            break;
        case 3:
            setAccessibleName(uiText("正在检测加速硬件"));
            break;
        default:
            setAccessibleName(uiText("CPU 模式"));
            break;
    }
    if (mode == 0)
        setAccessibleDescription(uiText("CPU 软件模式"));
    else
        setAccessibleDescription(
            uiText("GPU 使用率 %1").arg(usage >= 0 ? QStringLiteral("%1%").arg(rounded) : QStringLiteral("--")));
}

// Null probes make the other constructor fall back to the GPU device's own probes.
AccelerationPanel::AccelerationPanel(QWidget* parent) : AccelerationPanel(parent, nullptr, nullptr) {}

// An empty std::function tests false, so only a probe that was actually passed replaces the
// device's.
AccelerationPanel::AccelerationPanel(QWidget* parent, Probe cached, Probe fresh)
    : QFrame(parent),
      cachedProbe(cached ? std::move(cached) : Probe(&GpuDevice::cachedProbe)),
      freshProbe(fresh ? std::move(fresh) : Probe(&GpuDevice::probe))
{
    setObjectName(QStringLiteral("accelerationPanel"));
    setProperty("hardwareReady", false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(8);
    // Keeps the frame from shrinking below what its wrapped labels need.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    indicator = new GpuUsageIndicator(this);
    outer->addWidget(indicator);

    // Their texts are lists of items ("Driver 31.0  /  Dedicated VRAM 8.0 GB"), which
    // break only between items in a narrow inspector.
    const auto label = [this](const char* name) -> QLabel* {
        auto* l = new ItemLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto* top = new QVBoxLayout;
    top->setSpacing(4);
    auto* eyebrow = label("eyebrow");
    UiLanguage::bind(eyebrow, "text", "HARDWARE ENGINE  /  硬件引擎");
    engineTitle = label("engineTitle");
    gpuModel = label("gpuModel");
    // Ignored horizontally, so a long model name cannot widen the card.
    gpuModel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    gpuDriver = label("gpuDriver");
    engineNote = label("engineNote");
    for (QLabel* l : {eyebrow, engineTitle, gpuModel, gpuDriver, engineNote}) top->addWidget(l);
    top->addStretch();
    outer->addLayout(top, 1);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("engineDivider"));
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);

    auto* bottom = new QVBoxLayout;
    bottom->setSpacing(7);
    engineChannel = label("engineChannel");
    enginePath = label("enginePath");
    engineFormat = label("engineFormat");
    for (QLabel* l : {engineChannel, enginePath, engineFormat}) bottom->addWidget(l);
    auto* details = new QPushButton(this);
    details->setObjectName(QStringLiteral("hardwareDetails"));
    UiLanguage::bind(details, "text", "硬件检测详情  ↗");
    bottom->addWidget(details, 0, Qt::AlignLeft);
    connect(details, &QPushButton::clicked, this, &AccelerationPanel::diagnosticsRequested);
    outer->addLayout(bottom, 0);

    // refresh first, so the labels show the detecting state before any report arrives;
    // refreshHardware then starts the cached probe.
    refresh();
    refreshHardware();
    // The device tooltips and all card texts are built through uiText, so both are rebuilt in the
    // new language.
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] {
        refreshDeviceDetails();
        refresh();
    });
}

void AccelerationPanel::refreshHardware()
{
    // Only one probe runs at a time: a call while the watcher still exists is dropped, not queued.
    // Once the watcher object is destroyed the QPointer reads null and a new probe can start.
    if (probeWatcher) return;
    // The first probe, before any report, uses the cached probe; every later one uses the fresh
    // probe.
    Probe probe = hasReport ? freshProbe : cachedProbe;
    probeWatcher = runUiTask(this, std::move(probe), [this](GpuReport result) { setHardwareReport(result); });
    probeWatcher->setObjectName(QStringLiteral("accelerationProbe"));
}

void AccelerationPanel::setHardwareReport(const GpuReport& next)
{
    report = next;
    hasReport = true;
    setProperty("hardwareReady", true);
    // An empty selectedLuid means the report selected no adapter, so there is nothing to look up.
    const GpuAdapter* selected = report.selectedLuid.isEmpty() ? nullptr : findAdapter(report, report.selectedLuid);
    // Example: the report selects adapter A, which has the vendor id and is ready, so A becomes
    // forced. If A is selected but not ready, the else branch runs and may release an earlier
    // forced adapter.
    if (selected && selected->vendorId == kNvidiaVendor && selected->deviceReady) {
        forcedAdapter_ = report.selectedLuid;
    } else if (!forcedAdapter_.isEmpty()) {
        // Forcing every start onto an adapter that can no longer decode would leave
        // the channels without video, so a report that shows it gone or not ready
        // releases it; one that merely selects another adapter keeps it.
        const GpuAdapter* forced = findAdapter(report, forcedAdapter_);
        // Example: forced A, report selects B and A is still ready: A stays forced. A missing from
        // the report or not ready: it is cleared.
        if (!forced || !forced->deviceReady) forcedAdapter_.clear();
    }
    // Tooltips are rebuilt and the signal sent before refresh, and the signal goes out for every
    // report, not only the first.
    refreshDeviceDetails();
    emit hardwareChecked(report.description());
    refresh();
}

void AccelerationPanel::setStream(const VideoDecodeState& state, bool frame, bool gpuFrame, bool isRunning, bool isTest,
                                  bool isCpuOnly, int index)
{
    // An identical update returns early, so no labels are rebuilt and no repolish happens; this
    // relies on VideoDecodeState's equality.
    if (state == stream && frame == hasFrame && gpuFrame == hasGpuFrame && isRunning == running &&
        isTest == testSource && isCpuOnly == cpuOnly && index == channel)
        return;
    stream = state;
    hasFrame = frame;
    hasGpuFrame = gpuFrame;
    running = isRunning;
    testSource = isTest;
    cpuOnly = isCpuOnly;
    channel = index;
    refresh();
}

void AccelerationPanel::setGpuUsage(const QMap<QString, double>& usage)
{
    // The map is replaced whole: an adapter missing from it gets usage -1 in refresh and shows
    // "--".
    adapterUsage = usage;
    refresh();
}

void AccelerationPanel::refreshDeviceDetails()
{
    QStringList lines;
    // One line per adapter, excluded ones too, which carry an extra marker; an empty driver
    // version gets a placeholder text.
    for (const GpuAdapter& adapter : report.adapters) {
        lines << uiText("%1 · 驱动 %2%3")
                     .arg(adapter.name, adapter.driverVersion.isEmpty() ? uiText("未提供版本") : adapter.driverVersion,
                          adapter.excluded ? uiText(" · 不作为加速硬件") : QString());
    }
    const QString tip = lines.join(QLatin1Char('\n'));
    gpuModel->setToolTip(tip);
    gpuDriver->setToolTip(tip);
}

void AccelerationPanel::refresh()
{
    // Counts as active only with a frame that came from the GPU, on the GPU or raw path, and no
    // key frame still pending.
    const bool gpuActive = hasFrame && hasGpuFrame &&
                           (stream.path == VideoDecodeState::Gpu || stream.path == VideoDecodeState::Raw) &&
                           !stream.waitingForKeyFrame;
    const bool cpuDecoding = hasFrame && !hasGpuFrame;
    // A reason under a forced adapter is an interruption; the same reason without forcing is a
    // fallback, but only while the GPU is not active.
    const bool interrupted = stream.forcedNvidia && !stream.reason.isEmpty();
    const bool fallingBack = !stream.reason.isEmpty() && !stream.forcedNvidia && !gpuActive;
    // False until the first report arrives, so the card shows "detecting" rather than "no
    // hardware" before the probe finishes.
    const bool noHardware = hasReport && report.selectedLuid.isEmpty();

    // The adapter the stream reports wins over the one the report selected.
    const QString key = !stream.adapterLuid.isEmpty() ? stream.adapterLuid : report.selectedLuid;
    const GpuAdapter* adapter = findAdapter(report, key);
    // The first non-excluded adapter stands in only when the stream names no adapter; a stream
    // naming an unknown LUID leaves adapter null.
    if (!adapter && stream.adapterLuid.isEmpty()) {
        for (const GpuAdapter& candidate : report.adapters) {
            if (!candidate.excluded) {
                adapter = &candidate;
                break;
            }
        }
    }

    // 1. The style keys on "engine"; re-polish only when it changes.
    QString engine = QStringLiteral("ready");
    if (gpuActive)
        engine = QStringLiteral("gpu");
    else if (fallingBack || cpuDecoding || cpuOnly || noHardware)
        engine = QStringLiteral("cpu");
    // Compared first, so the two repolishes run only when the engine actually changes.
    if (property("engine").toString() != engine) {
        setProperty("engine", engine);
        engineTitle->setProperty("engine", engine);
        repolish(this);
        repolish(engineTitle);
    }

    // 2. Indicator.
    const double usage = adapter && adapterUsage.contains(adapter->luid) ? adapterUsage.value(adapter->luid) : -1.0;
    // Mode 3 (detecting) holds until a report arrives. Example: a report that selects an adapter
    // and no frame yet gives mode 1 with that adapter's usage; a report without a selection gives
    // mode 0.
    int mode = 3;
    double value = -1.0;
    if (gpuActive) {
        mode = 2;
        value = usage;
    } else if (fallingBack || cpuDecoding || cpuOnly) {
        mode = 0;
    } else if (hasReport) {
        if (!report.selectedLuid.isEmpty()) {
            mode = 1;
            value = usage;
        } else {
            mode = 0;
        }
    }
    // Only a changed mode or usage touches the bar; a usage of -1 is kept in the indicator but
    // drawn as an empty bar.
    if (mode != indicator->mode || value != indicator->usage) {
        indicator->mode = mode;
        indicator->usage = value;
        indicator->setValue(value < 0 ? 0 : int(std::llround(value)));
        indicator->refreshText();
    }

    // 3. Title.
    const char* title = "正在检测加速硬件";
    // The first matching case wins, so an interruption outranks an active GPU and a test source
    // outranks plain CPU decoding.
    if (interrupted)
        title = "NVIDIA 硬解中断";
    else if (gpuActive)
        title = "GPU 硬件加速中";
    else if (cpuDecoding && testSource)
        title = "CPU 测试画面";
    else if (cpuDecoding)
        title = "CPU 软件解码";
    else if (fallingBack)
        title = "正在回退至 CPU";
    else if (cpuOnly)
        title = "CPU 兼容模式";
    else if (hasReport && !report.selectedLuid.isEmpty())
        title = "GPU 加速已就绪";
    else if (hasReport)
        title = "CPU 软件模式";
    engineTitle->setText(uiText(title));

    // 4. Model.
    if (gpuActive && !stream.adapterName.isEmpty())
        gpuModel->setText(stream.adapterName);
    else if (adapter)
        gpuModel->setText(adapter->name);
    else
        gpuModel->setText(hasReport ? uiText("未检测到可用的硬件解码设备") : uiText("正在识别显卡型号与驱动…"));

    // 5. Driver.
    if (adapter) {
        // Bytes divided by 2^30, one decimal: 8589934592 bytes shows "8.0". Zero dedicated memory
        // shows the shared-memory text instead.
        const QString memory =
            adapter->dedicatedVideoMemory != 0
                ? uiText("   /   专用显存 %1 GB").arg(double(adapter->dedicatedVideoMemory) / 1073741824.0, 0, 'f', 1)
                : uiText("   /   共享显存");
        gpuDriver->setText(
            uiText("驱动 %1%2")
                .arg(adapter->driverVersion.isEmpty() ? uiText("未提供版本信息") : adapter->driverVersion, memory));
    } else {
        gpuDriver->setText(uiText("驱动版本 %1").arg(hasReport ? uiText("不可用") : uiText("检测中")));
    }

    // 6. Note, also its tooltip.
    QString note;
    // The first matching case wins; an interruption shows the stream's own description, and the
    // note doubles as its tooltip.
    if (interrupted)
        note = stream.description();
    else if (gpuActive && stream.path == VideoDecodeState::Raw)
        note = uiText("● 原始视频，无需解码 · GPU 图像处理正在运行");
    else if (gpuActive)
        note = uiText("● 硬件解码与图像处理正在运行");
    else if (noHardware)
        note = uiText("当前没有可用的加速硬件 · 使用 CPU 处理视频");
    else if (testSource && hasFrame)
        note = uiText("测试源由 CPU 生成，未使用视频硬件解码");
    else if (!stream.reason.isEmpty())
        note = uiText("GPU 未启用：%1").arg(stream.reason);
    else if (cpuOnly)
        note = uiText("已选择 CPU；停止输出后可切换为自动加速");
    else if (stream.waitingForKeyFrame)
        note = uiText("等待视频关键帧，收到画面后显示实际解码方式");
    else if (cpuDecoding)
        note = uiText("当前视频使用 CPU 解码，硬件能力详见检测报告");
    else if (stream.path == VideoDecodeState::Raw)
        note = uiText("等待本机摄像头视频 · 原始视频无需解码");
    else if (running)
        note = uiText("等待视频接入，尚未开始解码");
    else
        note = uiText("等待视频接入 · 收到画面后自动选择解码方式");
    engineNote->setText(note);
    engineNote->setToolTip(note);

    // 7. Channel.
    engineChannel->setText(uiText("通道 %1  /  %2")
                               .arg(QStringLiteral("%1").arg(channel + 1, 2, 10, QLatin1Char('0')),
                                    hasFrame ? QStringLiteral("VIDEO LIVE") : QStringLiteral("STANDBY")));

    // 8. Path.
    if (gpuActive && stream.path == VideoDecodeState::Raw)
        enginePath->setText(uiText("原生采集  →  GPU 图像处理\n视频纹理  →  预览 / 画布合成"));
    else if (gpuActive)
        enginePath->setText(uiText("GPU 解码  →  GPU 图像处理\n视频纹理  →  预览 / 画布合成"));
    else if (cpuDecoding)
        enginePath->setText(uiText("CPU %1  →  CPU 图像处理\n视频纹理  →  预览 / 画布合成")
                                .arg(testSource ? uiText("生成") : uiText("解码")));
    else
        enginePath->setText(uiText("接收视频  →  解码  →  画布\n等待视频链路建立"));

    // 9. Format.
    if (hasFrame && stream.width != 0) {
        // A raw stream with a known numerator shows the exact rational rate; otherwise the integer
        // fps; when both are zero no rate is shown.
        QString rate;
        if (stream.path == VideoDecodeState::Raw && stream.fpsNumerator != 0)
            rate = QStringLiteral("  /  %1 fps").arg(exactRate(stream.fpsNumerator, stream.fpsDenominator));
        else if (stream.fps != 0)
            rate = QStringLiteral("  /  %1 fps").arg(stream.fps);
        engineFormat->setText(
            QStringLiteral("%1  ·  %2 × %3%4")
                .arg(stream.codec, QString::number(stream.width), QString::number(stream.height), rate));
    } else {
        // Shown while there is no frame or the width is still 0.
        engineFormat->setText(uiText("保留原始尺寸与帧率"));
    }
}
