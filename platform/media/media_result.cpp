#include "platform/media/media_result.h"

#include <cerrno>
#include <cstring>

namespace platform::media {

namespace {
constexpr uint32_t kErrnoBase = 0xA0000000u;
constexpr uint32_t kErrnoMask = 0x0000FFFFu;
}  // namespace

MediaResult result_from_errno(int error)
{
    switch (error) {
        case 0:
            return kFail;  // a failure without a reason is still a failure
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case EBUSY:
            return kSharingViolation;
        case ENODEV:
        case ENXIO:
        case ENOENT:
            return kDeviceInvalidated;
        case ENOMEM:
            return kOutOfMemory;
        default:
            return result(kErrnoBase | (uint32_t(error) & kErrnoMask));
    }
}

std::string result_system_message(MediaResult value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    if ((bits & ~kErrnoMask) != kErrnoBase) return {};
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(int(bits & kErrnoMask), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

}  // namespace platform::media
