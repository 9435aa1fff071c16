#pragma once

#include "platform/media/media_result.h"
#include "platform/media/media_subtype.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

// One video capture device as enumerated. Absent attributes are empty optionals.
struct CameraEntry {
    std::optional<std::string> symbolicLink;  // the key a camera is opened by
    std::optional<std::string> friendlyName;
    std::optional<uint32_t> hardwareSource;  // 0: a software source
};

// Interlace modes and transfer functions in the desktop's numbering.
constexpr uint32_t kInterlaceProgressive = 2;
constexpr uint32_t kInterlaceFieldInterleavedUpperFirst = 3;
constexpr uint32_t kInterlaceFieldInterleavedLowerFirst = 4;
constexpr uint32_t kInterlaceFieldSingleUpper = 5;
constexpr uint32_t kInterlaceFieldSingleLower = 6;
constexpr uint32_t kInterlaceMixed = 7;
constexpr uint32_t kTransferSmpte2084 = 15;
constexpr uint32_t kTransferHlg = 16;

// One native capture format of a camera: the attributes of one media type.
struct NativeMediaType {
    std::optional<MediaSubtype> subtype;
    std::optional<uint64_t> frameSize;  // width in the upper 32 bits, height in the lower
    std::optional<uint64_t> frameRate;  // numerator in the upper 32 bits, denominator in the lower
    std::optional<uint32_t> interlaceMode;
    std::optional<uint32_t> transferFunction;

    static uint64_t pack(uint32_t upper, uint32_t lower) { return uint64_t(upper) << 32 | lower; }
};

// An opened camera whose native formats can be read one index at a time. Closing it
// (destruction) frees the device for a capture.
class CameraReader {
public:
    virtual ~CameraReader() = default;
    // kNoMoreTypes past the last format; any other failure is an error of that index.
    virtual MediaResult nativeType(uint32_t index, NativeMediaType& type) = 0;
};

struct CameraList {
    MediaResult result = kOk;
    std::vector<CameraEntry> cameras;  // in enumeration order
    std::vector<std::string> skipped;  // "<device>: <reason>" for nodes left out
};

// Where cameras come from: the system's devices, or a scripted set in tests.
class CameraDeviceSource {
public:
    virtual ~CameraDeviceSource() = default;
    virtual CameraList listCameras() = 0;
    virtual MediaResult open(const std::string& symbolicLink, std::unique_ptr<CameraReader>& reader) = 0;
};

// The system's cameras (V4L2 capture nodes under /dev).
CameraDeviceSource& camera_system_source();

}  // namespace platform::media
