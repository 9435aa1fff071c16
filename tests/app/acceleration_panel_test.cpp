/*
 * Checks the acceleration panel's labels, properties and usage indicator, with the UI in Chinese,
 * as GPU reports and stream states are handed to it. The fixture's panel is built with probes that
 * return empty reports. Tests drive it synchronously through setHardwareReport, setGpuUsage and
 * setStream. The one exception is the detecting-state test, which waits for the panel's own probe
 * to answer through the event loop. The parameterised ForcedAdapter suite feeds a sequence of
 * reports to one panel and checks which adapter it forces after each step.
 */
#include "app/acceleration_panel.h"

#include "language/ui_language.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

namespace {

// Opaque adapter ids; report() gives kNvidia the NVIDIA vendor id and name, and kOther the second,
// always-ready adapter.
constexpr char kNvidia[] = "00000000:0000a001";
constexpr char kOther[] = "00000000:0000b002";

GpuAdapter adapter(const char* luid, uint32_t vendor, bool ready, const char* name)
{
    GpuAdapter a;
    a.luid = QString::fromLatin1(luid);
    a.vendorId = vendor;
    a.deviceReady = ready;
    a.name = QString::fromLatin1(name);
    a.driverVersion = "31.0.15";
    // 8 << 30 = 8589934592 bytes, which the driver label is expected to show as "8.0 GB".
    a.dedicatedVideoMemory = uint64_t(8) << 30;
    return a;
}

// A report selecting `selected`, with the NVIDIA adapter in the given state (absent
// when `nvidiaPresent` is false) and a ready second adapter.
GpuReport report(const char* selected, bool nvidiaPresent, bool nvidiaReady)
{
    GpuReport r;
    r.selectedLuid = QString::fromLatin1(selected);
    // When present, the NVIDIA adapter comes before the other adapter in the list.
    if (nvidiaPresent) r.adapters.push_back(adapter(kNvidia, 0x10DE, nvidiaReady, "NVIDIA GeForce RTX 4060"));
    r.adapters.push_back(adapter(kOther, 0x8086, true, "Intel UHD 770"));
    return r;
}

QString text(const AccelerationPanel& panel, const char* name)
{
    auto* label = panel.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

class AccelerationPanelTest : public testing::Test {
protected:
    // Chinese is chosen so the expected strings below match the panel's texts.
    void SetUp() override { UiLanguage::instance()->setChoice("zh_CN", false); }
    // The first probe never answers unless a test says so.
    AccelerationPanel panel{nullptr, [] { return GpuReport(); }, [] { return GpuReport(); }};
};

TEST_F(AccelerationPanelTest, StartsInTheDetectingState)
{
    // The first probe returns an empty report and the second probe is null. Once the report
    // arrives, the panel leaves the detecting state and falls back to CPU software mode.
    AccelerationPanel idle(
        nullptr,
        [] {
            GpuReport none;
            return none;
        },
        nullptr);
    // Checked before the event loop delivers the probe.
    EXPECT_EQ(text(idle, "engineTitle"), QString::fromUtf8("正在检测加速硬件"));
    EXPECT_EQ(text(idle, "gpuModel"), QString::fromUtf8("正在识别显卡型号与驱动…"));
    EXPECT_EQ(text(idle, "gpuDriver"), QString::fromUtf8("驱动版本 检测中"));
    EXPECT_EQ(text(idle, "engineNote"), QString::fromUtf8("等待视频接入 · 收到画面后自动选择解码方式"));
    EXPECT_EQ(text(idle, "engineChannel"), QString::fromUtf8("通道 01  /  STANDBY"));
    EXPECT_EQ(text(idle, "enginePath"), QString::fromUtf8("接收视频  →  解码  →  画布\n等待视频链路建立"));
    EXPECT_EQ(text(idle, "engineFormat"), QString::fromUtf8("保留原始尺寸与帧率"));
    // The engine property already reads "ready" while hardwareReady is still false.
    EXPECT_EQ(idle.property("engine").toString(), "ready");
    EXPECT_FALSE(idle.property("hardwareReady").toBool());
    EXPECT_EQ(idle.usageIndicator()->format(), "GPU --");
    EXPECT_EQ(idle.usageIndicator()->accessibleName(), QString::fromUtf8("正在检测加速硬件"));
    QSignalSpy checked(&idle, &AccelerationPanel::hardwareChecked);
    // QSignalSpy::wait runs the event loop for up to 120000 ms, which is what lets the queued
    // probe result reach the panel.
    ASSERT_TRUE(checked.wait(120000));
    EXPECT_TRUE(idle.property("hardwareReady").toBool());
    EXPECT_EQ(text(idle, "engineTitle"), QString::fromUtf8("CPU 软件模式"));
}

// Each step hands a report to the panel; the forced adapter after it.
struct ForcedStep {
    GpuReport report;
    QString forced;
};

struct ForcedCase {
    const char* name;
    std::vector<ForcedStep> steps;
};

// Names the case in test listings.
void PrintTo(const ForcedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForcedAdapter : public AccelerationPanelTest, public testing::WithParamInterface<ForcedCase> {};

TEST_P(ForcedAdapter, FollowsTheReports)
{
    // All steps share the fixture's one panel, so each step sees the state the earlier steps left
    // behind.
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const ForcedStep& step = GetParam().steps[i];
        QString seenAtSignal = "<not emitted>";
        // The lambda captures seenAtSignal by reference, and the connection is dropped right after
        // the call. Without the disconnect, a later emission would write through a reference to a
        // variable from an earlier iteration.
        auto connection = QObject::connect(&panel, &AccelerationPanel::hardwareChecked,
                                           [&] { seenAtSignal = panel.forcedAdapter(); });
        // seenAtSignal changes only if hardwareChecked is emitted during this call, so an
        // asynchronous or missing emission leaves "<not emitted>" and fails the second check.
        panel.setHardwareReport(step.report);
        QObject::disconnect(connection);
        EXPECT_EQ(panel.forcedAdapter(), step.forced) << GetParam().name << " step " << i;
        // The main window reads it on the signal, so it is set before.
        EXPECT_EQ(seenAtSignal, step.forced) << GetParam().name << " step " << i;
    }
}

// A report forces kNvidia only when it selects that adapter and the adapter is ready. After that,
// the force stays even when a later report selects the other adapter, as long as the NVIDIA
// adapter is still present and ready. It is released when the adapter becomes not ready or is
// absent, and a later qualifying report forces it again.
INSTANTIATE_TEST_SUITE_P(
    Reports, ForcedAdapter,
    testing::Values(ForcedCase{"ready NVIDIA selected", {{report(kNvidia, true, true), kNvidia}}},
                    ForcedCase{"NVIDIA not ready", {{report(kNvidia, true, false), ""}}},
                    ForcedCase{"other adapter selected", {{report(kOther, true, true), ""}}},
                    ForcedCase{"later report selects another ready adapter",
                               {{report(kNvidia, true, true), kNvidia}, {report(kOther, true, true), kNvidia}}},
                    ForcedCase{"later report shows the adapter not ready",
                               {{report(kNvidia, true, true), kNvidia}, {report(kOther, true, false), ""}}},
                    ForcedCase{"later report lacks the adapter",
                               {{report(kNvidia, true, true), kNvidia}, {report(kOther, false, false), ""}}},
                    ForcedCase{"forced again after release",
                               {{report(kNvidia, true, true), kNvidia},
                                {report(kOther, true, false), ""},
                                {report(kNvidia, true, true), kNvidia}}}),
    CaseName());

TEST_F(AccelerationPanelTest, ShowsUsageRoundedAndTheChannelNumber)
{
    panel.setHardwareReport(report(kNvidia, true, true));
    // A usage of 37.5 is expected to round to 38, both in the indicator's text and in its value.
    panel.setGpuUsage({{QString::fromLatin1(kNvidia), 37.5}});
    EXPECT_EQ(panel.usageIndicator()->format(), "GPU 38%");
    EXPECT_EQ(panel.usageIndicator()->value(), 38);
    EXPECT_EQ(panel.usageIndicator()->accessibleName(), QString::fromUtf8("GPU 已就绪"));
    EXPECT_EQ(text(panel, "engineTitle"), QString::fromUtf8("GPU 加速已就绪"));
    EXPECT_EQ(text(panel, "gpuModel"), "NVIDIA GeForce RTX 4060");
    EXPECT_EQ(text(panel, "gpuDriver"), QString::fromUtf8("驱动 31.0.15   /   专用显存 8.0 GB"));

    VideoDecodeState raw;
    raw.path = VideoDecodeState::Raw;
    raw.codec = "NV12";
    raw.width = 1920;
    raw.height = 1080;
    // A rate of 30000/1001 = 29.97003 is shown with three decimals as 29.970, while 30/1 below is
    // shown as a whole number.
    raw.fpsNumerator = 30000;
    raw.fpsDenominator = 1001;
    // The last argument 3 appears as channel "04", so the label shows that number plus one, padded
    // to two digits.
    panel.setStream(raw, true, true, true, false, false, 3);
    EXPECT_EQ(text(panel, "engineChannel"), QString::fromUtf8("通道 04  /  VIDEO LIVE"));
    EXPECT_EQ(text(panel, "engineFormat"), QString::fromUtf8("NV12  ·  1920 × 1080  /  29.970 fps"));
    EXPECT_EQ(panel.property("engine").toString(), "gpu");
    raw.fpsDenominator = 1;
    raw.fpsNumerator = 30;
    panel.setStream(raw, true, true, true, false, false, 3);
    EXPECT_EQ(text(panel, "engineFormat"), QString::fromUtf8("NV12  ·  1920 × 1080  /  30 fps"));
}

TEST_F(AccelerationPanelTest, TestPatternOnTheCpuAndAnInterruptedDecoder)
{
    panel.setHardwareReport(report(kOther, true, true));
    // An empty decode state with these flags is expected to give the CPU test-pattern title and
    // path, and a bare "CPU" indicator.
    panel.setStream(VideoDecodeState(), true, false, true, true, false, 0);
    EXPECT_EQ(text(panel, "engineTitle"), QString::fromUtf8("CPU 测试画面"));
    EXPECT_EQ(text(panel, "enginePath"), QString::fromUtf8("CPU 生成  →  CPU 图像处理\n视频纹理  →  预览 / 画布合成"));
    EXPECT_EQ(panel.usageIndicator()->format(), "CPU");
    VideoDecodeState forcedWithoutReason;
    // forcedNvidia alone does not produce the interrupted title; it appears only once a non-empty
    // reason is also set.
    forcedWithoutReason.forcedNvidia = true;
    panel.setStream(forcedWithoutReason, false, false, true, false, false, 0);
    EXPECT_NE(text(panel, "engineTitle"), QString::fromUtf8("NVIDIA 硬解中断"));
    forcedWithoutReason.reason = "device lost";
    panel.setStream(forcedWithoutReason, false, false, true, false, false, 0);
    EXPECT_EQ(text(panel, "engineTitle"), QString::fromUtf8("NVIDIA 硬解中断"));
}

}  // namespace
