/*
 * Shows six plain-text hardware readings in a flow layout and refreshes them once a second from a
 * sample taken on the thread pool. refresh starts at most one sample task, tracked by
 * sampleWatcher; the task holds its own shared_ptr to the sampler, so the sampler outlives the bar
 * while a task runs. A finished sample goes through applyUsage, which sets every label and tooltip
 * and emits the per-adapter GPU usage and a network summary. holdUsage freezes the bar at one
 * given sample: the timer stops, a sample still in flight is dropped, and the held sample is shown
 * again after each language change.
 */
#include "app/hardware_status_bar.h"
#include "canvas/flow_layout.h"

#include "platform/tasks/ui_task.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QLabel>

namespace {

// Divides by 1024 while the value is at least 1024, up to `steps` times; bytes show no decimal and
// larger units one. Example: 800 gives "800 B/s", 1536 gives "1.5 KB/s" in networkRate. `units`
// must hold steps + 1 names.
QString scaled(double value, const char* const* units, int steps)
{
    int unit = 0;
    while (value >= 1024.0 && unit < steps) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

}  // namespace

QString HardwareStatusBar::networkRate(double rate)
{
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    return scaled(rate, units, 3);
}

QString byteSizeText(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    return scaled(bytes, units, 4);
}

QString byteRateText(double rate)
{
    return byteSizeText(rate) + QStringLiteral("/s");
}

// A null sampler makes the other constructor create one that reads the machine itself.
HardwareStatusBar::HardwareStatusBar(QWidget* parent) : HardwareStatusBar(parent, nullptr) {}

HardwareStatusBar::HardwareStatusBar(QWidget* parent, std::shared_ptr<HardwareSampler> given) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("hardwareStatusBar"));
    setSizeGripEnabled(false);
    // The readings flow onto a second line in a window too narrow for one, rather than
    // running off its right edge.
    auto* readings = new QWidget(this);
    readings->setObjectName(QStringLiteral("hardwareReadings"));
    auto* flow = new FlowLayout(readings, 0);
    flow->setContentsMargins(0, 0, 0, 0);
    // The label pointers and object names pair by index; the loop count matches both arrays.
    QLabel** labels[] = {&cpuUsage, &ramUsage, &gpuUsage, &gpuRamUsage, &ethernetUsage, &wifiUsage};
    const char* names[] = {"cpuUsage", "ramUsage", "gpuUsage", "gpuRamUsage", "ethernetUsage", "wifiUsage"};
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(readings);
        label->setObjectName(QString::fromLatin1(names[i]));
        label->setTextFormat(Qt::PlainText);
        label->setMargin(5);
        flow->addWidget(label);
        *labels[i] = label;
    }
    addWidget(readings, 1);
    UiLanguage::bind(cpuUsage, "toolTip", "整机 CPU 使用率 · 每秒更新");
    // Until the first sample arrives every reading shows "--", and both network labels are hidden
    // because no group is present.
    HardwareUsage empty;
    empty.cpu = -1;
    empty.gpu = -1;
    applyUsage(empty);
    sampler = given ? std::move(given) : std::make_shared<HardwareSampler>();
    sampleTimer.setInterval(1000);
    connect(&sampleTimer, &QTimer::timeout, this, &HardwareStatusBar::refresh);
    sampleTimer.start();
    // Sampling at once spares the first second of waiting, though the first CPU reading is still
    // "--" for lack of previous times.
    refresh();
}

HardwareStatusBar::~HardwareStatusBar()
{
    sampleTimer.stop();
}

void HardwareStatusBar::refresh()
{
    // A tick that finds a sample still running is dropped rather than queued, so the shared
    // sampler has one task at a time.
    if (sampleWatcher || held) return;
    sampleWatcher = runUiTask(
        this, [sampler = sampler] { return takeHardwareSample(*sampler); },
        [this](HardwareUsage usage) {
            // Cleared before anything else so the next tick may start a task; when held, the
            // finished sample is thrown away.
            sampleWatcher = nullptr;
            if (!held) applyUsage(usage);
        });
}

void HardwareStatusBar::holdUsage(const HardwareUsage& usage)
{
    // Connecting only on the first hold keeps repeated holds from stacking handlers.
    if (!held) {
        // A language change re-binds the texts that wait for a sample; held readings are
        // shown again after it, in the new language, as the next sample would show them.
        connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { applyUsage(heldUsage); });
    }
    held = true;
    heldUsage = usage;
    sampleTimer.stop();
    applyUsage(usage);
}

void HardwareStatusBar::applyUsage(const HardwareUsage& usage)
{
    cpuUsage->setText(QStringLiteral("CPU %1").arg(percent(usage.cpu)));
    // A memory total of 0 marks a failed reading.
    const bool memoryKnown = usage.memoryTotal != 0;
    ramUsage->setText(QStringLiteral("RAM %1").arg(memoryKnown ? memoryUsage(usage.memoryUsed, usage.memoryTotal)
                                                               : QStringLiteral("--")));
    // The tooltip adds the used share, e.g. 4 GiB of 16 GiB gives " · 25%".
    ramUsage->setToolTip(uiText("物理内存：已用 / 总量%1")
                             .arg(memoryKnown ? QStringLiteral(" · %1").arg(percent(double(usage.memoryUsed) * 100.0 /
                                                                                    double(usage.memoryTotal)))
                                              : QString()));
    gpuUsage->setText(QStringLiteral("GPU %1").arg(percent(usage.gpu)));
    gpuUsage->setToolTip(uiText("整机 GPU 使用率，取所有 GPU 中最忙的引擎；不可用时显示 --。\n") + usage.gpuDetails);
    gpuRamUsage->setText(
        QStringLiteral("GPU RAM %1")
            .arg(usage.gpuMemoryKnown ? memoryUsage(usage.gpuMemoryUsed, usage.gpuMemoryTotal) : QStringLiteral("--")));
    gpuRamUsage->setToolTip(uiText("专用显存：已用 / 总量，可读取的 GPU 合计；共享系统内存计入 RAM。\n") +
                            usage.gpuDetails);
    QStringList summary;
    // Each group's line is added to the summary only when that group is present; with none present
    // the summary says neither is connected.
    for (const QString& line : {showNetwork(ethernetUsage, QStringLiteral("Ethernet"), usage.wired),
                                showNetwork(wifiUsage, QStringLiteral("Wi-Fi"), usage.wireless)})
        if (!line.isEmpty()) summary << line;
    emit networkSummaryChanged(summary.isEmpty() ? uiText("Ethernet / Wi-Fi 未连接") : summary.join(QLatin1Char('\n')));
    emit gpuUsageChanged(usage.adapterUsage);
}

QString HardwareStatusBar::showNetwork(QLabel* label, const QString& name, const HardwareUsage::Network& group)
{
    // A missing group's label is hidden, yet its text and tooltip are still set.
    label->setVisible(group.present);
    const QString unknown = QStringLiteral("--");
    label->setText(QStringLiteral("%1 ↓%2 ↑%3")
                       .arg(name, group.rateKnown ? networkRate(group.receiveRate) : unknown,
                            group.rateKnown ? networkRate(group.sendRate) : unknown));
    label->setToolTip(
        uiText("%1\n整机下载 ↓ / 上传 ↑ · 包含其他程序 · 多张已连接物理网卡合计 · 每秒更新\n本次运行累计 ↓%2 ↑%3")
            .arg(group.interfaces.join(QChar(0x3001)), byteSizeText(double(group.totalReceived)),
                 byteSizeText(double(group.totalSent))));
    // The empty string tells applyUsage to leave this group out of the summary. The summary writes
    // rates with byteRateText, "KiB/s", while the label uses networkRate, "KB/s"; both are
    // 1024-based.
    if (!group.present) return {};
    return uiText("%1 ↓%2 ↑%3 · 累计 ↓%4 ↑%5")
        .arg(name, group.rateKnown ? byteRateText(group.receiveRate) : unknown,
             group.rateKnown ? byteRateText(group.sendRate) : unknown, byteSizeText(double(group.totalReceived)),
             byteSizeText(double(group.totalSent)));
}
