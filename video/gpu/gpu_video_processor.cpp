/*
 * Turns a hardware-decoded NV12 or P010 picture into a VideoFrame backed by a GPU texture of its
 * own. `convert` checks the pixel format and colour matrix. It opens a new GpuVideoPipeline
 * whenever the picture's device differs from the cached one. Then, under the device context lock,
 * it copies the decoded slice into a recycled or new frame and fills in that frame's shader
 * constants: sizes, range, conversion coefficients and chroma siting. `reset` drops the pipeline
 * and the frame cache. Frames keep the pipeline through a shared pointer, so frames still held
 * elsewhere outlive a reset.
 */
#include "video/gpu/gpu_video_processor.h"

#include "language/ui_text.h"
#include "video/gpu/gpu_decode_surfaces.h"
#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_frame_cache.h"
#include "video/gpu/gpu_video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace pg = platform::gpu;

GpuVideoProcessor::GpuVideoProcessor() = default;
GpuVideoProcessor::~GpuVideoProcessor() = default;

void GpuVideoProcessor::reset()
{
    state.reset();
}

namespace {

// Gives the luma weights kr and kb of the stream's matrix, with an unspecified matrix treated like
// BT.601. Any other matrix returns false, and `convert` refuses the picture.
bool matrixOf(AVColorSpace space, float& kr, float& kb)
{
    switch (space) {
        case AVCOL_SPC_BT709:
            kr = 0.2126f, kb = 0.0722f;
            return true;
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            kr = 0.299f, kb = 0.114f;
            return true;
        case AVCOL_SPC_BT2020_NCL:
            kr = 0.2627f, kb = 0.0593f;
            return true;
        default:
            return false;
    }
}

}  // namespace

VideoFrame GpuVideoProcessor::convert(const AVFrame* picture, QString& error)
{
    const GpuFramesContext* frames = gpuFramesContext(picture);
    const bool p010 = frames && frames->sw_format == AV_PIX_FMT_P010;
    if (!frames || (frames->sw_format != AV_PIX_FMT_NV12 && !p010)) {
        error = uiText("GPU 颜色处理只支持 NV12 / P010");
        return {};
    }
    float kr = 0, kb = 0;
    if (!matrixOf(picture->colorspace, kr, kb)) {
        error = uiText("GPU 不支持此色彩矩阵");
        return {};
    }
    GpuDeviceContext* device = gpuDeviceContext(frames->device_ref);
    // A new pipeline is built when the picture comes from another device. The old state goes
    // first, so frames cached for the old device are never matched. If `open` fails, `state` stays
    // empty and the next call tries again.
    if (!state || state->pipeline->context != device) {
        state.reset();
        auto fresh = std::make_unique<State>();
        fresh->pipeline = std::make_shared<GpuVideoPipeline>();
        if (!fresh->pipeline->open(frames->device_ref, error)) return {};
        state = std::move(fresh);
    }

    GpuContextLock lock(device);
    // The decoder hands over its texture array in data[0] and this picture's array index in
    // data[1].
    const auto* decoded = reinterpret_cast<const pg::Texture*>(picture->data[0]);
    const int slice = static_cast<int>(reinterpret_cast<intptr_t>(picture->data[1]));
    const pg::TextureDesc& decodedDesc = decoded->desc();
    // Reuses a cached frame whose texture has the decoded texture's width, height and format.
    std::shared_ptr<GpuVideoFrame> frame = gpuFrameCacheFind(state->frames, [&](const GpuVideoFrame& f) {
        const pg::TextureDesc& d = f.textures[0]->desc();
        return d.width == decodedDesc.width && d.height == decodedDesc.height && d.format == decodedDesc.format;
    });
    if (!frame) {
        auto made = std::make_shared<GpuVideoFrame>();
        made->pipeline = state->pipeline;
        // Same size and format as the decoder's texture, but one slice, GPU-only and bound for
        // sampling.
        pg::TextureDesc desc = decodedDesc;
        desc.arraySize = 1;
        desc.usage = pg::Usage::Default;
        desc.bind = pg::kBindShaderResource;
        desc.cpuRead = false;
        pg::Device& dev = *device->device;
        if (const pg::HResult hr = dev.createTexture2D(desc, made->textures[0]); pg::failed(hr)) {
            error = gpuError("CreateTexture2D(video)", hr);
            return {};
        }
        // Two views onto one texture: plane 0 as luma (R8/R16) and plane 1 as interleaved chroma
        // (R8G8/R16G16). They become the shader's `image` and `uvPlane`.
        pg::HResult hr =
            dev.createShaderResourceView(made->textures[0], p010 ? pg::Format::R16 : pg::Format::R8, 0, made->views[0]);
        if (!pg::failed(hr))
            hr = dev.createShaderResourceView(made->textures[0], p010 ? pg::Format::R16G16 : pg::Format::R8G8, 1,
                                              made->views[1]);
        if (pg::failed(hr)) {
            error = gpuError("CreateShaderResourceView(video)", hr);
            return {};
        }
        gpuFrameCacheAdd(state->frames, made);
        frame = std::move(made);
    }
    device->deviceContext->copySubresourceRegion(*frame->textures[0], 0, *decoded, slice);

    frame->width = picture->width;
    frame->height = picture->height;
    // The xy components are the visible picture and zw are the possibly larger texture. The
    // shaders divide by zw to turn pixel positions into texture coordinates.
    frame->size = GpuFloat4{static_cast<float>(picture->width), static_cast<float>(picture->height),
                            static_cast<float>(decodedDesc.width), static_cast<float>(decodedDesc.height)};
    const bool full = picture->color_range == AVCOL_RANGE_JPEG;
    // Components: black level, chroma midpoint, luma gain, chroma gain. For example, 8-bit limited
    // luma 235 maps to (235 − 16) / 255 × 255/219 = 1.
    if (p010)
        frame->range = full ? GpuFloat4{0, 512 / 1023.0f, 1, 1}
                            : GpuFloat4{64 / 1023.0f, 512 / 1023.0f, 1023 / 876.0f, 1023 / 896.0f};
    else
        frame->range =
            full ? GpuFloat4{0, 128 / 255.0f, 1, 1} : GpuFloat4{16 / 255.0f, 128 / 255.0f, 255 / 219.0f, 255 / 224.0f};
    const float kg = 1 - kr - kb;
    // R = Y + x·V, G = Y + y·U + z·V, B = Y + w·U. For BT.709, kg = 0.7152, so x = 1.5748 and w =
    // 1.8556.
    frame->coefficients = GpuFloat4{2 * (1 - kr), -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg, 2 * (1 - kb)};
    if (picture->chroma_location == AVCHROMA_LOC_UNSPECIFIED) {
        frame->chroma[0] = 1.0f;
        frame->chroma[1] = 0.5f;
    } else {
        int xpos = 0, ypos = 0;
        // The offsets come in 1/256 steps. The fallback (0, 128) gives the same (1, 0.5) as an
        // unspecified location, and xpos = 128 would give chroma[0] = 0.5.
        if (avcodec_enum_to_chroma_pos(&xpos, &ypos, picture->chroma_location) < 0) {
            xpos = 0;
            ypos = 128;
        }
        frame->chroma[0] = 1 - xpos / 256.0f;
        frame->chroma[1] = 1 - ypos / 256.0f;
    }
    // P010 keeps 10 bits in the top of 16, so 1023 is stored as 65472 and samples as 65472/65535.
    // This factor turns that back into 1023/1023 = 1.
    frame->chroma[2] = p010 ? 65535.0f / 65472.0f : 1.0f;

    VideoFrame result;
    result.gpuFrame = frame;
    result.layout = CameraFrameLayout::nv12(picture->width, picture->height, false);
    // A picture without a timestamp gets 0.
    result.layout.timestampNs = picture->pts == AV_NOPTS_VALUE ? 0 : picture->pts;
    return result;
}
