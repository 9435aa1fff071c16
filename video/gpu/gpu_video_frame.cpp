/*
 * Implements drawing and read-back for GpuVideoFrame. Every GPU operation first takes the
 * pipeline's context lock, then draws through GpuVideoPipeline::draw using this frame's textures
 * and parameters. render letterboxes the frame into a caller's target for preview. download draws
 * the frame into an RGBA readback texture as packed NV12 rows and/or RGB rows, copies that to a
 * staging texture, maps it and copies the rows into a byte array. readImage does the same at the
 * frame's own size but produces a QImage. createRgba, updateImage and uploadImage build RGBA
 * frames from CPU images.
 */
#include "video/gpu/gpu_video_frame.h"

#include "video/transport/camera_clock.h"
#include "video/gpu/gpu_canvas_kernel.h"
#include "video/gpu/gpu_device_context.h"

#include <algorithm>
#include <cstring>

namespace pg = platform::gpu;

namespace {

// A crop rectangle in normalized coordinates that covers the whole picture; every draw in this
// file passes it.
const QRectF kWholePicture(0, 0, 1, 1);

// Rounds a positive value up to the next multiple, e.g. roundUp(1918, 4) = 1920 and roundUp(1081,
// 2) = 1082.
int32_t roundUp(int32_t value, int32_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

pg::Device* GpuVideoFrame::device() const
{
    return pipeline ? pipeline->device() : nullptr;
}

bool GpuVideoFrame::render(const pg::RenderTargetView& target, int targetWidth, int targetHeight, QString& error,
                           pg::Query* query, const GpuVideoFrame* overlay) const
{
    GpuContextLock lock(pipeline->context);
    pg::DeviceContext& immediate = *pipeline->context->deviceContext;
    // This clear colour fills the bars left around the letterboxed picture.
    const float background[4] = {12 / 255.0f, 21 / 255.0f, 37 / 255.0f, 1.0f};
    immediate.clearRenderTarget(target, background);
    // The uniform scale fits the frame inside the target while keeping its aspect ratio. For
    // 1920×1080 into 800×600 it is min(0.4167, 0.5556) = 0.4167, giving an 800×450 picture centred
    // with 75-pixel bars above and below.
    const float scale = std::min(static_cast<float>(targetWidth) / width, static_cast<float>(targetHeight) / height);
    const float w = width * scale, h = height * scale;
    pipeline->draw(*this, target, (targetWidth - w) / 2, (targetHeight - h) / 2, w, h,
                   tabledPreviewShader(*pipeline->previewShader), 0, 0, false, 1.0f, false, nullptr, false,
                   kWholePicture);
    // The overlay is stretched over the whole target with blending on. It is drawn after the
    // picture so it lands on top.
    if (overlay)
        pipeline->draw(*overlay, target, 0, 0, static_cast<float>(targetWidth), static_cast<float>(targetHeight),
                       tabledPreviewShader(*pipeline->previewShader), 0, 0, true, 1.0f, false, nullptr, false,
                       kWholePicture);
    // The query end is issued after both draws, so completionStatus reflects this frame's work.
    if (query) immediate.end(*query);
    // Only a removed device is reported here, since draw itself returns no status.
    if (const pg::HResult hr = device()->removedReason(); pg::failed(hr)) {
        error = gpuError("GPU preview", hr);
        return false;
    }
    return true;
}

pg::HResult GpuVideoFrame::completionStatus(const pg::Query& query) const
{
    GpuContextLock lock(pipeline->context);
    // Polls the query under the context lock; interpreting the returned HResult is left to the
    // caller.
    return pipeline->context->deviceContext->getData(query);
}

bool GpuVideoFrame::download(bool rgb, CameraFrameLayout& layout, QByteArray& bytes, QString& error,
                             GpuDownloadTiming* timing, bool nv12, GpuReadback* readback) const
{
    if (timing) {
        *timing = GpuDownloadTiming{};
        timing->startNs = CameraClockNs();
    }
    GpuContextLock lock(pipeline->context);
    if (timing) timing->lockedNs = CameraClockNs();
    const int32_t w = width, h = height;
    const int32_t stride = roundUp(w, 4);
    const int32_t h2 = roundUp(h, 2);
    // The NV12 size uses a luma stride rounded up to 4 and a height rounded up to even. The luma
    // plane is stride×h2 bytes and the chroma adds half of that. For 1918×1081: stride 1920, h2
    // 1082, n = 1920×1082×3/2 = 3116160.
    const int64_t n = nv12 ? static_cast<int64_t>(stride) * h2 * 3 / 2 : 0;

    // At least one output form must be requested.
    if (!rgb && !nv12) {
        error = gpuError("GPU camera readback", pg::kInvalidArg);
        return false;
    }
    // layout is rebuilt below but keeps the caller's timestamp.
    const int64_t timestamp = layout.timestampNs;
    layout = CameraFrameLayout::nv12(w, h, false);
    layout.timestampNs = timestamp;

    int32_t atlas;
    int32_t packedRows;
    // Packed NV12 bytes go four per RGBA texel into rows that are atlas texels wide; packedRows
    // covers n bytes, rounded up. With rgb, the atlas is at least stride texels wide so the
    // w-texel RGB rows fit below the packed rows; otherwise it is a quarter of the width rounded
    // up to 64. For 1920 wide, NV12 only: atlas 512, 2048 bytes per row, packedRows =
    // ceil(3116160/2048) = 1522. With rgb: atlas 1920, packedRows 406. When nv12 is off, n is 0
    // and packedRows is 0.
    if (rgb) {
        atlas = roundUp(stride, 64);
        packedRows = static_cast<int32_t>((n + 4 * atlas - 1) / (4 * atlas));
    } else {
        atlas = roundUp((w + 3) / 4, 64);
        packedRows = static_cast<int32_t>((n + 4 * atlas - 1) / (4 * atlas));
    }
    // The target holds the packed rows at the top and, with rgb, h RGB rows beneath them.
    const int32_t targetHeight = rgb ? h + packedRows : packedRows;
    // Without a caller-supplied readback, the pipeline's own readback is reused; target()
    // recreates it when the size or device changes.
    GpuReadback& target = readback ? *readback : pipeline->readback;
    if (!pipeline->target(atlas, targetHeight, target, error)) return false;

    if (nv12)
        pipeline->draw(*this, *target.outputView, 0, 0, static_cast<float>(atlas), static_cast<float>(packedRows),
                       *pipeline->packShader, static_cast<float>(atlas), 0, false, 1.0f, false, nullptr, false,
                       kWholePicture);
    if (rgb)
        pipeline->draw(*this, *target.outputView, 0, static_cast<float>(packedRows), static_cast<float>(w),
                       static_cast<float>(h), *pipeline->cameraRgbShader, static_cast<float>(atlas), 0, false, 1.0f,
                       false, nullptr, false, kWholePicture);
    // With rgb, the layout becomes NV12 followed by RGB, or RGB32 alone; otherwise it stays plain
    // NV12.
    if (rgb) layout = nv12 ? CameraFrameLayout::nv12(w, h, true) : CameraFrameLayout::rgb32(w, h);
    layout.timestampNs = timestamp;

    pg::DeviceContext& immediate = *pipeline->context->deviceContext;
    // The render target is not mapped directly. It is copied into the CPU-readable staging
    // texture, and that texture is mapped instead.
    immediate.copyResource(*target.staging, *target.output);
    if (timing) timing->copyIssuedNs = CameraClockNs();
    pg::Mapped mapped;
    if (const pg::HResult hr = immediate.map(*target.staging, 0, mapped); pg::failed(hr)) {
        error = gpuError("GPU camera readback", hr);
        return false;
    }
    if (timing) timing->mappedNs = CameraClockNs();
    // The output size comes from the layout: RGB rows end the buffer when present; otherwise the
    // buffer ends at the end of the chroma plane.
    int64_t payload;
    if (layout.rgbStride != 0)
        payload = static_cast<int64_t>(layout.rgbStride) * h + layout.rgbOffset;
    else
        payload = static_cast<int64_t>(layout.stride1) * ((h + 1) / 2) + layout.offset1;
    bytes.resize(static_cast<qsizetype>(payload));
    char* out = bytes.data();
    const int64_t packedRowBytes = 4 * static_cast<int64_t>(atlas);
    if (n > 0) {
        // When the mapped pitch equals the packed row width, the packed bytes are contiguous and
        // one copy moves all n. Otherwise each row is copied from its pitch offset into tightly
        // packed output, and the last row is cut to whatever remains of n.
        if (mapped.rowPitch == packedRowBytes) {
            std::memcpy(out, mapped.data, static_cast<size_t>(n));
        } else {
            int64_t remaining = n;
            for (int32_t r = 0; r < packedRows && remaining > 0; ++r) {
                const int64_t count = std::min(packedRowBytes, remaining);
                std::memcpy(out + r * packedRowBytes, mapped.data + static_cast<int64_t>(r) * mapped.rowPitch,
                            static_cast<size_t>(count));
                remaining -= count;
            }
        }
    }
    // RGB rows start packedRows pitches into the mapping and are written at layout.rgbOffset,
    // tightly packed at 4×w bytes per row.
    if (rgb) {
        const int64_t rowBytes = 4 * static_cast<int64_t>(w);
        const uint8_t* first = mapped.data + static_cast<int64_t>(packedRows) * mapped.rowPitch;
        if (mapped.rowPitch == rowBytes)
            std::memcpy(out + layout.rgbOffset, first, static_cast<size_t>(rowBytes * h));
        else
            for (int32_t i = 0; i < h; ++i)
                std::memcpy(out + layout.rgbOffset + i * rowBytes, first + static_cast<int64_t>(i) * mapped.rowPitch,
                            static_cast<size_t>(rowBytes));
    }
    if (timing) {
        timing->bytesCopiedNs = CameraClockNs();
        timing->rowPitch = static_cast<uint32_t>(mapped.rowPitch);
        // directCopy records whether the packed part took the single-copy path.
        timing->directCopy = mapped.rowPitch == packedRowBytes;
    }
    immediate.unmap(*target.staging, 0);
    if (timing) timing->unmappedNs = CameraClockNs();
    return true;
}

std::shared_ptr<GpuVideoFrame> GpuVideoFrame::createRgba(const std::shared_ptr<GpuVideoPipeline>& pipeline,
                                                         const QSize& size,
                                                         std::shared_ptr<pg::RenderTargetView>* targetView,
                                                         QString& error)
{
    // Creates an empty RGBA8 frame of the given size. A render target view is made only when
    // targetView is supplied, so the caller can draw into the frame.
    auto frame = std::make_shared<GpuVideoFrame>();
    frame->width = size.width();
    frame->height = size.height();
    frame->pipeline = pipeline;
    pg::TextureDesc desc;
    desc.width = size.width();
    desc.height = size.height();
    desc.format = pg::Format::Rgba8;
    desc.bind = pg::kBindShaderResource | (targetView ? pg::kBindRenderTarget : 0u);
    pg::Device& dev = *pipeline->device();
    pg::HResult hr = dev.createTexture2D(desc, frame->textures[0]);
    // Each step runs only if every earlier one succeeded, so the reported code is the first
    // failure's.
    if (!pg::failed(hr)) hr = dev.createShaderResourceView(frame->textures[0], pg::Format::Rgba8, 0, frame->views[0]);
    if (!pg::failed(hr) && targetView) hr = dev.createRenderTargetView(frame->textures[0], *targetView);
    if (pg::failed(hr)) {
        error = gpuError("Create RGBA texture", hr);
        return nullptr;
    }
    const float w = static_cast<float>(size.width()), h = static_cast<float>(size.height());
    frame->size = GpuFloat4{w, h, w, h};
    return frame;
}

void GpuVideoFrame::updateImage(const QImage& image, bool premultiplied)
{
    // The texture is filled from the image's rows: an image of another size would be read
    // past its end or leave the texture half old.
    if (image.width() != width || image.height() != height || !textures[0]) return;
    // The image is converted so its bytes match the RGBA8 texture; premultiplied selects the
    // premultiplied layout.
    const QImage converted =
        image.convertToFormat(premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    GpuContextLock lock(pipeline->context);
    // The upload happens under the context lock and uses the converted image's own line pitch.
    pipeline->context->deviceContext->updateSubresource(*textures[0], 0, converted.constBits(),
                                                        static_cast<int32_t>(converted.bytesPerLine()));
}

std::shared_ptr<GpuVideoFrame> GpuVideoFrame::uploadImage(const QImage& image, QString& error) const
{
    // The new frame is made on this frame's pipeline, and the image is treated as not
    // premultiplied.
    std::shared_ptr<GpuVideoFrame> frame = createRgba(pipeline, image.size(), nullptr, error);
    if (frame) frame->updateImage(image, false);
    return frame;
}

QImage GpuVideoFrame::readImage(QString& error, GpuReadback* readback) const
{
    GpuContextLock lock(pipeline->context);
    // Without a caller's readback, a temporary is created and released when the method returns.
    GpuReadback temporary;
    GpuReadback& target = readback ? *readback : temporary;
    if (!pipeline->target(width, height, target, error)) return {};
    pipeline->draw(*this, *target.outputView, 0, 0, static_cast<float>(width), static_cast<float>(height),
                   tabledPreviewShader(*pipeline->previewShader), 0, 0, false, 1.0f, false, nullptr, false,
                   kWholePicture);
    pg::DeviceContext& immediate = *pipeline->context->deviceContext;
    immediate.copyResource(*target.staging, *target.output);
    pg::Mapped mapped;
    if (const pg::HResult hr = immediate.map(*target.staging, 0, mapped); pg::failed(hr)) {
        error = gpuError("GPU image readback", hr);
        return {};
    }
    // The mapped memory is no longer valid after unmap, so the QImage that wraps it (with rowPitch
    // as its line stride) is deep-copied first.
    QImage image = QImage(mapped.data, width, height, mapped.rowPitch, QImage::Format_RGBA8888).copy();
    immediate.unmap(*target.staging, 0);
    return image;
}
