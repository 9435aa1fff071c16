// A camera's capture over V4L2 streaming as the local camera capture runs it, against a
// driver whose every streaming answer comes from the input: the format it sets and reports
// (pixel format, size, line pitch, field order, colour description), the frame interval,
// how many buffers it grants and how long each is, what a wait sees, and each dequeued
// buffer (its index, flags, valid bytes and time), besides the error of each request. The
// node lists an NV12 and a YUYV format of one size at 30 frames a second; capture chooses
// one, reads the format the driver then reports, and goes on only where that is the format
// it chose. Then it asks for one sample at a time, uploads each raw picture to the GPU as
// capture does and gives the buffer back; the first failure ends the capture, which
// flushes the reader and shuts it down. Whatever the driver says, every read is answered
// at most once, a sample never claims more valid bytes than its buffer holds, the upload
// reads nothing outside the buffer (mapped as exactly its length), and when the reader and
// its samples are gone every buffer is unmapped and the node closed.
//
// The reader's thread and the harness's take the driver's answers in turn: the harness
// asks only while no read is outstanding, and the reader's thread takes answers only while
// one is, so an input always plays the same way.
//
// Input: the width and the height of the listed formats (two bytes each), a byte whose
// lowest bit chooses the format, then the driver's answers as the requests come.
#include "platform/media/v4l2_camera_capture.h"
#include "sources/camera_capture_media.h"
#include "sources/camera_media.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/platform/media/scripted_v4l2_io.h"
#include "video/gpu/gpu_camera_uploader.h"
#include "video/gpu/gpu_device.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace platform::media;

namespace {

// The longest buffer the driver may grant; longer ones fail to map.
constexpr uint32_t kLongestBuffer = 1u << 21;

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The listed node from a script, the streaming requests from the input.
class DriverIo : public ScriptedIo {
public:
    DriverIo(FuzzBytes& in, uint32_t width, uint32_t height) : in_(in)
    {
        ScriptedNode node;
        for (const uint32_t pixelFormat : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV}) {
            ScriptedFormat format;
            format.pixelFormat = pixelFormat;
            ScriptedSize size;
            size.width = width;
            size.height = height;
            size.intervals = {{1, 30}};
            format.sizes = {size};
            node.formats.push_back(format);
        }
        devices["/dev/video0"] = node;
    }

    int ioctl(int fd, unsigned long request, void* argument) override
    {
        std::lock_guard lock(mutex_);
        switch (request) {
            case VIDIOC_S_FMT:
            case VIDIOC_S_PARM:
            case VIDIOC_QBUF:
            case VIDIOC_SUBSCRIBE_EVENT:
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return error();
            case VIDIOC_G_FMT: {
                if (const int failure = error()) return failure;
                v4l2_pix_format& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
                static const uint32_t formats[] = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG,
                                                   V4L2_PIX_FMT_GREY};
                pix.pixelformat = formats[in_.byte() & 3];
                pix.width = uint32_t(in_.number(2));
                pix.height = uint32_t(in_.number(2));
                pix.bytesperline = uint32_t(in_.number(4));
                pix.field = in_.byte() % 10;
                pix.colorspace = in_.byte() % 13;
                pix.ycbcr_enc = in_.byte() % 10;
                pix.quantization = in_.byte() % 3;
                return 0;
            }
            case VIDIOC_G_PARM: {
                if (const int failure = error()) return failure;
                v4l2_fract& perFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
                perFrame.numerator = in_.byte();
                perFrame.denominator = in_.byte();
                return 0;
            }
            case VIDIOC_REQBUFS: {
                if (const int failure = error()) return failure;
                static_cast<v4l2_requestbuffers*>(argument)->count = in_.byte() % 8;
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                if (const int failure = error()) return failure;
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                buffer->length = uint32_t(in_.number(3));
                buffer->m.offset = buffer->index << 12;
                return 0;
            }
            case VIDIOC_DQBUF: {
                if (const int failure = error()) return failure;
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                buffer->index = in_.byte();
                const uint8_t flags = in_.byte();
                buffer->flags = (flags & 1 ? V4L2_BUF_FLAG_ERROR : 0) | (flags & 2 ? V4L2_BUF_FLAG_LAST : 0);
                buffer->bytesused = uint32_t(in_.number(4));
                buffer->timestamp.tv_sec = long(in_.number(4));
                buffer->timestamp.tv_usec = long(in_.number(4));
                return 0;
            }
            case VIDIOC_DQEVENT: {
                if (const int failure = error()) return failure;
                static_cast<v4l2_event*>(argument)->type = in_.byte() & 1 ? V4L2_EVENT_SOURCE_CHANGE : V4L2_EVENT_EOS;
                return 0;
            }
            default:
                return ScriptedIo::ioctl(fd, request, argument);
        }
    }

    void* map(int, size_t length, int64_t, int& failure) override
    {
        std::lock_guard lock(mutex_);
        if (length > kLongestBuffer) {
            failure = ENOMEM;
            return nullptr;
        }
        failure = 0;
        ++mappings_;
        return new uint8_t[length];
    }
    void unmap(void* address, size_t) override
    {
        std::lock_guard lock(mutex_);
        --mappings_;
        delete[] static_cast<uint8_t*>(address);
    }

    // While a read is outstanding (`fd` given) the input says what the device has, until it
    // runs out; then, as always without a read, only the reader's own wake-up ends the wait.
    int wait(int fd, int wakeFd, short& events) override
    {
        events = 0;
        {
            std::lock_guard lock(mutex_);
            if (fd >= 0 && !in_.done()) {
                const uint8_t seen = in_.byte();
                if (seen < 8) {
                    static const int failures[] = {EINTR, EBADF, ENOMEM, EINVAL, EIO, ENODEV, EFAULT, EAGAIN};
                    return failures[seen];
                }
                static const short kinds[] = {POLLIN, POLLPRI, POLLERR, POLLHUP, POLLNVAL};
                for (int bit = 0; bit < 5; ++bit)
                    if (seen >> (bit + 3) & 1) events |= kinds[bit];
                return 0;
            }
            if (fd >= 0) {
                starved_ = true;
                changed_.notify_all();
            }
        }
        pollfd wake{wakeFd, POLLIN, 0};
        while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {}
        return 0;
    }

    // Waits until `done`, or until the reader's thread waits for a device that has nothing
    // more to say; whether `done`.
    template <typename Done>
    bool waitUntil(std::unique_lock<std::mutex>& lock, Done done)
    {
        changed_.wait(lock, [&] { return starved_ || done(); });
        return done();
    }
    std::mutex& mutex() { return mutex_; }
    std::condition_variable& changed() { return changed_; }
    int mappings() const { return mappings_; }

private:
    // The error of a request: most succeed.
    int error()
    {
        const uint8_t answer = in_.byte();
        if (answer < 0xC0) return 0;
        static const int failures[] = {EINVAL, EBUSY, ENODEV, EIO,    EAGAIN,    EPIPE, ENOTTY, ENOMEM,
                                       EINTR,  EPERM, EFAULT, ENOSPC, ETIMEDOUT, EBADF, ENXIO,  EOVERFLOW};
        return failures[answer & 15];
    }

    FuzzBytes& in_;
    std::mutex mutex_;  // the input, the mappings and what the harness waits for
    std::condition_variable changed_;
    bool starved_ = false;
    int mappings_ = 0;
};

// The answers of the reader, as capture's callback takes them.
class Answers : public CaptureCallback {
public:
    explicit Answers(DriverIo& io) : io_(io) {}
    void onReadSample(MediaResult status, uint32_t flags, int64_t, std::shared_ptr<CaptureSample> sample) override
    {
        std::lock_guard lock(io_.mutex());
        if (++answered > asked) fault("a read was answered more than once");
        this->status = status;
        this->flags = flags;
        this->sample = std::move(sample);
        io_.changed().notify_all();
    }
    void onFlush() override
    {
        std::lock_guard lock(io_.mutex());
        flushed = true;
        io_.changed().notify_all();
    }
    void onEvent(MediaResult) override {}

    int asked = 0, answered = 0;
    bool flushed = false;
    MediaResult status = kOk;
    uint32_t flags = 0;
    std::shared_ptr<CaptureSample> sample;

private:
    DriverIo& io_;
};

GpuCameraUploader& uploader()
{
    static GpuCameraUploader made;
    static const bool opened = [] {
        QString error;
        if (!made.open(GpuDevice::probe().selectedLuid, error)) fault("no adapter for the upload");
        return true;
    }();
    (void)opened;
    return made;
}

// A sample's buffer as the reader shows it: within its mapping, no more valid bytes than it holds.
void checkLayout(CaptureSample& sample)
{
    const uint8_t *scan0 = nullptr, *start = nullptr;
    int32_t pitch = 0;
    size_t length = 0;
    if (failed(sample.lock(scan0, pitch, start, length))) return;
    if (!start || scan0 < start || scan0 > start + length) fault("the first scan line lies outside the buffer");
    if (sample.currentLength() > length) fault("a sample claims more valid bytes than its buffer holds");
    sample.unlock();
}

// Samples one at a time until the first failure, as capture reads them.
void capture(CaptureReader& reader, DriverIo& io, Answers& answers, const CaptureType& type,
             const LocalCameraProfile& profile)
{
    for (;;) {
        {
            std::lock_guard lock(io.mutex());
            ++answers.asked;
        }
        if (failed(reader.readSample())) return;
        std::shared_ptr<CaptureSample> sample;
        {
            std::unique_lock lock(io.mutex());
            if (!io.waitUntil(lock, [&] { return answers.answered == answers.asked; })) return;
            if (failed(answers.status) ||
                (answers.flags & (kReadError | kReadEndOfStream | kReadNativeTypeChanged | kReadCurrentTypeChanged)))
                return;
            sample = std::move(answers.sample);
        }
        if (!sample) continue;
        checkLayout(*sample);
        QString error;
        const VideoFrame frame = CameraMedia::uploadSample(*sample, type, profile, uploader(), error);
        if (frame.hasPicture() == !error.isEmpty()) fault("the upload's picture and error disagree");
        if (!frame.hasPicture()) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    const auto width = static_cast<uint32_t>(in.number(2));
    const auto height = static_cast<uint32_t>(in.number(2));
    const uint32_t chosen = in.byte() & 1;
    DriverIo io(in, width, height);
    {
        V4l2CaptureSource source(io);
        auto answers = std::make_shared<Answers>(io);
        std::unique_ptr<CaptureReader> reader;
        if (failed(source.openCapture("/dev/video0", answers, reader))) return 0;
        CaptureType listed, reported;
        if (!failed(reader->nativeType(chosen, listed))) {
            const LocalCameraProfile wanted = CameraMedia::profile(listed.native);
            if (wanted.usable() && !failed(reader->setCurrentType(chosen)) && !failed(reader->currentType(reported))) {
                const LocalCameraProfile profile = CameraMedia::profile(reported.native);
                if (profile.usable() && profile.matches(wanted)) capture(*reader, io, *answers, reported, profile);
            }
        }
        // Capture's stop: a flush that is answered, then the shutdown.
        if (!failed(reader->flush())) {
            std::unique_lock lock(io.mutex());
            io.changed().wait(lock, [&] { return answers->flushed; });
        }
        std::shared_ptr<CaptureSample> left;
        {
            std::lock_guard lock(io.mutex());
            left = std::move(answers->sample);
        }
        left.reset();
        reader.reset();
    }
    if (io.mappings() != 0) fault("a buffer stayed mapped after the reader and its samples went");
    if (!io.openFds.empty()) fault("the node stayed open after the reader went");
    return 0;
}
