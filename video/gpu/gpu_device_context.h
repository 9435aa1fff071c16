#pragma once

#include "platform/gpu/device.h"

#include <memory>
#include <mutex>

struct AVBufferRef;

// The hardware device context a GpuDevice owns: the device, its immediate context and
// video device, and the lock/unlock pair that serialises every use of the immediate
// context (the decoder takes the same lock). It lives in a reference-counted FFmpeg
// buffer so that pipelines and decoders hold it the way they hold any device context.
struct GpuDeviceContext {
    std::shared_ptr<platform::gpu::Device> device;
    platform::gpu::DeviceContext* deviceContext = nullptr;
    platform::gpu::VideoDevice* videoDevice = nullptr;
    void (*lock)(void* lockContext) = nullptr;
    void (*unlock)(void* lockContext) = nullptr;
    void* lock_ctx = nullptr;
    std::recursive_mutex defaultLock;  // recursive, as the platform's default device lock is
};

// A new buffer owning an empty context with the default lock installed; null when out of memory.
AVBufferRef* gpuDeviceContextAlloc();
// The context inside such a buffer (null for null).
GpuDeviceContext* gpuDeviceContext(const AVBufferRef* buffer);

// Scoped device context lock.
class GpuContextLock {
public:
    explicit GpuContextLock(GpuDeviceContext* context) : context(context)
    {
        if (context) context->lock(context->lock_ctx);
    }
    GpuContextLock(const GpuContextLock&) = delete;
    GpuContextLock& operator=(const GpuContextLock&) = delete;
    ~GpuContextLock()
    {
        if (context) context->unlock(context->lock_ctx);
    }

private:
    GpuDeviceContext* context;
};
