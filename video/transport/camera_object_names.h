#pragma once

#include <cstdint>
#include <string>

// Names of the shared objects of one camera. Every builder returns false when the
// camera index is outside 0..4 or the name would not fit in 127 UTF-16 units.
struct CameraObjectNames {
    static constexpr int kCanvasCamera = 4;
    static constexpr int kMaxCamera = 4;
    static constexpr size_t kMaxNameUnits = 127;

    // "Test." when CORVANE_CAMERA_TEST is exactly "1", otherwise empty.
    static std::u16string testInfix();

    static bool frameMutex(int camera, std::u16string* out);
    static bool frameMapping(int camera, std::u16string* out);
    static bool usageMapping(int camera, std::u16string* out);
    static bool usageMutex(int camera, std::u16string* out);
    static bool frameReadyEvent(int camera, uint32_t pid, uint64_t token, std::u16string* out);
};
