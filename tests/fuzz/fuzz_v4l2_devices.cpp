// Camera listing and format enumeration against a device whose every answer comes from
// the input: the error of each request, then the bytes of its reply structure.
#include "platform/media/v4l2_camera_source.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Stands in for the device layer: two fixed nodes, every open succeeds with descriptor 3, and each
// ioctl answer is read from the input.
class InputIo : public platform::media::V4l2Io {
public:
    InputIo(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::vector<std::string> nodes(int& error) override
    {
        error = 0;
        return {"/dev/video0", "/dev/video1"};
    }
    std::string stableLink(const std::string&) override { return {}; }
    int open(const std::string&, int& error) override
    {
        error = 0;
        // Counts opens minus closes; the harness aborts unless every open was matched by a close.
        ++open_;
        return 3;
    }
    int ioctl(int, unsigned long request, void* argument) override
    {
        // Once the input is used up, every request fails with EINVAL, which ends any list the
        // caller walks.
        if (at_ >= size_) return EINVAL;
        uint8_t how = data_[at_++];
        // A byte below 16 is a failure: odd gives EINVAL, 2 modulo 4 gives ENOTTY, a multiple of 4
        // gives EIO (0 gives EIO, 6 gives ENOTTY).
        if (how < 16) return how % 2 ? EINVAL : how % 4 ? ENOTTY : EIO;
        // The reply fills as many bytes as the request's encoded size asks for, fewer when the
        // input runs short.
        size_t wanted = _IOC_SIZE(request), n = wanted < size_ - at_ ? wanted : size_ - at_;
        std::memcpy(argument, data_ + at_, n);
        at_ += n;
        return 0;
    }
    void close(int) override { --open_; }
    int open_ = 0;

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputIo io(data, size);
    platform::media::V4l2CameraSource source(io);
    source.listCameras();
    std::unique_ptr<platform::media::CameraReader> reader;
    if (source.open("/dev/video0", reader) == platform::media::kOk && reader) {
        platform::media::NativeMediaType type;
        // Asks for native types by index until the reader reports anything but kOk.
        for (uint32_t i = 0; reader->nativeType(i, type) == platform::media::kOk; ++i) {}
    }
    if (io.open_ != 0) std::abort();
    return 0;
}
