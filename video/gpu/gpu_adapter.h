#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One probed decoder combination (codec, profile, output format, size) of an adapter.
struct GpuCapability {
    QString codec;
    QString profile;
    QString pixelFormat;
    int bitDepth = 0;
    int width = 0;
    int height = 0;
    bool configurationCreated = false;
    QString detail;
};

// One display adapter as enumerated, and its row in the probe report.
struct GpuAdapter {
    QString name;
    QString luid;
    QString driverVersion;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint64_t dedicatedVideoMemory = 0;
    bool excluded = false;
    bool deviceReady = false;
    QString detail;
    std::vector<GpuCapability> capabilities;
};
