/*
 * Sets up and drives the shared GPU program for video frames. open takes a reference to an FFmpeg
 * hardware device buffer and obtains its device context. It compiles one vertex and three pixel
 * entry points from a single shader source, then creates the parameter buffer, sampler and blend
 * state. draw packs a frame's size, range, coefficients, chroma, transform, chroma-key and crop
 * values into one float array, uploads it and issues one draw into a viewport. target keeps an
 * output render texture and a CPU-readable staging texture of the requested size for read-backs.
 */
#include "video/gpu/gpu_video_pipeline.h"

#include "language/ui_text.h"
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/gpu/gpu_video_shaders.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <algorithm>

namespace pg = platform::gpu;
using namespace gpu_parameters;

QString gpuError(const char* operation, int32_t result)
{
    return hresult(operation, result);
}

GpuVideoPipeline::~GpuVideoPipeline()
{
    // Releases the device reference taken by open; av_buffer_unref leaves a null reference alone.
    av_buffer_unref(&deviceRef);
}

pg::Device* GpuVideoPipeline::device() const
{
    return context ? context->device.get() : nullptr;
}

namespace {

constexpr uint32_t kOptimizationLevel3 = 0x8000;

}  // namespace

bool GpuVideoPipeline::open(AVBufferRef* deviceContext, QString& error)
{
    // A new reference is taken before the old one is dropped, so reopening with the same buffer
    // keeps it alive. Null input, or a failed reference, returns before any member changes.
    AVBufferRef* reference = deviceContext ? av_buffer_ref(deviceContext) : nullptr;
    if (!reference) {
        error = uiText("GPU 颜色处理设备引用失败");
        return false;
    }
    av_buffer_unref(&deviceRef);
    deviceRef = reference;
    context = gpuDeviceContext(deviceRef);
    pg::Device& dev = *context->device;

    struct Stage {
        const char* entry;
        const char* target;
        std::shared_ptr<pg::CompiledShader>* slot;
    };
    const Stage stages[] = {{"vertexMain", "vs_4_0", &vertexShader},
                            {"previewMain", "ps_4_0", &previewShader},
                            {"packMain", "ps_4_0", &packShader},
                            {"cameraRgbMain", "ps_4_0", &cameraRgbShader}};
    // Every stage compiles from the same source. A compiler message, when there is one, is
    // reported in preference to the bare result code.
    for (const Stage& stage : stages) {
        pg::CompiledShader compiled;
        std::string message;
        if (const pg::HResult hr = pg::compileShader(gpuVideoShaderSource(), "CorvaneVideo", stage.entry, stage.target,
                                                     kOptimizationLevel3, compiled, message);
            pg::failed(hr)) {
            error = message.empty() ? gpuError("D3DCompile", hr) : QString::fromStdString(message);
            return false;
        }
        // The old shader is released before the new one is created, so a failed creation leaves
        // that slot empty.
        stage.slot->reset();
        // The vertex stage is recognised by its slot address rather than by its target string.
        const bool vertex = stage.slot == &vertexShader;
        const pg::HResult hr =
            vertex ? dev.createVertexShader(compiled, *stage.slot) : dev.createPixelShader(compiled, *stage.slot);
        if (pg::failed(hr)) {
            error = gpuError(vertex ? "CreateVertexShader" : "CreatePixelShader", hr);
            return false;
        }
    }
    parameterBuffer.reset();
    // The buffer is sized for kFloats floats, the same length as the array draw fills.
    if (const pg::HResult hr = dev.createBuffer(kFloats * sizeof(float), parameterBuffer); pg::failed(hr)) {
        error = gpuError("CreateBuffer", hr);
        return false;
    }
    sampler.reset();
    if (const pg::HResult hr = dev.createSamplerState(sampler); pg::failed(hr)) {
        error = gpuError("CreateSamplerState", hr);
        return false;
    }
    blend.reset();
    if (const pg::HResult hr = dev.createBlendState(blend); pg::failed(hr)) {
        error = gpuError("CreateBlendState", hr);
        return false;
    }
    return true;
}

void GpuVideoPipeline::draw(const GpuVideoFrame& frame, const pg::RenderTargetView& target, float x, float y,
                            float width, float height, const pg::CompiledShader& pixelShader, float atlasWidth,
                            int rotation, bool blending, float opacity, bool premultiplied, const GpuChromaKey* key,
                            bool mirror, const QRectF& crop) const
{
    // The array starts zeroed, so any value not set here, such as all key values when no key is
    // active, reaches the shader as 0.
    float p[kFloats] = {};
    // The first three float4 slots hold size, range and coefficients, in that order.
    const GpuFloat4* head[3] = {&frame.size, &frame.range, &frame.coefficients};
    for (int i = 0; i < 3; ++i) {
        p[i * 4] = head[i]->x;
        p[i * 4 + 1] = head[i]->y;
        p[i * 4 + 2] = head[i]->z;
        p[i * 4 + 3] = head[i]->w;
    }
    p[kChroma] = frame.chroma[0];
    p[kChroma + 1] = frame.chroma[1];
    p[kChroma + 2] = frame.chroma[2];
    p[kChroma + 3] = atlasWidth;
    p[kTransform] = static_cast<float>(rotation);
    p[kTransform + 1] = opacity;
    p[kTransform + 2] = premultiplied ? 1.0f : 0.0f;
    p[kTransform + 3] = mirror ? 1.0f : 0.0f;
    // The key colour is turned into limited-range Cb and Cr with a 128/255 offset; slot kKeyColor
    // set to 1 marks the key as active. Pure green (0, 1, 0) gives Cb 0.1634 and Cr 0.1030.
    if (key && key->enabled) {
        const float r = key->red, g = key->green, b = key->blue;
        p[kKeyColor] = 1.0f;
        p[kKeyColor + 1] = -0.100644f * r - 0.338572f * g + 0.439216f * b + 0.501961f;
        p[kKeyColor + 2] = 0.439216f * r - 0.398942f * g - 0.040274f * b + 0.501961f;
        p[kKeyColor + 3] = key->similarity / 1000.0f;
        // Similarity, smoothness and spill arrive in thousandths. Smoothness and spill are floored
        // at 1, so a setting of 0 reaches the shader as 0.001.
        p[kKeyParameters] = std::max(key->smoothness, 1) / 1000.0f;
        p[kKeyParameters + 1] = std::max(key->spill, 1) / 1000.0f;
        p[kKeyParameters + 2] = static_cast<float>(key->view);
    }
    p[kCrop] = static_cast<float>(crop.x());
    p[kCrop + 1] = static_cast<float>(crop.y());
    p[kCrop + 2] = static_cast<float>(crop.width());
    p[kCrop + 3] = static_cast<float>(crop.height());

    pg::DeviceContext& immediate = *context->deviceContext;
    immediate.updateBuffer(*parameterBuffer, p, sizeof(p));
    // The draw reads its parameters from the buffer's bytes. views[1] is null for frames made by
    // createRgba.
    immediate.draw(pixelShader, reinterpret_cast<const float*>(parameterBuffer->bytes.data()), frame.views[0].get(),
                   frame.views[1].get(), target, pg::Viewport{x, y, width, height}, blending);
}

bool GpuVideoPipeline::target(int width, int height, GpuReadback& readback, QString& error) const
{
    pg::Device* dev = device();
    // Existing textures are reused only when they belong to the current device and match the
    // requested size. Otherwise all three are dropped and rebuilt, with the owner recorded first.
    if (readback.owner == dev && readback.staging && readback.output && readback.output->desc().width == width &&
        readback.output->desc().height == height)
        return true;
    readback.output.reset();
    readback.staging.reset();
    readback.outputView.reset();
    readback.owner = dev;
    pg::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = pg::Format::Rgba8;
    desc.bind = pg::kBindRenderTarget;
    if (const pg::HResult hr = dev->createTexture2D(desc, readback.output); pg::failed(hr)) {
        error = gpuError("CreateTexture2D(output)", hr);
        return false;
    }
    if (const pg::HResult hr = dev->createRenderTargetView(readback.output, readback.outputView); pg::failed(hr)) {
        error = gpuError("CreateRenderTargetView", hr);
        return false;
    }
    // The staging copy matches the output's size and format but has no bindings and allows CPU
    // reads, so it can be mapped after copyResource.
    desc.usage = pg::Usage::Staging;
    desc.bind = 0;
    desc.cpuRead = true;
    if (const pg::HResult hr = dev->createTexture2D(desc, readback.staging); pg::failed(hr)) {
        error = gpuError("CreateTexture2D(readback)", hr);
        return false;
    }
    return true;
}
