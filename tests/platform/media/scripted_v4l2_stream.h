/*
 * Extends the listing script with a streaming capture node. S_FMT stores a format whose line and
 * image sizes the script derives, REQBUFS allocates in-memory buffers that map hands out by
 * offset, QBUF and DQBUF move buffer indices through a queue, and DQBUF fills the oldest queued
 * buffer from the front of a queue of scripted deliveries. Tests push deliveries from their own
 * thread while the reader blocks in wait, which polls an eventfd bumped by deliver and QBUF
 * together with the reader's wake descriptor. One mutex guards all state, and a condition variable
 * lets tests wait for buffers to come back.
 */
#pragma once

#include "tests/platform/media/scripted_v4l2_io.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::media {

// What the scripted device does at its next dequeue: fill a buffer, fail with an errno,
// or raise a source-change event.
struct ScriptedDelivery {
    enum Kind { Frame, Failure, SourceChange } kind = Frame;
    // For a Frame, the picture is copied into the next queued buffer, cut to that buffer's size.
    std::vector<uint8_t> bytes;
    int64_t microseconds = 0;  // the buffer's time stamp
    uint32_t flags = 0;        // V4L2_BUF_FLAG_ERROR, …
    int error = 0;             // Failure: the errno of the dequeue (ENODEV stays for good)
};

// A streaming capture node played from a script on top of the listing script: formats as
// the driver sets them, mmap buffers in memory, queued deliveries, and a wait that wakes
// on a delivery or on the reader's own wake descriptor. Every call may come from any
// thread. Counts buffers and mappings so that tests can see them all come back.
class ScriptedStreamIo : public ScriptedIo {
public:
    // The eventfd is nonblocking, so draining it never stalls wait; its counter only wakes poll,
    // and the real state stays under mutex_.
    ScriptedStreamIo() : ready_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~ScriptedStreamIo() override { ::close(ready_); }

    // Driver behaviour.
    uint32_t bufferCount = 4;
    // Each nonzero value is returned by REQBUFS, by STREAMON, or by both S_PARM and G_PARM.
    int reqbufsError = 0, streamonError = 0, sparmError = 0;
    std::optional<v4l2_pix_format> forced;  // the driver picks this instead of what was asked
    // G_FMT reads these on every call, so tests may change them between calls without setting a
    // format again.
    uint32_t ycbcrEncoding = V4L2_YCBCR_ENC_DEFAULT, quantization = V4L2_QUANTIZATION_DEFAULT;
    uint32_t colorspace = V4L2_COLORSPACE_SRGB;

    void deliver(ScriptedDelivery delivery)
    {
        std::lock_guard lock(mutex_);
        deliveries_.push_back(std::move(delivery));
        // Called under the lock; it wakes a poll in wait as well as a waitQueued caller.
        poke();
    }
    void deliverFrame(std::vector<uint8_t> bytes, int64_t microseconds)
    {
        deliver({ScriptedDelivery::Frame, std::move(bytes), microseconds});
    }

    // Views for the tests, under the device's lock.
    size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return deliveries_.size();
    }
    size_t queuedBuffers() const
    {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }
    int mapped() const
    {
        std::lock_guard lock(mutex_);
        return mappings_;
    }
    bool streaming() const
    {
        std::lock_guard lock(mutex_);
        return streaming_;
    }
    v4l2_pix_format format() const
    {
        std::lock_guard lock(mutex_);
        return format_;
    }
    v4l2_fract timePerFrame() const
    {
        std::lock_guard lock(mutex_);
        return timePerFrame_;
    }
    // Waits (bounded) until `count` buffers are with the driver again.
    bool waitQueued(size_t count, int ms = 10000)
    {
        std::unique_lock lock(mutex_);
        // Woken by QBUF, STREAMOFF and each dequeued frame; the result is false when the count is
        // not reached in time.
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return queued_.size() == count; });
    }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        // Each request runs under the device lock, so a test thread and the reader thread never
        // see a half-made change.
        std::lock_guard lock(mutex_);
        switch (request) {
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                // The format is locked while streaming or once REQBUFS has allocated buffers; a
                // REQBUFS with count 0 empties buffers_ and unlocks it again.
                if (streaming_ || !buffers_.empty()) return EBUSY;
                format_ = forced ? *forced : f->fmt.pix;
                // The field is forced to progressive. For example, NV12 8x4 gives 8 bytes per line
                // and 8*4*3/2 = 48 bytes per image, and YUYV 8x4 gives 16 and 64.
                format_.field = V4L2_FIELD_NONE;
                format_.bytesperline = lineBytes(format_);
                format_.sizeimage = imageBytes(format_);
                f->fmt.pix = format_;
                return 0;
            }
            case VIDIOC_G_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                f->fmt.pix = format_;
                f->fmt.pix.ycbcr_enc = ycbcrEncoding;
                f->fmt.pix.quantization = quantization;
                f->fmt.pix.colorspace = colorspace;
                return 0;
            }
            case VIDIOC_S_PARM: {
                if (sparmError) return sparmError;
                timePerFrame_ = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
                return 0;
            }
            case VIDIOC_G_PARM: {
                if (sparmError) return sparmError;
                static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = timePerFrame_;
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                if (reqbufsError) return reqbufsError;
                // The count asked for is cut to bufferCount and written back. Each buffer holds
                // sizeimage bytes, and at least one byte.
                r->count = std::min(r->count, bufferCount);
                buffers_.assign(r->count, std::vector<uint8_t>(std::max<size_t>(format_.sizeimage, 1)));
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= buffers_.size()) return EINVAL;
                b->length = uint32_t(buffers_[b->index].size());
                // The mmap offset is the index times 4096, and map shifts it back: index 3 gives
                // offset 12288, which maps back to 3.
                b->m.offset = b->index << 12;
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= buffers_.size()) return EINVAL;
                for (uint32_t index : queued_)
                    if (index == b->index) return EINVAL;  // queued twice: a fault of the reader
                // Indices join the queue in order, and dequeue fills the oldest first.
                queued_.push_back(b->index);
                poke();
                return 0;
            }
            case VIDIOC_DQBUF:
                return dequeue(*static_cast<v4l2_buffer*>(arg));
            case VIDIOC_DQEVENT: {
                // An event exists only while a source change heads the deliveries; taking it pops
                // it, so the frames behind it come next.
                if (deliveries_.empty() || deliveries_.front().kind != ScriptedDelivery::SourceChange) return ENOENT;
                deliveries_.pop_front();
                auto* e = static_cast<v4l2_event*>(arg);
                e->type = V4L2_EVENT_SOURCE_CHANGE;
                return 0;
            }
            case VIDIOC_SUBSCRIBE_EVENT:
                return 0;
            case VIDIOC_STREAMON:
                if (streamonError) return streamonError;
                streaming_ = true;
                return 0;
            case VIDIOC_STREAMOFF:
                streaming_ = false;
                // STREAMOFF hands every queued buffer back and wakes waitQueued.
                queued_.clear();
                changed_.notify_all();
                return 0;
            default:
                break;
        }
        return ScriptedIo::ioctl(fd, request, arg);
    }

    // Closing the node frees its buffers, as the driver does.
    void close(int fd) override
    {
        std::lock_guard lock(mutex_);
        ScriptedIo::close(fd);
        buffers_.clear();
        queued_.clear();
        streaming_ = false;
        // Clearing gone_ means a reopen after ENODEV finds a working device again.
        gone_ = false;
    }

    void* map(int, size_t length, int64_t offset, int& error) override
    {
        std::lock_guard lock(mutex_);
        const size_t index = size_t(offset) >> 12;
        // Only the exact offset and length that QUERYBUF reported will map; the pointer returned
        // is the buffer's own storage.
        if (index >= buffers_.size() || length != buffers_[index].size()) {
            error = EINVAL;
            return nullptr;
        }
        ++mappings_;
        error = 0;
        return buffers_[index].data();
    }
    void unmap(void*, size_t) override
    {
        std::lock_guard lock(mutex_);
        // Only the count changes; the pointer and length are not checked.
        --mappings_;
    }

    int wait(int fd, int wakeFd, short& events) override
    {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // With no capture descriptor nothing is ever ready, and only the wake descriptor
                // ends the wait.
                events = fd >= 0 ? readiness() : 0;
                if (events) return 0;
            }
            pollfd fds[2] = {{ready_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // poll blocks with no timeout; EINTR loops back, and any other poll error is returned
            // as errno.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return errno;
            if (fds[1].revents) return 0;  // the reader drains its own wake-up
            uint64_t value = 0;
            // The counter is drained before the state is checked again, so a later poke raises
            // POLLIN afresh; if another waiter already drained it, the nonblocking read returns at
            // once.
            [[maybe_unused]] ssize_t n = ::read(ready_, &value, sizeof value);
        }
    }

private:
    static uint32_t lineBytes(const v4l2_pix_format& f)
    {
        if (f.pixelformat == V4L2_PIX_FMT_YUYV) return f.width * 2;
        if (f.pixelformat == V4L2_PIX_FMT_NV12) return f.width;
        return 0;
    }
    static uint32_t imageBytes(const v4l2_pix_format& f)
    {
        if (f.pixelformat == V4L2_PIX_FMT_YUYV) return f.width * 2 * f.height;
        if (f.pixelformat == V4L2_PIX_FMT_NV12) return f.width * f.height * 3 / 2;
        // Every other format gets a fixed 1 MiB image.
        return 1 << 20;  // compressed
    }
    // What poll would say now.
    short readiness() const
    {
        if (gone_) return POLLERR;
        if (deliveries_.empty()) return 0;
        switch (deliveries_.front().kind) {
            case ScriptedDelivery::SourceChange:
                return POLLPRI;
            case ScriptedDelivery::Failure:
                return POLLERR;
            case ScriptedDelivery::Frame:
                // A frame with no queued buffer is not readable yet, which matches dequeue's
                // EAGAIN.
                return queued_.empty() ? 0 : POLLIN;
        }
        return 0;
    }
    int dequeue(v4l2_buffer& b)
    {
        if (gone_) return ENODEV;
        if (deliveries_.empty()) return EAGAIN;
        ScriptedDelivery& d = deliveries_.front();
        if (d.kind == ScriptedDelivery::Failure) {
            const int error = d.error;
            // ENODEV sticks: later dequeues give ENODEV and readiness gives POLLERR until close.
            gone_ = error == ENODEV;
            deliveries_.pop_front();
            return error;
        }
        if (d.kind != ScriptedDelivery::Frame || queued_.empty()) return EAGAIN;
        const uint32_t index = queued_.front();
        queued_.pop_front();
        std::vector<uint8_t>& buffer = buffers_[index];
        // Bytes beyond the buffer are dropped and bytesused reports what was kept, e.g. 64 bytes
        // into a 48-byte NV12 buffer gives 48.
        const size_t n = std::min(d.bytes.size(), buffer.size());
        if (n) std::memcpy(buffer.data(), d.bytes.data(), n);
        b.index = index;
        b.bytesused = uint32_t(n);
        b.flags = d.flags;
        // For example, 1'234'567 microseconds becomes 1 s and 234567 us.
        b.timestamp.tv_sec = d.microseconds / 1'000'000;
        b.timestamp.tv_usec = d.microseconds % 1'000'000;
        deliveries_.pop_front();
        // Wakes waitQueued, since the queue has shrunk.
        changed_.notify_all();
        return 0;
    }
    void poke()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(ready_, &one, sizeof one);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // This eventfd is owned by the object and closed in the destructor.
    const int ready_;
    std::deque<ScriptedDelivery> deliveries_;
    std::vector<std::vector<uint8_t>> buffers_;
    // Indices of the buffers the reader queued, oldest first; STREAMOFF and close empty it.
    std::deque<uint32_t> queued_;
    v4l2_pix_format format_{};
    // The frame time is 1/30 s until S_PARM sets another.
    v4l2_fract timePerFrame_{1, 30};
    int mappings_ = 0;
    bool streaming_ = false;
    bool gone_ = false;
};

}  // namespace platform::media
