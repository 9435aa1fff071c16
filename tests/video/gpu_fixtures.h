/*
 * Builds descriptions of adapters with hardware decoding, and machines made of the software-only
 * machine plus such adapters. ScopedMachine installs a machine for one scope and reruns
 * GpuDevice::probe both on install and on restore, so cached probe results follow the machine in
 * use.
 */
#pragma once

#include "platform/gpu/adapters.h"
#include "video/gpu/gpu_device.h"

// Adapters of a machine with real graphics cards, as tests describe them.
namespace fixtures {

inline platform::gpu::AdapterFixture decodingAdapter(const char* name, uint32_t vendor, uint32_t luidLow,
                                                     uint64_t memory)
{
    using namespace platform::gpu;
    AdapterFixture a;
    a.desc = AdapterDesc{name, vendor, 0x2786, memory, 0, luidLow, false};
    // Four 16-bit parts, most significant first: 31.0.15.3758.
    a.driverVersion = (uint64_t(31) << 48) | (uint64_t(0) << 32) | (uint64_t(15) << 16) | 3758;
    // H.264 and HEVC Main decode to NV12; HEVC Main10 decodes to P010.
    a.decodeProfiles = {DecodeProfileFixture{DecodeProfile::H264VldNoFgt, Format::Nv12},
                        DecodeProfileFixture{DecodeProfile::HevcVldMain, Format::Nv12},
                        DecodeProfileFixture{DecodeProfile::HevcVldMain10, Format::P010}};
    return a;
}

inline platform::gpu::AdapterFixture nvidia()
{
    return decodingAdapter("NVIDIA GeForce RTX 4070", 0x10DE, 0x2000, 12ull << 30);
}
inline platform::gpu::AdapterFixture amd()
{
    return decodingAdapter("AMD Radeon RX 7600", 0x1002, 0x3000, 8ull << 30);
}
inline platform::gpu::AdapterFixture intel()
{
    return decodingAdapter("Intel(R) UHD Graphics 770", 0x8086, 0x4000, 0);
}

inline platform::gpu::MachineFixture machineWith(std::vector<platform::gpu::AdapterFixture> adapters)
{
    // The given adapters come after the software-only machine's own adapters.
    platform::gpu::MachineFixture machine = platform::gpu::softwareOnlyMachine();
    for (auto& a : adapters) machine.adapters.push_back(std::move(a));
    return machine;
}

// Installs a machine and refreshes the cached probe for it; restores the machine it
// replaced when it goes.
class ScopedMachine {
public:
    explicit ScopedMachine(const platform::gpu::MachineFixture& machine) : previous(platform::gpu::currentMachine())
    {
        platform::gpu::setMachine(machine);
        GpuDevice::probe();
    }
    ~ScopedMachine()
    {
        platform::gpu::setMachine(previous);
        GpuDevice::probe();
    }
    // Not copyable, so the previous machine is restored exactly once.
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

private:
    platform::gpu::MachineFixture previous;
};

}  // namespace fixtures
