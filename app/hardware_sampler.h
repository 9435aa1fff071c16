#pragma once

#include "platform/system/system_reader.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One hardware sample, a plain value. -1 (or a total of 0) marks a reading that could not
// be taken.
struct HardwareUsage {
    // One group of connected network interfaces of a kind.
    struct Network {
        bool present = false;    // at least one connected interface of this kind
        bool rateKnown = false;  // at least one of them had a previous sample
        double receiveRate = 0;  // bytes per second, summed over the group
        double sendRate = 0;
        QStringList interfaces;     // user-visible names, in interface order
        quint64 totalReceived = 0;  // bytes since the sampler started, from measured deltas
        quint64 totalSent = 0;
    };

    double cpu = 0;
    double gpu = 0;
    quint64 memoryUsed = 0;
    quint64 memoryTotal = 0;
    quint64 gpuMemoryUsed = 0;
    quint64 gpuMemoryTotal = 0;
    bool gpuMemoryKnown = false;
    QString gpuDetails;
    QMap<QString, double> adapterUsage;  // keyed by the adapter's LUID text
    Network wired;
    Network wireless;
};

// Measures the GPUs and the network of the whole machine once per call, keeping between
// calls what rates need. No lock: its owner lets at most one task use it at a time, on any
// pool thread; shared through std::shared_ptr with the task running with it.
class HardwareSampler {
public:
    struct Adapter {
        QString description;
        QString key;  // "%1:%2", the LUID's high and low part in 8 hex digits each
        quint32 vendorId = 0;
        quint32 deviceId = 0;
        quint64 dedicatedVideoMemory = 0;
    };
    struct NetworkSample {
        quint64 inOctets = 0;
        quint64 outOctets = 0;
        qint64 timestamp = 0;  // nanoseconds of the clock
    };
    using AdapterList = std::function<std::vector<Adapter>()>;
    using Clock = std::function<qint64()>;  // monotonic nanoseconds

    // The machine itself: /proc and /sys, the platform's hardware adapters, the monotonic clock.
    HardwareSampler();
    // Tests and benchmarks give their own file tree, adapters and clock.
    HardwareSampler(SystemReader reader, AdapterList adapters, Clock clock);

    bool initialized() const { return started; }
    // One-time set-up: lists the hardware adapters and starts the clock.
    void initialize();
    // Adds the GPU fields; expects `gpu` -1 and the GPU memory fields 0.
    void sampleGpu(HardwareUsage& usage);
    // Fills the two network groups, which must be empty.
    void sampleNetwork(HardwareUsage& usage);

    const SystemReader& system() const { return reader; }

    // Previous processor times, for the CPU reading of the sample task.
    bool cpuValid = false;
    quint64 previousTotal = 0;
    quint64 previousIdle = 0;

private:
    SystemReader reader;
    AdapterList listAdapters;
    Clock clock;
    bool started = false;
    std::vector<Adapter> gpus;
    QMap<quint64, NetworkSample> networkSamples;  // the interfaces counted in the last call
    quint64 totalReceived[2] = {0, 0};            // Ethernet, Wi-Fi
    quint64 totalSent[2] = {0, 0};
};

// One whole sample as the status bar takes it: processor, memory, GPU and network.
// Pool thread; initialises the sampler on first use.
HardwareUsage takeHardwareSample(HardwareSampler& sampler);

// "--" below 0, else "%1%" with the value rounded half away from zero.
QString percent(double value);
// "%1/%2 GB", both in GiB with one decimal.
QString memoryUsage(quint64 used, quint64 total);
