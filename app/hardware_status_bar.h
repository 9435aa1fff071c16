#pragma once

#include "app/hardware_sampler.h"

#include <QFutureWatcher>
#include <QMap>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <memory>

class QLabel;

// The main window's status bar: once a second a hardware sample is taken on the thread
// pool and shown as six readings; every shown sample also publishes the per-adapter GPU
// usage and the network summary. GUI thread; the sampler is shared with the task in flight.
class HardwareStatusBar : public QStatusBar {
    Q_OBJECT
public:
    // Samples the machine itself.
    explicit HardwareStatusBar(QWidget* parent);
    // Samples with `sampler` (tests and pictures give fake readers).
    HardwareStatusBar(QWidget* parent, std::shared_ptr<HardwareSampler> sampler);
    ~HardwareStatusBar() override;

    // Starts one sample task unless one is in flight.
    void refresh();
    // Shows a sample and emits both signals.
    void applyUsage(const HardwareUsage& usage);
    // Shows `usage` from now on, in every language: sampling stops and a sample in flight
    // is dropped, so the readings hold still for tests and pictures, which check one
    // known state.
    void holdUsage(const HardwareUsage& usage);

    // A rate in bytes per second: "B/s", "KB/s", "MB/s", "GB/s", 1024-based.
    static QString networkRate(double rate);

signals:
    void gpuUsageChanged(const QMap<QString, double>& usage);
    void networkSummaryChanged(const QString& summary);

private:
    QString showNetwork(QLabel* label, const QString& name, const HardwareUsage::Network& group);

    QLabel* cpuUsage = nullptr;
    QLabel* ramUsage = nullptr;
    QLabel* gpuUsage = nullptr;
    QLabel* gpuRamUsage = nullptr;
    QLabel* ethernetUsage = nullptr;
    QLabel* wifiUsage = nullptr;
    std::shared_ptr<HardwareSampler> sampler;
    QTimer sampleTimer;
    QPointer<QFutureWatcher<HardwareUsage>> sampleWatcher;
    bool held = false;
    HardwareUsage heldUsage;
};

// "B" to "TiB", 1024-based, one decimal past bytes.
QString byteSizeText(double bytes);
// byteSizeText followed by "/s".
QString byteRateText(double rate);
