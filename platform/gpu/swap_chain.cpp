/*
 * Implements the swap chain over two device textures and an eventfd counter. create makes the
 * buffers and seeds the counter with the latency. present copies the back buffer into the screen
 * texture and gives one count back, or queues it while frames are held; tryWaitFrameLatency takes
 * a count. The test hooks make present fail or find the compositor busy before anything is copied.
 */
#include "platform/gpu/swap_chain.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::gpu {

HResult SwapChain::create(const std::shared_ptr<Device>& device, int32_t width, int32_t height,
                          std::shared_ptr<SwapChain>& out)
{
    if (!device) return kInvalidArg;
    if (const HResult removed = device->removedReason(); failed(removed)) return removed;
    // If eventfd fails, fd is -1 and the chain still works: every wait succeeds and giveBack does
    // nothing.
    const int fd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    std::shared_ptr<SwapChain> chain(new SwapChain(device, fd));
    if (const HResult hr = chain->makeBuffers(width, height); failed(hr)) return hr;
    // With the default latency of 1 the counter starts at 1, so one frame may be waited for before
    // any present.
    chain->giveBack(chain->latency);  // an empty queue: the first frame may go at once
    out = std::move(chain);
    return kOk;
}

SwapChain::SwapChain(std::shared_ptr<Device> device, int fd) : device_(std::move(device)), waitable(fd) {}

SwapChain::~SwapChain()
{
    if (waitable >= 0) ::close(waitable);
}

HResult SwapChain::makeBuffers(int32_t width, int32_t height)
{
    TextureDesc desc;
    desc.width = std::max(width, 1);
    desc.height = std::max(height, 1);
    desc.format = Format::Rgba8;
    desc.bind = kBindRenderTarget | kBindShaderResource;
    // Both textures are made before either replaces the current ones, so a failed resize keeps the
    // old buffers.
    std::shared_ptr<Texture> nextBack, nextScreen;
    HResult hr = device_->createTexture2D(desc, nextBack);
    if (!failed(hr)) hr = device_->createTexture2D(desc, nextScreen);
    if (failed(hr)) return hr;
    back = std::move(nextBack);
    screen_ = std::move(nextScreen);
    return kOk;
}

HResult SwapChain::resizeBuffers(int32_t width, int32_t height)
{
    return makeBuffers(width, height);
}

HResult SwapChain::getBuffer(std::shared_ptr<Texture>& out) const
{
    out = back;
    return kOk;
}

HResult SwapChain::setMaximumFrameLatency(int32_t frames)
{
    if (frames < 1 || frames > 16) return kInvalidArg;
    // Raising the latency from 1 to 3 adds two counts; lowering it takes none back, so extra
    // counts are used up by later waits.
    if (frames > latency) giveBack(frames - latency);
    latency = frames;
    return kOk;
}

bool SwapChain::tryWaitFrameLatency()
{
    if (waitable < 0) return true;
    uint64_t value = 0;
    return ::read(waitable, &value, sizeof value) == ssize_t(sizeof value);
}

void SwapChain::giveBack(int64_t frames)
{
    if (waitable < 0 || frames <= 0) return;
    const uint64_t value = uint64_t(frames);
    // The counter cannot overflow at these counts; a failed write leaves the waiter
    // waiting, which the owner's next frame retries.
    [[maybe_unused]] const ssize_t written = ::write(waitable, &value, sizeof value);
}

HResult SwapChain::present(uint32_t, uint32_t flags)
{
    if (failed(presentFailure)) return presentFailure;
    if (const HResult removed = device_->removedReason(); failed(removed)) return removed;
    // Only a non-waiting present sees a busy compositor; a waiting one clears the rest of the busy
    // count and goes ahead.
    if (busyPresents > 0 && (flags & kPresentDoNotWait)) {
        --busyPresents;
        return kWasStillDrawing;
    }
    busyPresents = 0;
    std::memcpy(screen_->plane(0, 0), back->plane(0, 0), back->sliceBytes());
    ++presented;
    if (holding)
        ++queued;
    else
        giveBack(1);
    return kOk;
}

void SwapChain::holdFrames(bool held)
{
    holding = held;
    if (!held) {
        giveBack(queued);
        queued = 0;
    }
}

}  // namespace platform::gpu
