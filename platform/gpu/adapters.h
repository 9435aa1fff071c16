#pragma once

#include "platform/gpu/gpu_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::gpu {

// What a video device can decode for one profile.
struct DecodeProfileFixture {
    DecodeProfile profile = DecodeProfile::H264VldNoFgt;
    Format format = Format::Nv12;
    int32_t maxWidth = 4096;
    int32_t maxHeight = 4096;
    std::vector<DecoderConfig> configs{DecoderConfig{}};
    HResult checkFormatResult = kOk;  // failure of the format query itself
    HResult configCountResult = kOk;
    HResult getConfigResult = kOk;      // every config query fails with this when set
    HResult createDecoderResult = kOk;  // every decoder creation fails with this when set
};

// What the system says about an adapter.
struct AdapterDesc {
    std::string name;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint64_t dedicatedVideoMemory = 0;
    uint32_t luidHigh = 0;
    uint32_t luidLow = 0;
    bool software = false;
};

// One display adapter as the machine reports it. The software adapter is always present;
// tests describe further ones.
struct AdapterFixture {
    AdapterDesc desc;
    std::optional<uint64_t> driverVersion;
    std::vector<DecodeProfileFixture> decodeProfiles;
    HResult describeResult = kOk;  // the description query fails
    HResult createDeviceResult = kOk;
    HResult multithreadResult = kOk;
    // Row pitch of mapped staging textures exceeds the packed row by this many bytes.
    int32_t mapPitchPadding = 0;
    // Hardware decoding on this adapter fails with this result after so many pictures
    // (negative: never).
    int32_t decodeFailureAfter = -1;
    HResult decodeFailure = kFail;
    // The decoder hands out CPU pictures instead of textures.
    bool decodesToCpu = false;
};

// What the video decoding back end offers (which codecs it accelerates).
struct DecodeBackend {
    bool device = true;
    bool h264 = true;
    bool hevc = true;
};

struct MachineFixture {
    std::vector<AdapterFixture> adapters;
    HResult createFactoryResult = kOk;
    // Enumeration fails with this result at `enumerateFailureIndex` (negative: never).
    int32_t enumerateFailureIndex = -1;
    HResult enumerateFailure = kFail;
    DecodeBackend backend;
};

// The adapter every machine has: software rendering, no video decoding.
AdapterFixture softwareAdapter();
// This platform's graphics device: textures in CPU memory, shaders as C++ kernels, video
// decoded by libavcodec into its textures. It stands as a real adapter that the adapter
// rules keep and the probe finds ready.
AdapterFixture cpuAdapter();
// The machine this program runs on: the software adapter and the CPU-backed device.
MachineFixture defaultMachine();
// A machine with nothing but the software adapter: no graphics device at all (tests).
MachineFixture softwareOnlyMachine();

// Replaces the machine the layer reports (tests); `resetMachine` returns to the default.
void setMachine(const MachineFixture& machine);
void resetMachine();
MachineFixture currentMachine();

class Adapter {
public:
    explicit Adapter(AdapterFixture fixture) : fixture_(std::move(fixture)) {}
    const AdapterFixture& fixture() const { return fixture_; }

private:
    AdapterFixture fixture_;
};

// Snapshot of the machine's adapters, in the order the system lists them.
class Factory {
public:
    static HResult create(std::unique_ptr<Factory>& out);
    // kNotFound past the last adapter.
    HResult enumAdapter(uint32_t index, std::shared_ptr<Adapter>& out) const;

private:
    MachineFixture machine;
};

HResult describeAdapter(const Adapter& adapter, AdapterDesc& out);
// The user-mode driver version; fails when the driver gives none.
HResult driverVersion(const Adapter& adapter, uint64_t& out);

}  // namespace platform::gpu
