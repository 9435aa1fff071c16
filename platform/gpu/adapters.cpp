#include "platform/gpu/adapters.h"

#include <mutex>
#include <utility>

namespace platform::gpu {
namespace {

struct MachineSlot {
    std::mutex mutex;
    MachineFixture machine = defaultMachine();
};

MachineSlot& slot()
{
    static MachineSlot instance;
    return instance;
}

}  // namespace

AdapterFixture softwareAdapter()
{
    AdapterFixture adapter;
    adapter.desc = AdapterDesc{"Corvane Software Adapter", 0x1414, 0x008C, 0, 0, 0x1000, true};
    return adapter;
}

AdapterFixture cpuAdapter()
{
    AdapterFixture adapter;
    // The adapter rules admit only the NVIDIA, AMD and Intel vendor ids. NVIDIA's id would
    // switch on the forced NVIDIA decoding policy, so the device goes by Intel's, as an
    // integrated adapter without memory of its own.
    adapter.desc = AdapterDesc{"Corvane CPU Graphics", 0x8086, 0xC0DE, 0, 0, 0x0800, false};
    // libavcodec's decoders hand 8-bit 4:2:0 pictures over as NV12 and 10-bit ones as P010,
    // up to the largest picture the decoder accepts.
    for (const auto& [profile, format] :
         {std::pair{DecodeProfile::H264VldNoFgt, Format::Nv12}, std::pair{DecodeProfile::HevcVldMain, Format::Nv12},
          std::pair{DecodeProfile::HevcVldMain10, Format::P010}}) {
        DecodeProfileFixture decode;
        decode.profile = profile;
        decode.format = format;
        decode.maxWidth = 4096;
        decode.maxHeight = 4096;
        adapter.decodeProfiles.push_back(decode);
    }
    return adapter;
}

MachineFixture defaultMachine()
{
    MachineFixture machine;
    machine.adapters.push_back(softwareAdapter());
    machine.adapters.push_back(cpuAdapter());
    return machine;
}

MachineFixture softwareOnlyMachine()
{
    MachineFixture machine;
    machine.adapters.push_back(softwareAdapter());
    return machine;
}

void setMachine(const MachineFixture& machine)
{
    std::lock_guard lock(slot().mutex);
    slot().machine = machine;
}

void resetMachine()
{
    setMachine(defaultMachine());
}

MachineFixture currentMachine()
{
    std::lock_guard lock(slot().mutex);
    return slot().machine;
}

HResult Factory::create(std::unique_ptr<Factory>& out)
{
    MachineFixture machine = currentMachine();
    if (failed(machine.createFactoryResult)) return machine.createFactoryResult;
    out.reset(new Factory);
    out->machine = std::move(machine);
    return kOk;
}

HResult Factory::enumAdapter(uint32_t index, std::shared_ptr<Adapter>& out) const
{
    if (machine.enumerateFailureIndex >= 0 && index == static_cast<uint32_t>(machine.enumerateFailureIndex))
        return machine.enumerateFailure;
    if (index >= machine.adapters.size()) return kNotFound;
    out = std::make_shared<Adapter>(machine.adapters[index]);
    return kOk;
}

HResult describeAdapter(const Adapter& adapter, AdapterDesc& out)
{
    const AdapterFixture& f = adapter.fixture();
    if (failed(f.describeResult)) return f.describeResult;
    out = f.desc;
    return kOk;
}

HResult driverVersion(const Adapter& adapter, uint64_t& out)
{
    if (!adapter.fixture().driverVersion) return kUnsupported;
    out = *adapter.fixture().driverVersion;
    return kOk;
}

}  // namespace platform::gpu
