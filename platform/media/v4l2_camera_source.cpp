/*
 * Enumerates V4L2 capture nodes under /dev and walks each node's formats, frame sizes and frame
 * intervals into desktop-style native media types. SystemIo is the system V4l2Io that both system
 * sources share. FormatWalk sends the enumeration ioctls through it, fills the types and their
 * driver codes in step, and stops at the first error while keeping what it gathered. listCameras
 * opens, queries and closes each node in turn and reports the nodes it leaves out; open walks one
 * node, closes it and returns a reader over the collected types.
 */
#include "platform/media/v4l2_camera_source.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::media {

namespace {

// Drivers that answer every index would otherwise keep the enumeration going forever.
constexpr uint32_t kMaxFormats = 64;
constexpr uint32_t kMaxSizes = 128;
constexpr uint32_t kMaxIntervals = 32;
// The character-device major number of every V4L2 node.
constexpr unsigned kVideoDeviceMajor = 81;

// Closes the descriptor on every way out.
class Descriptor {
public:
    // A negative fd is allowed, so a failed open can be wrapped too; the destructor skips it.
    Descriptor(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) io_.close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    V4l2Io& io_;
    int fd_;
};

// A fixed-size, possibly unterminated C text from a driver.
template <size_t N>
std::string bounded_text(const uint8_t (&text)[N])
{
    // Stops at the first NUL or after N bytes, so a name that fills the whole array is taken
    // without a terminator.
    size_t length = 0;
    while (length < N && text[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(text), length);
}

// Drivers name a few formats differently from the desktop; the desktop's names win.
uint32_t desktop_fourcc(uint32_t code)
{
    // Only these three codes are renamed; any other driver code passes through unchanged.
    switch (code) {
        case V4L2_PIX_FMT_YUYV:
            return fourcc('Y', 'U', 'Y', '2');
        case V4L2_PIX_FMT_YUV420:
            return fourcc('I', '4', '2', '0');
        case V4L2_PIX_FMT_JPEG:
            return fourcc('M', 'J', 'P', 'G');
        default:
            return code;
    }
}

// V4L2_FIELD_ANY leaves the mode unspecified; every named field order gets its desktop interlace
// mode.
std::optional<uint32_t> interlace_mode(uint32_t field)
{
    switch (field) {
        case V4L2_FIELD_ANY:
            return std::nullopt;
        case V4L2_FIELD_NONE:
            return kInterlaceProgressive;
        case V4L2_FIELD_TOP:
            return kInterlaceFieldSingleUpper;
        case V4L2_FIELD_BOTTOM:
            return kInterlaceFieldSingleLower;
        case V4L2_FIELD_INTERLACED_BT:
        case V4L2_FIELD_SEQ_BT:
            return kInterlaceFieldInterleavedLowerFirst;
        case V4L2_FIELD_ALTERNATE:
            return kInterlaceMixed;
        default:  // interlaced, top field first
            return kInterlaceFieldInterleavedUpperFirst;
    }
}

// Holds only the collected types, not a descriptor, so the device is free while this reader
// exists.
class V4l2Reader : public CameraReader {
public:
    V4l2Reader(std::vector<NativeMediaType> types, MediaResult failure) : types_(std::move(types)), failure_(failure) {}
    MediaResult nativeType(uint32_t index, NativeMediaType& type) override
    {
        if (index < types_.size()) {
            type = types_[index];
            return kOk;
        }
        // Past the end: the walk's failure if it stopped on one, otherwise kNoMoreTypes.
        return failed(failure_) ? failure_ : kNoMoreTypes;
    }

private:
    std::vector<NativeMediaType> types_;
    MediaResult failure_;
};

// Walks formats, sizes and intervals of one open node.
class FormatWalk {
public:
    // types and pixelFormats grow in step: entry i of each describes the same format.
    FormatWalk(V4l2Io& io, int fd) : io_(io), fd_(fd) {}

    // Ends quietly at EINVAL or after kMaxFormats formats; any other error, here or in a size
    // walk, ends the walk and keeps the types found so far.
    MediaResult run()
    {
        for (uint32_t index = 0;; ++index) {
            if (index == kMaxFormats) return kOk;
            v4l2_fmtdesc format{};
            format.index = index;
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            int error = io_.ioctl(fd_, VIDIOC_ENUM_FMT, &format);
            if (error == EINVAL) return kOk;
            if (error != 0) return result_from_errno(error);
            MediaResult sizes = walkSizes(format.pixelformat);
            if (failed(sizes)) return sizes;
        }
    }

    std::vector<NativeMediaType> types;
    std::vector<uint32_t> pixelFormats;  // the driver's code of each type

private:
    // One V4L2 enumeration: discrete entries one index after another (`read` returns true
    // to go on), or a single range. The end of the list, or a driver that lists nothing,
    // ends it; any other failure is returned.
    template <typename Entry, typename Prepare, typename Read>
    MediaResult enumerate(unsigned long request, uint32_t limit, Prepare prepare, Read read)
    {
        for (uint32_t index = 0; index < limit; ++index) {
            Entry entry{};
            entry.index = index;
            prepare(entry);
            int error = io_.ioctl(fd_, request, &entry);
            // EINVAL ends the list; ENOTTY on the first index means the driver offers no such
            // enumeration, while ENOTTY later on is a failure.
            if (error == EINVAL || (error == ENOTTY && index == 0)) return kOk;
            if (error != 0) return result_from_errno(error);
            if (!read(entry)) return kOk;
        }
        // Reaching the limit ends the list without an error.
        return kOk;
    }

    MediaResult walkSizes(uint32_t pixelFormat)
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        MediaResult listed = enumerate<v4l2_frmsizeenum>(
            VIDIOC_ENUM_FRAMESIZES, kMaxSizes, [&](v4l2_frmsizeenum& size) { size.pixel_format = pixelFormat; },
            [&](const v4l2_frmsizeenum& size) {
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    sizes.emplace_back(size.discrete.width, size.discrete.height);
                    return true;
                }
                if (size.type == V4L2_FRMSIZE_TYPE_STEPWISE || size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS) {
                    const auto& range = size.stepwise;
                    // A range from 160x120 to 1920x1080 gives these two sizes only; the steps
                    // between are not listed.
                    sizes.emplace_back(range.min_width, range.min_height);
                    if (range.max_width != range.min_width || range.max_height != range.min_height)
                        sizes.emplace_back(range.max_width, range.max_height);
                }
                return false;  // a range (or an unknown kind) is the only entry
            });
        if (failed(listed)) return listed;
        if (sizes.empty()) {  // the driver does not list sizes: one format without a size
            NativeMediaType type;
            type.subtype = media_subtype_from_fourcc(desktop_fourcc(pixelFormat));
            types.push_back(type);
            pixelFormats.push_back(pixelFormat);
            return kOk;
        }
        // Each size is walked for its rates; the first failure ends the format.
        for (auto [width, height] : sizes) {
            MediaResult rates = walkIntervals(pixelFormat, width, height);
            if (failed(rates)) return rates;
        }
        return kOk;
    }

    MediaResult walkIntervals(uint32_t pixelFormat, uint32_t width, uint32_t height)
    {
        // Shared by every rate of this size; describeFields fills it once before the rates are
        // read.
        NativeMediaType base;
        base.subtype = media_subtype_from_fourcc(desktop_fourcc(pixelFormat));
        base.frameSize = NativeMediaType::pack(width, height);
        describeFields(pixelFormat, width, height, base);

        std::vector<std::pair<uint32_t, uint32_t>> intervals;  // seconds per frame as numerator, denominator
        MediaResult listed = enumerate<v4l2_frmivalenum>(
            VIDIOC_ENUM_FRAMEINTERVALS, kMaxIntervals,
            [&](v4l2_frmivalenum& interval) {
                interval.pixel_format = pixelFormat;
                interval.width = width;
                interval.height = height;
            },
            [&](const v4l2_frmivalenum& interval) {
                if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                    intervals.emplace_back(interval.discrete.numerator, interval.discrete.denominator);
                    return true;
                }
                if (interval.type == V4L2_FRMIVAL_TYPE_STEPWISE || interval.type == V4L2_FRMIVAL_TYPE_CONTINUOUS) {
                    const v4l2_fract& min = interval.stepwise.min;
                    const v4l2_fract& max = interval.stepwise.max;
                    intervals.emplace_back(min.numerator, min.denominator);
                    // Compared by cross-multiplication in 64 bits, so 1/30 and 2/60 count as one
                    // interval; when the ends match only one entry is kept.
                    if (uint64_t(max.numerator) * min.denominator != uint64_t(min.numerator) * max.denominator)
                        intervals.emplace_back(max.numerator, max.denominator);
                }
                return false;
            });
        if (failed(listed)) return listed;
        if (intervals.empty()) {
            types.push_back(base);  // no rate offered: the format stands without one
            pixelFormats.push_back(pixelFormat);
            return kOk;
        }
        for (auto [numerator, denominator] : intervals) {
            NativeMediaType type = base;
            // An interval of 1/30 s becomes 30 frames per second: upper 30, lower 1.
            type.frameRate = NativeMediaType::pack(denominator, numerator);  // frames per second is the inverse
            types.push_back(type);
            pixelFormats.push_back(pixelFormat);
        }
        return kOk;
    }

    // Field order and transfer function of one format and size, as the driver would set them.
    void describeFields(uint32_t pixelFormat, uint32_t width, uint32_t height, NativeMediaType& type)
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // VIDIOC_TRY_FMT leaves the device's format as it is; if the driver puts another pixel
        // format in its place, the fields stay unspecified.
        if (io_.ioctl(fd_, VIDIOC_TRY_FMT, &format) != 0 || format.fmt.pix.pixelformat != pixelFormat) return;
        type.interlaceMode = interlace_mode(format.fmt.pix.field);
        // Only SMPTE 2084 is read from the driver here; no other transfer function is set.
        if (format.fmt.pix.xfer_func == V4L2_XFER_FUNC_SMPTE2084) type.transferFunction = kTransferSmpte2084;
    }

    V4l2Io& io_;
    int fd_;
};

class SystemIo : public V4l2Io {
public:
    // Takes /dev entries named video followed only by decimal digits and sorts them by number, so
    // video2 comes before video10; "video" alone and "video0a" are skipped.
    std::vector<std::string> nodes(int& error) override
    {
        std::vector<std::pair<long, std::string>> found;
        DIR* dir = ::opendir("/dev");
        if (!dir) {
            error = errno;
            return {};
        }
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
            char* end = nullptr;
            long number = std::strtol(name + 5, &end, 10);
            // A negative number such as "video-1" is skipped.
            if (*end == '\0' && number >= 0) found.emplace_back(number, std::string("/dev/") + name);
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& item : found) paths.push_back(std::move(item.second));
        error = 0;
        return paths;
    }

    // Looks for a /dev/v4l/by-id link whose target resolves to `node`; the matches are sorted and
    // the first is taken, so the same link is returned each time, and none gives an empty text.
    std::string stableLink(const std::string& node) override
    {
        const std::string folder = "/dev/v4l/by-id";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return {};
        std::vector<std::string> matches;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string link = folder + "/" + entry->d_name;
            char resolved[PATH_MAX];
            // A link that cannot be resolved, such as a dangling one, is passed over.
            if (::realpath(link.c_str(), resolved) && node == resolved) matches.push_back(link);
        }
        ::closedir(dir);
        std::sort(matches.begin(), matches.end());
        return matches.empty() ? std::string() : matches.front();
    }

    int open(const std::string& path, int& error) override
    {
        // Only video devices are opened: an identifier read back from settings may name
        // anything, and opening some devices (a terminal, a watchdog) is not harmless.
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            error = errno;
            return -1;
        }
        // Only character devices with the video major number pass; anything else fails with ENODEV
        // before it is opened.
        if (!S_ISCHR(status.st_mode) || major(status.st_rdev) != kVideoDeviceMajor) {
            error = ENODEV;
            return -1;
        }
        // Opened non-blocking, so that VIDIOC_DQBUF returns EAGAIN instead of waiting when no
        // buffer is filled.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
        return fd;
    }

    // Retries calls cut short by a signal and returns 0 or the errno.
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        int rc;
        do {
            rc = ::ioctl(fd, request, argument);
        } while (rc < 0 && errno == EINTR);
        return rc < 0 ? errno : 0;
    }

    void close(int fd) override { ::close(fd); }

    void* map(int fd, size_t length, int64_t offset, int& error) override
    {
        // Mapped shared, so the pictures the driver writes are seen in this mapping.
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
        if (address == MAP_FAILED) {
            error = errno;
            return nullptr;
        }
        error = 0;
        return address;
    }

    void unmap(void* address, size_t length) override { ::munmap(address, length); }
};

}  // namespace

// The base io cannot map: it fails with ENODEV, and unmap does nothing.
void* V4l2Io::map(int, size_t, int64_t, int& error)
{
    error = ENODEV;
    return nullptr;
}

void V4l2Io::unmap(void*, size_t) {}

// Blocks with no timeout until the device or the wake descriptor is ready; poll ignores a negative
// `fd`, and only the device's events are handed back.
int V4l2Io::wait(int fd, int wakeFd, short& events)
{
    pollfd fds[2] = {{fd, short(POLLIN | POLLPRI), 0}, {wakeFd, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, 2, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return errno;
    events = fds[0].revents;
    return 0;
}

bool v4l2_is_capture_node(const v4l2_capability& caps)
{
    // When device_caps is present it holds this node's own capabilities rather than those of the
    // whole device.
    uint32_t bits = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (bits & V4L2_CAP_VIDEO_CAPTURE) && (bits & V4L2_CAP_STREAMING);
}

// Pairs each walked type with its driver code; the formats found before a failure are kept even
// when that failure is returned.
MediaResult v4l2_native_formats(V4l2Io& io, int fd, std::vector<V4l2NativeFormat>& formats)
{
    FormatWalk walk(io, fd);
    MediaResult failure = walk.run();
    formats.clear();
    for (size_t i = 0; i < walk.types.size(); ++i) formats.push_back({walk.types[i], walk.pixelFormats[i]});
    return failure;
}

V4l2Io& v4l2_system_io()
{
    static SystemIo io;  // stateless
    return io;
}

CameraDeviceSource& camera_system_source()
{
    static V4l2CameraSource source(v4l2_system_io());  // stateless beyond the io
    return source;
}

// A failed node listing gives an empty list with its result; each node is opened, queried and
// closed again by Descriptor at the end of its pass.
CameraList V4l2CameraSource::listCameras()
{
    CameraList list;
    int error = 0;
    std::vector<std::string> nodes = io_.nodes(error);
    if (error != 0) {
        list.result = result_from_errno(error);
        return list;
    }
    for (const std::string& node : nodes) {
        int openError = 0;
        Descriptor fd(io_, io_.open(node, openError));
        if (fd.get() < 0) {
            list.skipped.push_back(node + ": cannot be opened: " + std::strerror(openError));
            continue;
        }
        v4l2_capability caps{};
        if (int failure = io_.ioctl(fd.get(), VIDIOC_QUERYCAP, &caps); failure != 0) {
            list.skipped.push_back(node + ": capability query failed: " + std::strerror(failure));
            continue;
        }
        if (!v4l2_is_capture_node(caps)) {
            list.skipped.push_back(node + ": not a video capture node");
            continue;
        }
        CameraEntry entry;
        std::string stable = io_.stableLink(node);
        // The by-id link is preferred as the key; the /dev node path serves when there is none.
        entry.symbolicLink = stable.empty() ? node : stable;
        std::string card = bounded_text(caps.card);
        if (!card.empty()) entry.friendlyName = card;
        // The loopback driver counts as a software source (0); any other driver counts as hardware
        // (1).
        entry.hardwareSource = bounded_text(caps.driver) == "v4l2 loopback" ? 0u : 1u;
        list.cameras.push_back(std::move(entry));
    }
    return list;
}

// The descriptor closes when this returns, so the reader only replays the formats the walk
// collected.
MediaResult V4l2CameraSource::open(const std::string& symbolicLink, std::unique_ptr<CameraReader>& reader)
{
    reader.reset();
    int openError = 0;
    Descriptor fd(io_, io_.open(symbolicLink, openError));
    if (fd.get() < 0) return result_from_errno(openError);
    v4l2_capability caps{};
    if (int failure = io_.ioctl(fd.get(), VIDIOC_QUERYCAP, &caps); failure != 0) return result_from_errno(failure);
    if (!v4l2_is_capture_node(caps)) return kInvalidMediaType;
    FormatWalk walk(io_, fd.get());
    MediaResult failure = walk.run();
    // A failed walk still yields a reader: its types come first, then the failure past the last of
    // them.
    reader = std::make_unique<V4l2Reader>(std::move(walk.types), failure);
    return kOk;
}

}  // namespace platform::media
