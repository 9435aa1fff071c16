/*
 * Creates a GpuDeviceContext inside an FFmpeg buffer whose release callback deletes it. The lock
 * hooks default to the context's own recursive mutex, so a GpuContextLock works before any other
 * lock is installed.
 */
#include "video/gpu/gpu_device_context.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <new>

namespace {

void lockDefault(void* lockContext)
{
    static_cast<std::recursive_mutex*>(lockContext)->lock();
}
void unlockDefault(void* lockContext)
{
    static_cast<std::recursive_mutex*>(lockContext)->unlock();
}

void freeContext(void*, uint8_t* data)
{
    delete reinterpret_cast<GpuDeviceContext*>(data);
}

}  // namespace

AVBufferRef* gpuDeviceContextAlloc()
{
    auto* context = new (std::nothrow) GpuDeviceContext;
    if (!context) return nullptr;
    context->lock = lockDefault;
    context->unlock = unlockDefault;
    context->lock_ctx = &context->defaultLock;
    AVBufferRef* buffer =
        av_buffer_create(reinterpret_cast<uint8_t*>(context), sizeof(GpuDeviceContext), freeContext, nullptr, 0);
    // If av_buffer_create fails it took no ownership, so the context is deleted here.
    if (!buffer) delete context;
    return buffer;
}

GpuDeviceContext* gpuDeviceContext(const AVBufferRef* buffer)
{
    return buffer ? reinterpret_cast<GpuDeviceContext*>(buffer->data) : nullptr;
}
