// The shared objects with whatever bytes another program wrote: the frame header (and
// the payload behind it) read in one requested format and converted into a sample, in
// place as the camera pin reads it or through the copying read, and the consumer table
// registered in, signalled and listed.
//
// Input: 144 header bytes, 4 bytes of requested format (bit 3 of the second byte: the
// copying read), 2568 table bytes, then payload; a shorter input leaves the rest zero.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "camera/camera_subtypes.h"
#include "camera/published_frame.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

namespace {

uint64_t frozenTick()
{
    return 1'000'000;
}

// The objects live under a namespace of this run's own.
struct World {
    World()
    {
        ::setenv("CORVANE_IPC_NAMESPACE", ("fuzz" + std::to_string(::getpid())).c_str(), 1);
        CameraTickSourceSet(frozenTick);
        publisher.Open();
        usage.Open();
        std::u16string name;
        CameraObjectNames::frameMapping(4, &name);
        frame.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting, nullptr);
        CameraObjectNames::usageMapping(4, &name);
        table.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting, nullptr);
    }
    // The named objects outlive the process; this run's go with it.
    ~World()
    {
        frame.close();
        table.close();
        std::u16string name;
        if (CameraObjectNames::frameMapping(4, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        if (CameraObjectNames::frameMutex(4, &name)) ipc_remove(IpcObjectKind::Mutex, name);
        if (CameraObjectNames::usageMapping(4, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        if (CameraObjectNames::usageMutex(4, &name)) ipc_remove(IpcObjectKind::Mutex, name);
    }
    SharedImageMemory publisher;
    CameraUsageMemory usage;
    IpcFileMapping frame;
    IpcFileMapping table;
};

struct Sample {
    uint32_t code;
};

void convertIntoSample(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    const uint32_t code = static_cast<Sample*>(user)->code;
    const int32_t width = camera::CameraSubtypeTable::alignedWidth(code, layout.width);
    const int32_t height = camera::CameraSubtypeTable::alignedHeight(code, layout.height);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[camera::CameraSubtypeTable::imageSize(code, width, height)]);
    camera::convertPublishedFrame(code, layout, pixels, buffer.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (!world.frame.isOpen() || !world.table.isOpen()) std::abort();
    constexpr size_t kHeader = sizeof(SharedImageHeader);
    constexpr size_t kFixed = kHeader + 4 + CameraUsageMemory::kTableBytes;
    std::vector<uint8_t> input(data, data + size);
    if (input.size() < kFixed) input.resize(kFixed, 0);
    auto* frame = static_cast<uint8_t*>(world.frame.data());
    std::memcpy(frame, input.data(), kHeader);
    const size_t payload = std::min<size_t>(input.size() - kFixed, 1 << 20);
    std::memcpy(frame + kHeader, input.data() + kFixed, payload);
    uint32_t request = 0;
    std::memcpy(&request, input.data() + kHeader, 4);
    const uint32_t codes[] = {camera::kCodeNv12, camera::kCodeRgb32, camera::kCodeArgb32, camera::kCodeI420,
                              camera::kCodeYuy2};
    Sample sample{codes[request % 5]};
    SharedImageMemory reader;
    const uint32_t wanted = request % 7 == 0 ? 0 : sample.code;
    if (request & 0x800)
        reader.Read(convertIntoSample, &sample, nullptr, wanted);
    else
        reader.ReadInPlace(convertIntoSample, &sample, nullptr, wanted);

    std::memcpy(world.table.data(), input.data() + kHeader + 4, CameraUsageMemory::kTableBytes);
    {
        CameraUsageMemory consumer;
        consumer.Register(CameraUsageMemory::kStateRunning, 64, 48, 60, sample.code);
        world.usage.NotifyFrame();
        CameraUsageMemory::Entries entries{};
        world.usage.Snapshot(&entries);
        if (consumer.Slot() >= int(CameraUsageMemory::kEntryCount)) std::abort();
    }
    return 0;
}
