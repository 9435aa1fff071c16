#pragma once

#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The transport's clock, frozen where the test puts it so that no frame goes stale.
uint64_t fixedTick = 0;
uint64_t readFixedTick()
{
    return fixedTick;
}

// What a read handed over.
struct Received {
    CameraFrameLayout layout{};
    std::vector<uint8_t> pixels;
    int calls = 0;
};

void keep(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* r = static_cast<Received*>(user);
    r->layout = layout;
    r->pixels.assign(pixels, pixels + layout.payloadBytes());
    ++r->calls;
}

// Camera 4's frame memory in a namespace of the test's own, on a frozen clock, and the
// mapping as another process would see it.
class FrameMemoryFixture : public testing::Test {
protected:
    void SetUp() override
    {
        fixedTick = 1'000'000;
        CameraTickSourceSet(readFixedTick);
    }
    void TearDown() override { CameraTickSourceSet(nullptr); }

    SharedImageHeader* rawHeader()
    {
        std::u16string name;
        CameraObjectNames::frameMapping(4, &name);
        if (!raw_.isOpen())
            raw_.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting,
                      nullptr);
        return static_cast<SharedImageHeader*>(raw_.data());
    }
    uint8_t* rawPayload() { return reinterpret_cast<uint8_t*>(rawHeader()) + sizeof(SharedImageHeader); }

    TransportNamespace ns_;
    IpcFileMapping raw_;
};

}  // namespace
