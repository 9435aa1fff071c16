#pragma once

#include "platform/gpu/device.h"
#include "video/gpu/gpu_chroma_key.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

struct AVBufferRef;
struct GpuDeviceContext;
class GpuVideoFrame;

// "<operation>: HRESULT 0x<8 hex digits>".
QString gpuError(const char* operation, int32_t result);

// A reusable RGBA read-back target: a render target and its staging copy.
struct GpuReadback {
    std::shared_ptr<platform::gpu::Texture> output;
    std::shared_ptr<platform::gpu::Texture> staging;
    std::shared_ptr<platform::gpu::RenderTargetView> outputView;
    const platform::gpu::Device* owner = nullptr;  // identity only
};

// The shader programs and states of one device; every frame drawn with it keeps it alive.
class GpuVideoPipeline {
public:
    GpuVideoPipeline() = default;
    GpuVideoPipeline(const GpuVideoPipeline&) = delete;
    GpuVideoPipeline& operator=(const GpuVideoPipeline&) = delete;
    ~GpuVideoPipeline();

    bool open(AVBufferRef* deviceContext, QString& error);
    // One draw; the caller holds the device context lock.
    void draw(const GpuVideoFrame& frame, const platform::gpu::RenderTargetView& target, float x, float y, float width,
              float height, const platform::gpu::CompiledShader& pixelShader, float atlasWidth, int rotation,
              bool blend, float opacity, bool premultiplied, const GpuChromaKey* key, bool mirror,
              const QRectF& crop) const;
    // Makes `readback` fit width × height, reusing it when it already does.
    bool target(int width, int height, GpuReadback& readback, QString& error) const;

    platform::gpu::Device* device() const;

    AVBufferRef* deviceRef = nullptr;
    GpuDeviceContext* context = nullptr;
    std::shared_ptr<platform::gpu::CompiledShader> vertexShader;
    std::shared_ptr<platform::gpu::CompiledShader> previewShader;
    std::shared_ptr<platform::gpu::CompiledShader> packShader;
    std::shared_ptr<platform::gpu::CompiledShader> cameraRgbShader;
    std::shared_ptr<platform::gpu::Buffer> parameterBuffer;
    std::shared_ptr<platform::gpu::SamplerState> sampler;
    std::shared_ptr<platform::gpu::BlendState> blend;
    mutable GpuReadback readback;
};
