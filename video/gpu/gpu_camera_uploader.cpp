/*
 * Uploads raw camera pictures from CPU memory into GPU frames on one device and pipeline, which
 * open sets up and upload needs. upload reuses a cached frame of matching size and texture format,
 * or creates one. It then copies the CPU planes into that frame's textures and stamps it with the
 * colour range, matrix and chroma siting the pipeline reads. NV12 pictures use an R8 luma texture
 * and a half-size R8G8 chroma texture; YUY2 pictures use one RGBA8 texture half as wide, so each
 * texel holds two pixels.
 */
#include "video/gpu/gpu_camera_uploader.h"

#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_frame_cache.h"
#include "video/gpu/gpu_video_frame.h"

#include <cstring>

namespace pg = platform::gpu;

GpuCameraUploader::GpuCameraUploader() = default;
GpuCameraUploader::~GpuCameraUploader() = default;

bool GpuCameraUploader::open(const QString& adapterLuid, QString& error)
{
    // The new state only replaces the old one on success, so a failed open leaves the previous
    // device and pipeline in place.
    auto fresh = std::make_unique<State>();
    fresh->device = GpuDevice::shared(adapterLuid, error);
    if (!fresh->device) return false;
    fresh->pipeline = std::make_shared<GpuVideoPipeline>();
    if (!fresh->pipeline->open(fresh->device->context, error)) return false;
    state = std::move(fresh);
    return true;
}

namespace {

// Uploads one plane; a bottom-up plane is first gathered row by row into `scratch`.
void uploadPlane(pg::DeviceContext& context, pg::Texture& texture, const uint8_t* plane, int32_t stride,
                 int32_t rowBytes, int32_t rows, QByteArray& scratch)
{
    // With a non-negative stride the rows are read directly, `stride` bytes apart.
    if (stride >= 0) {
        context.updateSubresource(texture, 0, plane, stride);
        return;
    }
    // With a negative stride, row i lies at plane + i·stride, below the first row. The rows are
    // packed tightly into `scratch`, which stays in State so its memory is reused across uploads.
    scratch.resize(static_cast<qsizetype>(rowBytes) * rows);
    for (int32_t i = 0; i < rows; ++i)
        std::memcpy(scratch.data() + static_cast<qsizetype>(i) * rowBytes, plane + static_cast<ptrdiff_t>(i) * stride,
                    static_cast<size_t>(rowBytes));
    context.updateSubresource(texture, 0, scratch.constData(), rowBytes);
}

}  // namespace

VideoFrame GpuCameraUploader::upload(const RawCameraVideo& picture, QString& error)
{
    // Refused before any GPU work: no device yet, or a picture without its planes.
    if (!state || !picture.planes[0] || (picture.format != 1 && !picture.planes[1])) {
        error = gpuError("Upload camera video", pg::kInvalidArg);
        return {};
    }
    GpuDeviceContext* device = state->pipeline->context;
    // The lock covers texture creation, both copies and the flush.
    GpuContextLock lock(device);
    const int32_t w = picture.width, h = picture.height;
    const bool yuy2 = picture.format == 1;
    const pg::Format format0 = yuy2 ? pg::Format::Rgba8 : pg::Format::R8;
    // The first texture's format is part of the match, so NV12 and YUY2 pictures of the same size
    // never share a frame.
    std::shared_ptr<GpuVideoFrame> frame = gpuFrameCacheFind(state->frames, [&](const GpuVideoFrame& f) {
        return f.width == w && f.height == h && f.textures[0]->desc().format == format0;
    });
    if (!frame) {
        auto made = std::make_shared<GpuVideoFrame>();
        made->pipeline = state->pipeline;
        made->width = w;
        made->height = h;
        pg::Device& dev = *device->device;
        pg::TextureDesc desc;
        desc.bind = pg::kBindShaderResource;
        // YUY2 stores two pixels in four bytes, one RGBA8 texel: a 1280-wide picture gives 640
        // texels.
        desc.width = yuy2 ? w / 2 : w;
        desc.height = h;
        desc.format = format0;
        pg::HResult hr = dev.createTexture2D(desc, made->textures[0]);
        if (!pg::failed(hr)) hr = dev.createShaderResourceView(made->textures[0], format0, 0, made->views[0]);
        if (!pg::failed(hr) && !yuy2) {
            // NV12 chroma is interleaved U and V at half resolution in both directions: 1280×720
            // gives a 640×360 R8G8 texture.
            desc.width = w / 2;
            desc.height = h / 2;
            desc.format = pg::Format::R8G8;
            hr = dev.createTexture2D(desc, made->textures[1]);
            if (!pg::failed(hr))
                hr = dev.createShaderResourceView(made->textures[1], pg::Format::R8G8, 0, made->views[1]);
        }
        // If any creation step fails, the partly built frame is dropped and never added to the
        // cache.
        if (pg::failed(hr)) {
            error = gpuError("Create camera texture", hr);
            return {};
        }
        gpuFrameCacheAdd(state->frames, made);
        frame = std::move(made);
    }
    pg::DeviceContext& context = *device->deviceContext;
    // Row bytes are w·2 for YUY2 (two bytes per pixel) and w for NV12 luma; the NV12 chroma rows
    // also hold w bytes (w/2 U,V pairs) over h/2 rows.
    uploadPlane(context, *frame->textures[0], picture.planes[0], picture.strides[0], yuy2 ? w * 2 : w, h,
                state->scratch[0]);
    if (!yuy2)
        uploadPlane(context, *frame->textures[1], picture.planes[1], picture.strides[1], w, h / 2, state->scratch[1]);
    context.flush();

    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    frame->size = GpuFloat4{fw, fh, fw, fh};
    // Limited range offsets luma by 16/255 and stretches it by 255/219 and chroma by 255/224; full
    // range uses no offset and a scale of 1. In both, 128/255 is the chroma centre.
    frame->range = picture.fullRange ? GpuFloat4{0, 128 / 255.0f, 1, 1}
                                     : GpuFloat4{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
    // These are the standard BT.709 and BT.601 YUV→RGB coefficients, in the order Cr→R, Cb→G,
    // Cr→G, Cb→B.
    frame->coefficients = picture.bt709 ? GpuFloat4{1.5748f, -0.187324f, -0.468124f, 1.8556f}
                                        : GpuFloat4{1.402f, -0.344136f, -0.714136f, 1.772f};
    frame->chroma[0] = picture.chromaCenteredX ? 0.5f : 1.0f;
    frame->chroma[1] = picture.chromaCositedY ? 1.0f : 0.5f;
    frame->chroma[2] = yuy2 ? -1.0f : 1.0f;
    // A lost device shows up only here, after the copies, so the picture is refused instead of
    // handing out a frame that cannot be drawn.
    if (const pg::HResult hr = device->device->removedReason(); pg::failed(hr)) {
        error = gpuError("Upload camera video", hr);
        return {};
    }
    VideoFrame result;
    result.gpuFrame = frame;
    result.layout = CameraFrameLayout::nv12(w, h, false);
    return result;
}
