#include "platform/gpu/adapters.h"

#include <mutex>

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

MachineFixture defaultMachine()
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
