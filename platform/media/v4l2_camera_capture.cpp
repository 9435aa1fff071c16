/*
 * Implements the capture readers that V4l2CaptureSource::openCapture hands out over V4L2 mmap
 * streaming. A Stream owns the descriptor and the mapped buffers and is shared by the reader and
 * by each V4l2Sample. V4l2Reader keeps its request count and flags under one mutex, while its own
 * thread waits on the device and an eventfd, dequeues filled buffers and answers requests through
 * the callback. setCurrentType works only before the first readSample, which maps and queues the
 * buffers and starts streaming; shutdown joins the thread before streaming is turned off.
 */
#include "platform/media/v4l2_camera_capture.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::media {

namespace {

constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;

// The node's descriptor and its mapped buffers, shared by the reader and every sample it
// handed out, so that a sample outliving the reader still reads mapped memory.
class Stream {
public:
    // One mapped driver buffer, kept at the length VIDIOC_QUERYBUF reported so that unmapping
    // covers the whole mapping.
    struct Buffer {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    // Takes over `fd`; `io` must outlive the stream, since the destructor calls it.
    Stream(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
    // Runs when the reader and the last sample have let go, and unmaps whatever a partial start
    // left mapped.
    ~Stream()
    {
        for (const Buffer& buffer : buffers_) io_.unmap(buffer.address, buffer.length);
        io_.close(fd_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    V4l2Io& io() const { return io_; }
    int fd() const { return fd_; }
    size_t count() const { return buffers_.size(); }
    // `index` must be below count(); callers check a driver-given index first.
    const Buffer& buffer(uint32_t index) const { return buffers_[index]; }

    // Asks for, maps and queues the buffers, then starts streaming. Called once, before
    // any sample exists.
    MediaResult start(uint32_t count)
    {
        v4l2_requestbuffers request{};
        request.count = count;
        request.type = kCapture;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant fewer or more buffers than asked, and it writes the granted number
        // back into request.count.
        if (int error = io_.ioctl(fd_, VIDIOC_REQBUFS, &request)) return result_from_errno(error);
        if (request.count < 2) return kOutOfMemory;  // one buffer cannot be filled while another is read
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer query{};
            query.index = index;
            query.type = kCapture;
            query.memory = V4L2_MEMORY_MMAP;
            if (int error = io_.ioctl(fd_, VIDIOC_QUERYBUF, &query)) return result_from_errno(error);
            if (query.length == 0) return kOutOfMemory;
            int error = 0;
            // The offset from VIDIOC_QUERYBUF tells the driver which buffer to map.
            void* address = io_.map(fd_, query.length, query.m.offset, error);
            if (!address) return result_from_errno(error);
            // A buffer is recorded only once its mapping succeeded, so the destructor unmaps only
            // real mappings.
            buffers_.push_back({static_cast<uint8_t*>(address), query.length});
        }
        // streaming_ is written under the same mutex that stop and requeue read it under.
        std::lock_guard lock(mutex_);
        for (uint32_t index = 0; index < buffers_.size(); ++index)
            if (int error = queue(index)) return result_from_errno(error);
        v4l2_event_subscription subscription{};
        subscription.type = V4L2_EVENT_SOURCE_CHANGE;
        io_.ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &subscription);  // drivers without the event just never send it
        int type = kCapture;
        // EBUSY and ENODEV keep their own results (sharing violation, device invalidated); any
        // other refusal becomes kStartStreamingFailed.
        if (int error = io_.ioctl(fd_, VIDIOC_STREAMON, &type)) {
            if (error == EBUSY || error == ENODEV) return result_from_errno(error);
            return kStartStreamingFailed;
        }
        streaming_ = true;
        return kOk;
    }

    // The driver lets go of every buffer; a sample released afterwards is not queued again.
    void stop()
    {
        std::lock_guard lock(mutex_);
        if (!streaming_) return;
        streaming_ = false;
        int type = kCapture;
        io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }

    // A buffer goes back to the driver, unless streaming has stopped.
    void requeue(uint32_t index)
    {
        std::lock_guard lock(mutex_);
        if (streaming_) queue(index);
    }

private:
    // Returns 0 or the errno of VIDIOC_QBUF; the caller holds mutex_.
    int queue(uint32_t index)
    {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = kCapture;
        buffer.memory = V4L2_MEMORY_MMAP;
        return io_.ioctl(fd_, VIDIOC_QBUF, &buffer);
    }

    V4l2Io& io_;
    const int fd_;
    std::vector<Buffer> buffers_;
    std::mutex mutex_;  // the streaming flag against a release on another thread
    bool streaming_ = false;
};

// One dequeued buffer; the last reference gives it back to the driver.
class V4l2Sample : public CaptureSample {
public:
    // The sample holds the stream, so the buffer stays mapped as long as the sample lives; `used`
    // is the byte count of the picture.
    V4l2Sample(std::shared_ptr<Stream> stream, uint32_t index, size_t used, int32_t pitch)
        : stream_(std::move(stream)), index_(index), used_(used), pitch_(pitch)
    {}
    // The stream is still alive here because this sample holds it.
    ~V4l2Sample() override { stream_->requeue(index_); }
    // No locking takes place: scan0 and start are both the mapped buffer start, length is the
    // whole mapping, not the used bytes, and pitch is the reader's pitch at dequeue time.
    MediaResult lock(const uint8_t*& scan0, int32_t& pitch, const uint8_t*& start, size_t& length) override
    {
        const Stream::Buffer& buffer = stream_->buffer(index_);
        scan0 = buffer.address;
        start = buffer.address;
        pitch = pitch_;
        length = buffer.length;
        return kOk;
    }
    void unlock() override {}
    size_t currentLength() const override { return used_; }

private:
    std::shared_ptr<Stream> stream_;
    uint32_t index_;
    size_t used_;
    int32_t pitch_;
};

// An eventfd that wakes the reader's thread out of its wait.
class WakeFd {
public:
    // Non-blocking, so that drain returns at once when the counter is zero; fd_ is -1 if eventfd
    // fails, which openCapture checks.
    WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int fd() const { return fd_; }
    // Adds one to the eventfd counter; several signals before one drain give a single wake-up.
    void signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);  // a full counter is still a wake-up
    }
    // One read resets the counter to zero; a read on a zero counter fails with EAGAIN and is
    // ignored.
    void drain() const
    {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
    }

private:
    int fd_;
};

// Maps the driver's YCbCr encoding to the matrix numbering of CaptureType::yuvMatrix.
std::optional<uint32_t> matrix_of(uint32_t encoding)
{
    switch (encoding) {
        case V4L2_YCBCR_ENC_601:
        case V4L2_YCBCR_ENC_XV601:
            return 2u;
        case V4L2_YCBCR_ENC_709:
        case V4L2_YCBCR_ENC_XV709:
            return 1u;
        case V4L2_YCBCR_ENC_DEFAULT:
            return std::nullopt;  // unspecified: the picture height decides
        default:
            return 7u;  // BT.2020 and others: a matrix the capture refuses by name
    }
}

// An explicit quantization wins; with the default quantization only the JPEG colour space gives a
// range, else it stays unspecified.
std::optional<uint32_t> range_of(uint32_t quantization, uint32_t colorspace)
{
    if (quantization == V4L2_QUANTIZATION_FULL_RANGE) return 1u;
    if (quantization == V4L2_QUANTIZATION_LIM_RANGE) return 2u;
    if (colorspace == V4L2_COLORSPACE_JPEG) return 1u;  // JPEG's YCbCr is full range by definition
    return std::nullopt;
}

// The caller's threads and the reader thread share the fields below mutex_; every callback runs on
// the reader thread.
class V4l2Reader : public CaptureReader {
public:
    // The thread starts in the initialiser list, after every other member, so run sees them
    // constructed.
    V4l2Reader(std::shared_ptr<Stream> stream, std::vector<V4l2NativeFormat> formats, MediaResult walkFailure,
               std::shared_ptr<CaptureCallback> callback, std::unique_ptr<WakeFd> wake)
        : stream_(std::move(stream)),
          formats_(std::move(formats)),
          walkFailure_(walkFailure),
          callback_(std::move(callback)),
          wake_(std::move(wake)),
          thread_([this] { run(); })
    {}
    ~V4l2Reader() override { shutdown(); }

    MediaResult nativeType(uint32_t index, CaptureType& type) override
    {
        // Past the last format the walk's own failure is reported if the walk stopped on one,
        // otherwise kNoMoreTypes.
        if (index >= formats_.size()) return failed(walkFailure_) ? walkFailure_ : kNoMoreTypes;
        // Only the native part is filled; colour, stride and header fields are left empty.
        type = CaptureType{};
        type.native = formats_[index].type;
        return kOk;
    }

    MediaResult setCurrentType(uint32_t index) override
    {
        std::lock_guard lock(mutex_);
        if (shut_) return kShutdown;
        if (started_) return kInvalidRequest;  // the format is fixed once the buffers exist
        if (index >= formats_.size()) return kNoMoreTypes;
        const V4l2NativeFormat& chosen = formats_[index];
        v4l2_format format{};
        format.type = kCapture;
        format.fmt.pix.pixelformat = chosen.pixelFormat;
        // The width sits in the upper 32 bits; with no frame size both become 0 and the driver
        // picks a size.
        format.fmt.pix.width = uint32_t(chosen.type.frameSize.value_or(0) >> 32);
        format.fmt.pix.height = uint32_t(chosen.type.frameSize.value_or(0));
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may adjust the request; currentType reports what it settled on.
        if (int error = stream_->io().ioctl(stream_->fd(), VIDIOC_S_FMT, &format)) return result_from_errno(error);
        if (chosen.type.frameRate) {
            v4l2_streamparm parameters{};
            parameters.type = kCapture;
            // Seconds per frame, the inverse of the frame rate.
            parameters.parm.capture.timeperframe.numerator = uint32_t(*chosen.type.frameRate);
            // For example 30/1 frames per second, packed as upper 30 and lower 1, asks for 1/30
            // seconds per frame.
            parameters.parm.capture.timeperframe.denominator = uint32_t(*chosen.type.frameRate >> 32);
            int error = stream_->io().ioctl(stream_->fd(), VIDIOC_S_PARM, &parameters);
            // A driver without rate control runs at its one rate, which currentType reports.
            if (error != 0 && error != ENOTTY && error != EINVAL) return result_from_errno(error);
        }
        // Recorded only after the format was set, so currentType takes the rate and transfer only
        // of an accepted choice.
        chosen_ = int(index);
        return kOk;
    }

    // Reads the format the driver holds now, not the chosen entry, and fills the colour fields the
    // walk does not collect.
    MediaResult currentType(CaptureType& type) override
    {
        std::lock_guard lock(mutex_);
        if (shut_) return kShutdown;
        v4l2_format format{};
        format.type = kCapture;
        if (int error = stream_->io().ioctl(stream_->fd(), VIDIOC_G_FMT, &format)) return result_from_errno(error);
        const v4l2_pix_format& pix = format.fmt.pix;
        type = CaptureType{};
        // The driver's code first; a walked format with the same code replaces it with the walk's
        // subtype, e.g. the desktop name for YUYV.
        type.native.subtype = media_subtype_from_fourcc(pix.pixelformat);
        for (const V4l2NativeFormat& known : formats_)
            if (known.pixelFormat == pix.pixelformat) type.native.subtype = known.type.subtype;  // desktop naming
        type.native.frameSize = NativeMediaType::pack(pix.width, pix.height);
        // Only V4L2_FIELD_NONE counts as progressive; any other field is reported as interleaved
        // upper first.
        type.native.interlaceMode =
            pix.field == V4L2_FIELD_NONE ? kInterlaceProgressive : kInterlaceFieldInterleavedUpperFirst;
        // Rate and transfer come from the chosen entry; the driver's own rate below replaces the
        // rate when it reports one.
        if (chosen_ >= 0) {
            type.native.frameRate = formats_[size_t(chosen_)].type.frameRate;
            type.native.transferFunction = formats_[size_t(chosen_)].type.transferFunction;
        }
        v4l2_streamparm parameters{};
        parameters.type = kCapture;
        // Seconds per frame 1/30 are packed as 30 over 1 frames per second; a zero part keeps the
        // chosen entry's rate.
        if (stream_->io().ioctl(stream_->fd(), VIDIOC_G_PARM, &parameters) == 0) {
            const v4l2_fract& perFrame = parameters.parm.capture.timeperframe;
            if (perFrame.numerator != 0 && perFrame.denominator != 0)
                type.native.frameRate = NativeMediaType::pack(perFrame.denominator, perFrame.numerator);
        }
        type.yuvMatrix = matrix_of(pix.ycbcr_enc);
        type.nominalRange = range_of(pix.quantization, pix.colorspace);
        // A stride of 0, or one too large for int32_t, leaves defaultStride empty.
        if (pix.bytesperline > 0 && pix.bytesperline <= uint32_t(INT32_MAX))
            type.defaultStride = int32_t(pix.bytesperline);
        // Samples take this pitch; 0 when no stride is known.
        pitch_ = type.defaultStride.value_or(0);
        return kOk;
    }

    // The first call maps the buffers and starts streaming; every successful call asks for one
    // answer from the thread.
    MediaResult readSample() override
    {
        std::lock_guard lock(mutex_);
        if (shut_) return kShutdown;
        if (!started_) {
            if (pitch_ == 0) {  // no currentType asked: the pitch comes from the driver now
                v4l2_format format{};
                format.type = kCapture;
                if (stream_->io().ioctl(stream_->fd(), VIDIOC_G_FMT, &format) == 0)
                    pitch_ = int32_t(std::min<uint32_t>(format.fmt.pix.bytesperline, INT32_MAX));
            }
            const MediaResult started = stream_->start(V4l2CaptureSource::kBufferCount);
            // On failure no request is counted and started_ stays false.
            if (failed(started)) return started;
            started_ = true;
        }
        // The thread dequeues one buffer for each outstanding request; the signal wakes it from
        // its wait.
        ++outstanding_;
        wake_->signal();
        return kOk;
    }

    // Only the flag is set; the thread drops the pending requests and calls onFlush.
    MediaResult flush() override
    {
        std::lock_guard lock(mutex_);
        if (shut_) return kShutdown;
        flushing_ = true;
        wake_->signal();
        return kOk;
    }

    // The flag is set and the thread woken under the lock, but the join happens outside it because
    // the thread takes the same mutex before it can leave.
    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            if (shut_) return;
            shut_ = true;
            wake_->signal();
        }
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // refused by contract; leaving is better than a self-join
        else
            thread_.join();
        // After the join no dequeue can run; buffers in samples still held stay mapped, but their
        // release no longer requeues them.
        stream_->stop();
    }

private:
    // Each pass checks the flags under the lock, waits without it, then checks again, because a
    // flush, shutdown or request may arrive during the wait.
    void run()
    {
        for (;;) {
            bool reading = false;
            {
                std::unique_lock lock(mutex_);
                if (shut_) return;
                // A flush zeroes the request count; onFlush is called outside the lock, so it may
                // call back into readSample or flush.
                if (flushing_) {
                    flushing_ = false;
                    outstanding_ = 0;
                    lock.unlock();
                    callback_->onFlush();
                    continue;
                }
                reading = outstanding_ > 0;
            }
            short events = 0;
            // With no request outstanding the device descriptor is passed as -1, so only the wake
            // descriptor is watched and filled buffers stay with the driver.
            const int waitError = stream_->io().wait(reading ? stream_->fd() : -1, wake_->fd(), events);
            // Draining after every wake-up keeps a stale count from ending the next wait at once.
            wake_->drain();
            {
                std::lock_guard lock(mutex_);
                if (shut_ || flushing_ || !reading) continue;  // the top of the loop sees to them
            }
            // A failed wait answers one request with the failed status.
            if (waitError != 0) {
                answer(result_from_errno(waitError), 0, 0, nullptr);
            } else if (events & POLLPRI) {
                v4l2_event event{};
                if (stream_->io().ioctl(stream_->fd(), VIDIOC_DQEVENT, &event) == 0 &&
                    event.type == V4L2_EVENT_SOURCE_CHANGE)
                    answer(kOk, kReadNativeTypeChanged, 0, nullptr);
            } else if (events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
                dequeue();
            }
        }
    }

    // Takes one filled buffer and answers at most one request; EAGAIN and damaged buffers answer
    // none, so the request stays pending.
    void dequeue()
    {
        v4l2_buffer buffer{};
        buffer.type = kCapture;
        buffer.memory = V4L2_MEMORY_MMAP;
        const int error = stream_->io().ioctl(stream_->fd(), VIDIOC_DQBUF, &buffer);
        if (error == EAGAIN) return;  // woken without a filled buffer: wait again
        // A vanished device is answered with kOk and the kReadError flag rather than a failed
        // status.
        if (error == ENODEV) return answer(kOk, kReadError, 0, nullptr);
        if (error == EPIPE) return answer(kOk, kReadEndOfStream, 0, nullptr);
        if (error != 0) return answer(result_from_errno(error), 0, 0, nullptr);
        // An index the driver should not give out fails the read with EIO rather than reaching
        // past the buffer list.
        if (buffer.index >= stream_->count()) return answer(result_from_errno(EIO), 0, 0, nullptr);
        if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
            stream_->requeue(buffer.index);  // a damaged picture: the read waits for the next one
            return;
        }
        // An empty last buffer carries no picture: it goes back to the driver and the read ends
        // the stream.
        if ((buffer.flags & V4L2_BUF_FLAG_LAST) && buffer.bytesused == 0) {
            stream_->requeue(buffer.index);
            return answer(kOk, kReadEndOfStream, 0, nullptr);
        }
        // Clamped so that currentLength never exceeds the mapping.
        const size_t used = std::min<size_t>(buffer.bytesused, stream_->buffer(buffer.index).length);
        // For example 2 s and 500000 µs give 20,000,000 + 5,000,000 = 25,000,000 units of 100 ns.
        const int64_t time100ns =
            int64_t(buffer.timestamp.tv_sec) * 10'000'000 + int64_t(buffer.timestamp.tv_usec) * 10;
        // The buffer goes back to the driver when the last reference to this sample goes, on
        // whichever thread drops it.
        auto sample = std::make_shared<V4l2Sample>(stream_, buffer.index, used, pitch_);
        answer(kOk, 0, time100ns, std::move(sample));
    }

    // One read request is answered.
    void answer(MediaResult status, uint32_t flags, int64_t time100ns, std::shared_ptr<CaptureSample> sample)
    {
        {
            std::lock_guard lock(mutex_);
            if (outstanding_ > 0) --outstanding_;
        }
        callback_->onReadSample(status, flags, time100ns, std::move(sample));
    }

    std::shared_ptr<Stream> stream_;
    const std::vector<V4l2NativeFormat> formats_;
    const MediaResult walkFailure_;
    std::shared_ptr<CaptureCallback> callback_;
    const std::unique_ptr<WakeFd> wake_;
    std::mutex mutex_;  // everything below, and the descriptor's format requests
    int outstanding_ = 0;
    bool flushing_ = false;
    bool shut_ = false;
    bool started_ = false;
    // -1 while no format has been chosen.
    int chosen_ = -1;
    // Set by currentType or by the first readSample; each sample carries the value it had at
    // dequeue time.
    int32_t pitch_ = 0;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace

// Opens the node, checks it can capture and stream, walks its formats and builds a reader that
// owns the descriptor and a wake eventfd.
MediaResult V4l2CaptureSource::openCapture(const std::string& symbolicLink, std::shared_ptr<CaptureCallback> callback,
                                           std::unique_ptr<CaptureReader>& reader)
{
    // Cleared first so that any failure leaves the caller without a reader.
    reader.reset();
    int openError = 0;
    const int fd = io_.open(symbolicLink, openError);
    if (fd < 0) return result_from_errno(openError);
    auto stream = std::make_shared<Stream>(io_, fd);  // closes the descriptor on every way out
    v4l2_capability caps{};
    if (int failure = io_.ioctl(fd, VIDIOC_QUERYCAP, &caps)) return result_from_errno(failure);
    if (!v4l2_is_capture_node(caps)) return kInvalidMediaType;
    std::vector<V4l2NativeFormat> formats;
    // A failed walk does not stop the open: the formats gathered so far are kept, and the failure
    // is reported by nativeType past the last of them.
    const MediaResult walked = v4l2_native_formats(io_, fd, formats);
    auto wake = std::make_unique<WakeFd>();
    // errno still holds the eventfd failure from the WakeFd constructor.
    if (wake->fd() < 0) return result_from_errno(errno);
    reader = std::make_unique<V4l2Reader>(std::move(stream), std::move(formats), walked, std::move(callback),
                                          std::move(wake));
    return kOk;
}

CaptureDeviceSource& capture_system_source()
{
    // A function-local static is built once, on first use, even with concurrent callers.
    static V4l2CaptureSource source(v4l2_system_io());  // stateless beyond the io
    return source;
}

}  // namespace platform::media
