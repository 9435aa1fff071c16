// Frames read through damaged headers and converted into samples as the pin does, in
// every negotiated format: whatever the header says, a conversion stays within the pixels
// handed over and within the sample buffer (the sanitizer checks every byte touched).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "camera/camera_subtypes.h"
#include "camera/published_frame.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/video/transport/header_damage.h"
#include "tests/video/transport/transport_pattern.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

using namespace camera;

namespace {

uint64_t frozenTick()
{
    return 5'000'000;
}

// One sample of the negotiated size, as the pin fills it.
struct Sample {
    uint32_t code;
    int32_t width;
    int32_t height;
    int converted = 0;
};

void convertIntoSample(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* sample = static_cast<Sample*>(user);
    // A frame of another size goes out black; the pin never converts it.
    if (CameraSubtypeTable::alignedWidth(sample->code, layout.width) != sample->width ||
        CameraSubtypeTable::alignedHeight(sample->code, layout.height) != sample->height)
        return;
    // Exactly the image's bytes on the heap, so that one byte too many shows.
    const uint64_t bytes = CameraSubtypeTable::imageSize(sample->code, sample->width, sample->height);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
    sample->converted += convertPublishedFrame(sample->code, layout, pixels, buffer.get());
}

TEST(DamagedFrameConversion, FramesReadThroughDamagedHeadersConvertWithinTheSample)
{
    CameraTestEnvironment environment;
    CameraTickSourceSet(frozenTick);
    struct RestoreTick {
        ~RestoreTick() { CameraTickSourceSet(nullptr); }
    } restore;
    const CameraFrameLayout layouts[] = {CameraFrameLayout::rgba(7, 3, 40),    CameraFrameLayout::rgba(1, 1, 4),
                                         CameraFrameLayout::nv12(5, 3, false), CameraFrameLayout::nv12(5, 3, true),
                                         CameraFrameLayout::nv12(1, 1, true),  CameraFrameLayout::rgb32(3, 5)};
    const uint32_t codes[] = {kCodeNv12, kCodeRgb32, kCodeArgb32, kCodeI420, kCodeYuy2};
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    std::mt19937 random(4105);
    int converted = 0;
    for (const CameraFrameLayout& layout : layouts) {
        SharedImageMemory publisher;
        std::vector<uint8_t> pixels(layout.payloadBytes());
        transport_pattern_fill(pixels.data(), pixels.size(), 11);
        ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 1, 2));
        IpcFileMapping raw;
        ASSERT_TRUE(raw.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes, IpcOpenMode::OpenExisting,
                             nullptr));
        auto* header = static_cast<SharedImageHeader*>(raw.data());
        const SharedImageHeader good = *header;
        for (uint32_t code : codes) {
            SCOPED_TRACE(code);
            SharedImageMemory reader;
            Sample sample{code, CameraSubtypeTable::alignedWidth(code, layout.width),
                          CameraSubtypeTable::alignedHeight(code, layout.height)};
            for (int round = 0; round < 400; ++round) {
                *header = damagedHeader(good, random);
                reader.Read(convertIntoSample, &sample, nullptr, code);
            }
            *header = good;
            reader.Read(convertIntoSample, &sample, nullptr, code);
            converted += sample.converted;
        }
    }
    EXPECT_GT(converted, 0) << "undamaged and lightly damaged frames are converted";
}

}  // namespace
