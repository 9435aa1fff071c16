/*
 * Turns software-decoded pictures into hardware-style frames for a device whose decoder works on
 * the CPU. create checks that the device decodes the codec and keeps a reference to the device
 * buffer. wrap then copies each planar 4:2:0 picture into the next slice of a decoder texture
 * array, as interleaved NV12 or shifted P010. It fills the output frame with the texture pointer,
 * the slice index and references to the frames record. ensureFrames keeps the current record when
 * its stored format and size equal the request, and otherwise builds a new one.
 */
#include "video/gpu/gpu_decode_surfaces.h"

#include "video/gpu/gpu_device_context.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>

namespace pg = platform::gpu;

namespace {

// Release callback of the frames buffer, also called directly on failure paths before any buffer
// owns the record. It drops the record's device reference before deleting the record.
void freeFrames(void*, uint8_t* data)
{
    auto* frames = reinterpret_cast<GpuFramesContext*>(data);
    av_buffer_unref(&frames->device_ref);
    delete frames;
}

// Only these formats get a texture array; for any other format the record is built with no
// texture.
bool planar420(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUV420P10LE;
}

// Rounds up to a multiple of 16: 1080 gives 1095 & ~15 = 1088, and 1920 stays 1920.
int align16(int value)
{
    return (value + 15) & ~15;
}

}  // namespace

// Null for a null frame or one without hw_frames_ctx, such as a plain reference copy made for a
// CPU-decoding adapter.
const GpuFramesContext* gpuFramesContext(const AVFrame* frame)
{
    return frame && frame->hw_frames_ctx ? reinterpret_cast<const GpuFramesContext*>(frame->hw_frames_ctx->data)
                                         : nullptr;
}

// Takes its own reference on the device buffer; if that reference fails, device stays null and
// create reports out of memory.
GpuDecodeSurfaces::GpuDecodeSurfaces(AVBufferRef* deviceContext) : device(av_buffer_ref(deviceContext)) {}

GpuDecodeSurfaces::~GpuDecodeSurfaces()
{
    av_buffer_unref(&frames);
    av_buffer_unref(&device);
}

// The buffer must hold a GpuDeviceContext; `code` is written only on failure, as ENOSYS for an
// unsupported codec or ENOMEM.
std::unique_ptr<GpuDecodeSurfaces> GpuDecodeSurfaces::create(AVBufferRef* deviceContext, bool hevc, int& code)
{
    GpuDeviceContext* context = gpuDeviceContext(deviceContext);
    if (!context || !context->videoDevice->decodes(hevc)) {
        code = AVERROR(ENOSYS);
        return nullptr;
    }
    std::unique_ptr<GpuDecodeSurfaces> surfaces(new (std::nothrow) GpuDecodeSurfaces(deviceContext));
    if (!surfaces || !surfaces->device) {
        code = AVERROR(ENOMEM);
        return nullptr;
    }
    return surfaces;
}

// The match compares against the record's stored sw_format, width and height; any mismatch
// replaces the record and its texture.
bool GpuDecodeSurfaces::ensureFrames(AVPixelFormat format, int width, int height)
{
    if (const GpuFramesContext* current = frames ? reinterpret_cast<GpuFramesContext*>(frames->data) : nullptr;
        current && current->sw_format == format && current->width == width && current->height == height)
        return true;
    // Wrapped frames hold their own references, so the old record and texture last until the last
    // such frame is released.
    av_buffer_unref(&frames);
    auto* record = new (std::nothrow) GpuFramesContext;
    if (!record) return false;
    record->device_ref = av_buffer_ref(device);
    record->sw_format = format;
    record->width = width;
    record->height = height;
    if (planar420(format)) {
        pg::TextureDesc desc;
        // The texture is aligned up to 16 while the record keeps the picture size; the writers
        // copy only the picture's own width and height.
        desc.width = align16(width);
        desc.height = align16(height);
        desc.format = format == AV_PIX_FMT_YUV420P10LE ? pg::Format::P010 : pg::Format::Nv12;
        desc.arraySize = kSlices;
        desc.bind = pg::kBindDecoder;
        if (pg::failed(gpuDeviceContext(device)->device->createTexture2D(desc, record->texture))) {
            freeFrames(nullptr, reinterpret_cast<uint8_t*>(record));
            return false;
        }
        // The frames carry the software format the decoder's surfaces hold.
        record->sw_format = format == AV_PIX_FMT_YUV420P10LE ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
    }
    // On failure the buffer never took ownership, so the record is freed by hand.
    frames = av_buffer_create(reinterpret_cast<uint8_t*>(record), sizeof(GpuFramesContext), freeFrames, nullptr, 0);
    if (!frames) {
        freeFrames(nullptr, reinterpret_cast<uint8_t*>(record));
        return false;
    }
    return true;
}

namespace {

// Luma rows are copied as they are; U and V are interleaved into plane 1 as U0 V0 U1 V1. Chroma
// size rounds up, so a 1919×1079 picture gives 960 pairs per row and 540 rows.
void writeNv12(pg::Texture& texture, int slice, const AVFrame* picture)
{
    const int w = picture->width, h = picture->height;
    uint8_t* luma = texture.plane(slice, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(luma + static_cast<size_t>(y) * texture.rowPitch(),
                    picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], static_cast<size_t>(w));
    uint8_t* chroma = texture.plane(slice, 1);
    for (int y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* row = chroma + static_cast<size_t>(y) * texture.rowPitch();
        const uint8_t* u = picture->data[1] + static_cast<ptrdiff_t>(y) * picture->linesize[1];
        const uint8_t* v = picture->data[2] + static_cast<ptrdiff_t>(y) * picture->linesize[2];
        for (int x = 0; x < (w + 1) / 2; ++x) {
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
}

// Same layout with 16-bit samples, each moved up 6 bits so a 10-bit value fills the top bits: 1023
// becomes 65472.
void writeP010(pg::Texture& texture, int slice, const AVFrame* picture)
{
    const int w = picture->width, h = picture->height;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(texture.plane(slice, 0) + static_cast<size_t>(y) * texture.rowPitch());
        const auto* in =
            reinterpret_cast<const uint16_t*>(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0]);
        for (int x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(in[x] << 6);
    }
    for (int y = 0; y < (h + 1) / 2; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(texture.plane(slice, 1) + static_cast<size_t>(y) * texture.rowPitch());
        const auto* u =
            reinterpret_cast<const uint16_t*>(picture->data[1] + static_cast<ptrdiff_t>(y) * picture->linesize[1]);
        const auto* v =
            reinterpret_cast<const uint16_t*>(picture->data[2] + static_cast<ptrdiff_t>(y) * picture->linesize[2]);
        for (int x = 0; x < (w + 1) / 2; ++x) {
            row[2 * x] = static_cast<uint16_t>(u[x] << 6);
            row[2 * x + 1] = static_cast<uint16_t>(v[x] << 6);
        }
    }
}

}  // namespace

int GpuDecodeSurfaces::wrap(const AVFrame* software, AVFrame* hardware)
{
    GpuDeviceContext* context = gpuDeviceContext(device);
    // Both device checks return before `hardware` is touched, so a failed call leaves the caller's
    // frame as it was.
    if (context->device->decodeFails()) return AVERROR_EXTERNAL;
    if (const pg::HResult removed = context->device->removedReason(); pg::failed(removed)) return AVERROR_EXTERNAL;
    av_frame_unref(hardware);
    // A CPU-decoding adapter gets a reference to the software frame instead of a texture slice.
    if (context->device->adapter().decodesToCpu) return av_frame_ref(hardware, software);

    const auto format = static_cast<AVPixelFormat>(software->format);
    if (!ensureFrames(format, software->width, software->height)) return AVERROR(ENOMEM);
    auto* record = reinterpret_cast<GpuFramesContext*>(frames->data);
    // The slice is read before the counter advances, so the frame names the slice just written.
    const int slice = nextSlice;
    if (record->texture) {
        // The copy holds the device context lock, the same lock that other users of the immediate
        // context take.
        GpuContextLock lock(context);
        if (format == AV_PIX_FMT_YUV420P10LE)
            writeP010(*record->texture, slice, software);
        else
            writeNv12(*record->texture, slice, software);
        // Advances only when a texture was written, cycling 0, 1, 2, 3, 0.
        nextSlice = (nextSlice + 1) % kSlices;
    }
    int result = av_frame_copy_props(hardware, software);
    if (result < 0) return result;
    hardware->format = AV_PIX_FMT_D3D11;
    hardware->width = software->width;
    hardware->height = software->height;
    // hw_frames_ctx lets gpuFramesContext find the record, and buf[0] keeps record and texture
    // alive with the frame. av_frame_unref drops both references.
    hardware->hw_frames_ctx = av_buffer_ref(frames);
    hardware->buf[0] = av_buffer_ref(frames);
    if (!hardware->hw_frames_ctx || !hardware->buf[0]) {
        av_frame_unref(hardware);
        return AVERROR(ENOMEM);
    }
    hardware->data[0] = reinterpret_cast<uint8_t*>(record->texture.get());
    // The slice index is carried as an integer stored in a pointer field.
    hardware->data[1] = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(slice));
    return 0;
}
