#pragma once

// A GPU probe's report for the picture programs: a ready NVIDIA adapter, selected, and an
// Intel one beside it.
#include "video/gpu/gpu_report.h"

inline GpuReport sampleGpuReport()
{
    GpuReport report;
    report.ffmpegVersion = "5.1";
    report.avformatVersion = "59.27.100";
    report.d3d11va = report.h264D3d11 = report.hevcD3d11 = report.fileMedia = true;
    GpuAdapter nvidia;
    nvidia.name = "NVIDIA GeForce RTX 4060 Laptop GPU";
    nvidia.luid = "00000000:0000a001";
    nvidia.vendorId = 0x10DE;
    nvidia.driverVersion = "31.0.15.5222";
    nvidia.dedicatedVideoMemory = uint64_t(8) << 30;
    nvidia.deviceReady = true;
    GpuAdapter intel;
    intel.name = "Intel(R) UHD Graphics 770";
    intel.luid = "00000000:0000b002";
    intel.vendorId = 0x8086;
    intel.deviceReady = true;
    report.adapters = {nvidia, intel};
    report.selectedLuid = nvidia.luid;
    return report;
}
