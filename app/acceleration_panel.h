#pragma once

#include "video/gpu/gpu_report.h"
#include "video/video_decode_state.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QMap>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <functional>

class QLabel;

// Live utilisation of the GPU the selected channel uses, or "CPU". Written only by
// AccelerationPanel::refresh. GUI thread.
class GpuUsageIndicator : public QProgressBar {
public:
    explicit GpuUsageIndicator(QWidget* parent);
    void refreshText();

    int mode = -1;  // -1 not set, 0 CPU, 1 GPU ready, 2 GPU active, 3 detecting
    double usage = -1.0;
};

// The "hardware engine" card: which GPU start-up found and how the selected
// channel's video is processed now. Its first GPU report ends the program's start-up.
// GUI thread; the probe runs on the thread pool.
class AccelerationPanel : public QFrame {
    Q_OBJECT
public:
    using Probe = std::function<GpuReport()>;

    explicit AccelerationPanel(QWidget* parent);
    // Tests replace the two probes (cached first, fresh later); null keeps the GPU's.
    AccelerationPanel(QWidget* parent, Probe cachedProbe, Probe freshProbe);

    void refreshHardware();
    void setHardwareReport(const GpuReport& report);
    void setStream(const VideoDecodeState& state, bool hasFrame, bool hasGpuFrame, bool running, bool testSource,
                   bool cpuOnly, int channel);
    void setGpuUsage(const QMap<QString, double>& usage);
    void refresh();
    void refreshDeviceDetails();

    // LUID text of the NVIDIA adapter every channel must decode on; empty when none.
    // Cleared again when a later report shows that adapter gone or not ready.
    const QString& forcedAdapter() const { return forcedAdapter_; }
    GpuUsageIndicator* usageIndicator() const { return indicator; }
    // The fresh GPU probe of this panel, which the diagnostics dialog takes too.
    const Probe& gpuProbe() const { return freshProbe; }

signals:
    void hardwareChecked(const QString& description);
    void diagnosticsRequested();

private:
    GpuUsageIndicator* indicator = nullptr;
    QLabel* engineTitle = nullptr;
    QLabel* gpuModel = nullptr;
    QLabel* gpuDriver = nullptr;
    QLabel* engineNote = nullptr;
    QLabel* engineChannel = nullptr;
    QLabel* enginePath = nullptr;
    QLabel* engineFormat = nullptr;
    QPointer<QFutureWatcher<GpuReport>> probeWatcher;
    GpuReport report;
    QString forcedAdapter_;
    QMap<QString, double> adapterUsage;
    VideoDecodeState stream;
    bool hasReport = false;
    bool hasFrame = false;
    bool hasGpuFrame = false;
    bool running = false;
    bool testSource = false;
    bool cpuOnly = false;
    int channel = 0;
    Probe cachedProbe;
    Probe freshProbe;
};
