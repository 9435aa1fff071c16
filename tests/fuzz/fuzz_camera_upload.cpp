// A raw camera picture as capture hands it to the GPU upload: the format the device reported
// (NV12 or YUY2, its size, colour matrix, range and chroma siting) and a locked buffer laid
// out as the device chose: the pitch (negative: the rows go upwards), where the first scan
// line lies, the buffer's length and how many of its bytes are valid. Or a buffer that shows
// only its first scan line and pitch, as a two-dimensional lock does; such a buffer holds
// the picture at that pitch and nothing more. Only formats that capture can choose are
// uploaded, since capture refuses the others before its first sample. Whatever the layout,
// the upload reads nothing outside the buffer (a copy of exactly its length), unlocks what
// it locked, and hands on a picture exactly when it reports no error.
//
// Input: a byte of flags (bit 0: YUY2, else NV12; bits 1 to 3: a matrix, a range and a
// siting are given; bit 4: the buffer start is hidden; bit 5: the lock fails), the width
// and the height (two bytes each), the matrix, the range and the siting (a byte each), the
// pitch (four bytes, signed), the first scan line's offset in the buffer (four bytes, up to
// its length), the buffer's reported length (four bytes; only where the start is hidden)
// and the valid bytes (four bytes). The rest is the buffer.
#include "platform/media/media_subtype.h"
#include "sources/camera_capture_media.h"
#include "sources/camera_media.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace platform::media;

namespace {

// The largest buffer a hidden-start input asks the harness to lay out.
constexpr int64_t kMostLaidOut = int64_t(1) << 22;

class InputSample : public CaptureSample {
public:
    InputSample(std::unique_ptr<uint8_t[]> bytes, const uint8_t* scan0, int32_t pitch, bool hideStart, size_t length,
                size_t current, bool failLock)
        : bytes_(std::move(bytes)),
          scan0_(scan0),
          pitch_(pitch),
          hideStart_(hideStart),
          length_(length),
          current_(current),
          failLock_(failLock)
    {}
    MediaResult lock(const uint8_t*& scan0, int32_t& pitch, const uint8_t*& start, size_t& length) override
    {
        if (failLock_) return kFail;
        ++locks;
        scan0 = scan0_;
        pitch = pitch_;
        start = hideStart_ ? nullptr : bytes_.get();
        length = length_;
        return kOk;
    }
    void unlock() override { ++unlocks; }
    size_t currentLength() const override { return current_; }

    int locks = 0, unlocks = 0;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    const uint8_t* scan0_;
    int32_t pitch_;
    bool hideStart_;
    size_t length_, current_;
    bool failLock_;
};

GpuCameraUploader& uploader()
{
    static GpuCameraUploader made;
    static const bool opened = [] {
        QString error;
        if (made.open(GpuDevice::probe().selectedLuid, error)) return true;
        std::fprintf(stderr, "no adapter for the upload: %s\n", error.toUtf8().constData());
        std::abort();
    }();
    (void)opened;
    return made;
}

std::unique_ptr<uint8_t[]> copy(const uint8_t* bytes, size_t size)
{
    std::unique_ptr<uint8_t[]> out(new uint8_t[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) out[i] = bytes[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    const uint8_t flags = in.byte();
    const bool yuy2 = flags & 1;
    const auto width = static_cast<uint32_t>(in.number(2));
    const auto height = static_cast<uint32_t>(in.number(2));
    CaptureType type;
    type.native.subtype = media_subtype_from_fourcc(yuy2 ? fourcc('Y', 'U', 'Y', '2') : fourcc('N', 'V', '1', '2'));
    type.native.frameSize = NativeMediaType::pack(width, height);
    type.native.frameRate = NativeMediaType::pack(30, 1);
    const uint8_t matrix = in.byte(), range = in.byte(), siting = in.byte();
    if (flags & 2) type.yuvMatrix = matrix;
    if (flags & 4) type.nominalRange = range;
    if (flags & 8) type.chromaSiting = siting;
    const auto pitch = static_cast<int32_t>(static_cast<uint32_t>(in.number(4)));
    const uint64_t offset = in.number(4);
    const uint64_t reported = in.number(4);
    const uint64_t current = in.number(4);
    const LocalCameraProfile profile = CameraMedia::profile(type.native);
    if (!profile.usable()) return 0;

    const size_t rest = size > 22 ? size - 22 : 0;
    std::unique_ptr<InputSample> sample;
    if (flags & 16) {
        // The picture's rows at the pitch, the first scan line at the top row, which for
        // rows going upwards lies at the highest address.
        const int64_t rowBytes = yuy2 ? 2 * int64_t(width) : int64_t(width);
        const int64_t rows = yuy2 ? height : height + height / 2;
        const int64_t step = std::max<int64_t>(std::llabs(int64_t(pitch)), rowBytes);
        const int64_t extent = (rows - 1) * step + rowBytes;
        if (extent > kMostLaidOut) return 0;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(extent)]);
        const uint8_t* scan0 = bytes.get() + (pitch < 0 ? (rows - 1) * step : 0);
        sample = std::make_unique<InputSample>(std::move(bytes), scan0, pitch, true, size_t(reported), size_t(current),
                                               flags & 32);
    } else {
        auto bytes = copy(data + (size - rest), rest);
        const uint8_t* scan0 = bytes.get() + offset % (rest + 1);
        sample =
            std::make_unique<InputSample>(std::move(bytes), scan0, pitch, false, rest, size_t(current), flags & 32);
    }

    QString error;
    const VideoFrame frame = CameraMedia::uploadSample(*sample, type, profile, uploader(), error);
    if (frame.hasPicture() == !error.isEmpty()) {
        std::fprintf(stderr, "the upload handed on %s with the error \"%s\"\n",
                     frame.hasPicture() ? "a picture" : "nothing", error.toUtf8().constData());
        std::abort();
    }
    if (sample->unlocks != sample->locks) {
        std::fprintf(stderr, "the buffer was locked %d times and unlocked %d times\n", sample->locks, sample->unlocks);
        std::abort();
    }
    return 0;
}
