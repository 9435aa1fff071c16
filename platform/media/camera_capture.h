#pragma once

#include "platform/media/camera_device_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

// What a capture format says beyond its native description, as far as capture reads it.
struct CaptureType {
    NativeMediaType native;
    std::optional<uint32_t> yuvMatrix;     // 1 BT.709, 2 BT.601, 0 unspecified
    std::optional<uint32_t> nominalRange;  // 1 full, 2 limited, 0 unspecified
    std::optional<uint32_t> chromaSiting;  // bit 2 vertically, bit 4 horizontally co-sited
    std::optional<int32_t> defaultStride;
    std::vector<uint8_t> sequenceHeader;  // H.264 parameter sets; empty when absent
};

// One delivered picture. The reader owns its bytes until the last reference goes.
class CaptureSample {
public:
    virtual ~CaptureSample() = default;
    // Locks the picture for reading: the first scan line, the pitch (negative: rows go
    // upwards), and the buffer start and length (start null when the layout hides it).
    virtual MediaResult lock(const uint8_t*& scan0, int32_t& pitch, const uint8_t*& start, size_t& length) = 0;
    virtual void unlock() = 0;
    // Bytes of valid data.
    virtual size_t currentLength() const = 0;
};

// Stream flags of a read answer.
constexpr uint32_t kReadError = 0x1;
constexpr uint32_t kReadEndOfStream = 0x2;
constexpr uint32_t kReadNativeTypeChanged = 0x10;
constexpr uint32_t kReadCurrentTypeChanged = 0x20;
constexpr uint32_t kReadStreamTick = 0x100;

// The answers of an asynchronous reader, on the reader's own thread.
class CaptureCallback {
public:
    virtual ~CaptureCallback() = default;
    virtual void onReadSample(MediaResult status, uint32_t flags, int64_t time100ns,
                              std::shared_ptr<CaptureSample> sample) = 0;
    virtual void onFlush() = 0;
    virtual void onEvent(MediaResult status) = 0;
};

// An asynchronous reader of one camera: each read request is answered once through the
// callback; a flush drops what is pending and is answered by onFlush.
class CaptureReader {
public:
    virtual ~CaptureReader() = default;
    virtual MediaResult nativeType(uint32_t index, CaptureType& type) = 0;
    virtual MediaResult setCurrentType(uint32_t index) = 0;
    virtual MediaResult currentType(CaptureType& type) = 0;
    virtual MediaResult readSample() = 0;
    virtual MediaResult flush() = 0;
    // Stops the device; no callback starts afterwards.
    virtual void shutdown() = 0;
};

// Where capture readers come from: the system's cameras, or scripted ones in tests. The
// callback must outlive the reader.
class CaptureDeviceSource {
public:
    virtual ~CaptureDeviceSource() = default;
    virtual MediaResult openCapture(const std::string& symbolicLink, std::shared_ptr<CaptureCallback> callback,
                                    std::unique_ptr<CaptureReader>& reader) = 0;
};

}  // namespace platform::media
