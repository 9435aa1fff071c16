#pragma once

#include "platform/gpu/device.h"

#include <QString>

#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVFrame;

// Describes the textures hardware-decoded frames live in: the device they belong to, the
// software format of their planes and the texture array itself. A hardware frame
// (format AV_PIX_FMT_D3D11) carries the texture in data[0], its array slice in data[1]
// and a reference to this record in hw_frames_ctx.
struct GpuFramesContext {
    AVBufferRef* device_ref = nullptr;
    AVPixelFormat sw_format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    std::shared_ptr<platform::gpu::Texture> texture;
};

const GpuFramesContext* gpuFramesContext(const AVFrame* frame);

// The decoder output surfaces of a device whose decoding back end works on the CPU: each
// decoded picture is written into a slice of a texture array on the device and handed on
// as a hardware frame, as a hardware decoder would hand it.
class GpuDecodeSurfaces {
public:
    static constexpr int kSlices = 4;

    // Null with an FFmpeg error code when the device cannot decode this codec.
    static std::unique_ptr<GpuDecodeSurfaces> create(AVBufferRef* deviceContext, bool hevc, int& code);
    GpuDecodeSurfaces(const GpuDecodeSurfaces&) = delete;
    GpuDecodeSurfaces& operator=(const GpuDecodeSurfaces&) = delete;
    ~GpuDecodeSurfaces();

    // 0 and `hardware` filled, or a negative FFmpeg error when the device fails to decode.
    // A device that hands out CPU pictures leaves `hardware` as a plain copy of `software`.
    int wrap(const AVFrame* software, AVFrame* hardware);

private:
    explicit GpuDecodeSurfaces(AVBufferRef* deviceContext);
    bool ensureFrames(AVPixelFormat format, int width, int height);

    AVBufferRef* device = nullptr;
    AVBufferRef* frames = nullptr;
    int nextSlice = 0;
};
