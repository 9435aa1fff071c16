#pragma once

#include "platform/gpu/device.h"

#include <cstdint>
#include <memory>

// A window's flip-model swap chain on the CPU-backed device: a back buffer the caller
// renders into, the picture on screen, and a frame-latency waitable that tells when the
// compositor can take another frame. The waitable is a semaphore eventfd: readable while
// a frame may be queued, each successful wait takes one count, each frame the
// compositor takes gives one back. Not thread-safe: the owner's thread (the GUI thread
// for a preview) makes every call.
namespace platform::gpu {

inline constexpr HResult kWasStillDrawing = static_cast<HResult>(0x887A000Au);
inline constexpr uint32_t kPresentDoNotWait = 8;

class SwapChain {
public:
    // Two RGBA buffers of width × height (each at least 1) on `device`.
    static HResult create(const std::shared_ptr<Device>& device, int32_t width, int32_t height,
                          std::shared_ptr<SwapChain>& out);
    ~SwapChain();
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    // New buffers of the given size; views of the old ones must be released first.
    HResult resizeBuffers(int32_t width, int32_t height);
    // The back buffer, bound as a render target.
    HResult getBuffer(std::shared_ptr<Texture>& out) const;
    // How many presented frames may wait for the compositor (1..16).
    HResult setMaximumFrameLatency(int32_t frames);
    // The waitable's descriptor, owned by the swap chain; -1 when it could not be made.
    int frameLatencyWaitable() const { return waitable; }
    // A wait with a zero timeout: true, taking one count, when a frame may be queued.
    bool tryWaitFrameLatency();
    // Puts the back buffer on screen. kWasStillDrawing with kPresentDoNotWait while the
    // compositor still reads the frame before; any other failure as the device reports.
    HResult present(uint32_t syncInterval, uint32_t flags);
    // The picture on screen: the back buffer as it was last presented (RGBA rows).
    const Texture& screen() const { return *screen_; }
    int32_t width() const { return screen_->desc().width; }
    int32_t height() const { return screen_->desc().height; }
    Device& device() const { return *device_; }

    // The compositor side, for tests: while held, presented frames stay queued and the
    // waitable gives no count back; releasing gives back one per queued frame. The next
    // `count` presents find the compositor busy; `failure` fails every present.
    void holdFrames(bool held);
    void stillDrawing(int32_t count) { busyPresents = count; }
    void failPresents(HResult failure) { presentFailure = failure; }
    int32_t presentedFrames() const { return presented; }

private:
    SwapChain(std::shared_ptr<Device> device, int waitable);
    HResult makeBuffers(int32_t width, int32_t height);
    void giveBack(int64_t frames);

    std::shared_ptr<Device> device_;
    std::shared_ptr<Texture> back;
    std::shared_ptr<Texture> screen_;
    int waitable = -1;
    int32_t latency = 1;
    bool holding = false;
    int64_t queued = 0;
    int32_t busyPresents = 0;
    HResult presentFailure = kOk;
    int32_t presented = 0;
};

}  // namespace platform::gpu
