#pragma once

// Hardware readings for the status bar in tests and picture programs.
#include "app/hardware_sampler.h"

// A busy machine on wired and wireless networks, every reading of the status bar known.
inline HardwareUsage sampleHardwareUsage()
{
    HardwareUsage usage;
    usage.cpu = 23.4;
    usage.gpu = 41;
    usage.memoryUsed = 6 * (quint64(1) << 30);
    usage.memoryTotal = 16 * (quint64(1) << 30);
    usage.gpuMemoryUsed = (quint64(1) << 30) * 3 / 2;
    usage.gpuMemoryTotal = 8 * (quint64(1) << 30);
    usage.gpuMemoryKnown = true;
    usage.gpuDetails = "NVIDIA GeForce RTX 4060 Laptop GPU · GPU 41% · 1.5/8.0 GB";
    usage.adapterUsage.insert("00000000:0000a001", 41);
    usage.wired.present = usage.wired.rateKnown = true;
    usage.wired.receiveRate = 2.4 * 1048576;
    usage.wired.sendRate = 812 * 1024;
    usage.wired.interfaces = QStringList{"enp3s0"};
    usage.wired.totalReceived = 3 * (quint64(1) << 30);
    usage.wired.totalSent = 420 * 1048576ull;
    usage.wireless.present = usage.wireless.rateKnown = true;
    usage.wireless.receiveRate = 1023;
    usage.wireless.sendRate = 640.5 * 1024;
    usage.wireless.interfaces = QStringList{"wlp2s0"};
    usage.wireless.totalReceived = 5 * 1048576ull;
    return usage;
}
