/*
 * Composes a canvas layout on the GPU into one of four reusable RGBA targets. The device is taken
 * from the first drawn layer that brings a GPU frame; without one, the canvas's own pipeline is
 * used, created once from the probed adapter. CPU channel pictures and asset images are uploaded
 * onto that device as RGBA frames, cached across calls by their QImage cache key. Then each drawn
 * layer is drawn in layout order with its rectangle, turn, crop, opacity and chroma key. Uploads,
 * assets, targets and the own pipeline persist across calls in GpuCanvas.
 */
#include "video/gpu/gpu_canvas.h"

#include "language/ui_text.h"
#include "video/gpu/canvas_layer_geometry.h"
#include "video/gpu/gpu_canvas_kernel.h"
#include "video/gpu/gpu_device_context.h"

#include <cmath>
#include <iterator>

namespace pg = platform::gpu;

namespace {

// What a channel layer draws from: the decoder's or camera's texture, or the channel's
// CPU picture uploaded into the canvas's own texture.
struct ChannelSource {
    // `uploaded` feeds the blend decision in compose: CPU pictures are always blended.
    std::shared_ptr<GpuVideoFrame> frame;
    bool uploaded = false;
};

// A layer with damaged settings is skipped here, which also guarantees a video layer's channel is
// in 0..3 before it indexes the arrays.
bool drawn(const CanvasLayer& layer)
{
    return canvasLayerTakesPart(layer) && canvasLayerProblem(layer).isEmpty();
}

const VideoFrame* clipFrameOf(const CanvasLayer& layer, const CanvasClipFrames& clipFrames)
{
    if (!layer.media) return nullptr;
    const auto found = clipFrames.constFind(layer.media.get());
    return found == clipFrames.constEnd() ? nullptr : &found.value();
}

// A clip's own turn, as a quarter-turn multiple in 0..270; anything else is drawn unturned.
int clipRotation(int degrees)
{
    // Examples: −90 becomes 270, 450 becomes 90, and 45 is not a quarter turn, so it becomes 0.
    const int r = ((degrees % 360) + 360) % 360;
    return r % 90 == 0 ? r : 0;
}

GpuChromaKey gpuKey(const CanvasChromaKey& key)
{
    GpuChromaKey out;
    out.enabled = key.enabled;
    out.red = static_cast<float>(key.color.redF());
    out.green = static_cast<float>(key.color.greenF());
    out.blue = static_cast<float>(key.color.blueF());
    out.similarity = key.similarity;
    out.smoothness = key.smoothness;
    out.spill = key.spill;
    out.view = key.view;
    return out;
}

bool fits(const std::shared_ptr<GpuVideoFrame>& frame, const pg::Device* device, const QSize& size)
{
    return frame && frame->device() == device && frame->width == size.width() && frame->height == size.height();
}

// Every target pixel's centre lies inside the layer's rectangle, as the draw decides it.
bool coversCanvas(const QRectF& rect, const QSize& canvas)
{
    // Pixel k's centre is at k + 0.5, so ceil(edge − 0.5) is the first pixel whose centre lies
    // past that edge. For example, x = −0.3 gives 0 (covered), while x = 0.6 gives 1, leaving
    // pixel 0 uncovered.
    const float x = static_cast<float>(rect.x()), y = static_cast<float>(rect.y());
    const float width = static_cast<float>(rect.width()), height = static_cast<float>(rect.height());
    return std::ceil(x - 0.5f) <= 0.0f && std::ceil(y - 0.5f) <= 0.0f &&
           std::ceil(x + width - 0.5f) >= static_cast<float>(canvas.width()) &&
           std::ceil(y + height - 0.5f) >= static_cast<float>(canvas.height());
}

}  // namespace

GpuCanvas::GpuCanvas() = default;
GpuCanvas::~GpuCanvas() = default;

std::shared_ptr<GpuVideoFrame> GpuCanvas::compose(const CanvasLayout& layout, const CanvasChannelFrames& frames,
                                                  QString& error, const CanvasClipFrames& clipFrames)
{
    const QSize canvasSize = layout.size;
    // An invalid canvas size stops the call before any GPU work.
    if (QString problem = canvasSizeProblem(canvasSize); !problem.isEmpty()) {
        error = problem;
        return nullptr;
    }

    // The first drawn layer that brings a GPU frame decides the pipeline, and so the device.
    std::shared_ptr<GpuVideoPipeline> chosen;
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer)) continue;
        std::shared_ptr<GpuVideoFrame> frame;
        if (layer.type == CanvasLayerType::Video) {
            frame = frames[layer.channel].gpuFrame;
        } else if (layer.type == CanvasLayerType::Media) {
            if (const VideoFrame* clip = clipFrameOf(layer, clipFrames)) frame = clip->gpuFrame;
        }
        if (frame) {
            chosen = frame->pipeline;
            break;
        }
    }
    if (!chosen) {
        // The own pipeline is tried only once. Later calls reuse it, or repeat the stored error in
        // `this->error`.
        if (!attempted) {
            attempted = true;
            const GpuReport report = GpuDevice::cachedProbe();
            if (!report.selectedLuid.isEmpty()) device = GpuDevice::shared(report.selectedLuid, this->error);
            if (device) {
                pipeline = std::make_shared<GpuVideoPipeline>();
                if (!pipeline->open(device->context, this->error)) pipeline.reset();
            }
            // When no device came up and the device lookup left no message, the probe's own error
            // is reported.
            if (!device && this->error.isEmpty()) this->error = report.error;
        }
        chosen = pipeline;
    }
    if (!chosen) {
        error = this->error;
        return nullptr;
    }
    pg::Device* const gpu = chosen->device();

    std::array<ChannelSource, 4> channels;
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer) || layer.type != CanvasLayerType::Video) continue;
        const VideoFrame& frame = frames[layer.channel];
        ChannelSource& source = channels[layer.channel];
        if (frame.gpuFrame) {
            // Every source must live on the chosen device; a GPU frame from another device fails
            // the whole composition.
            if (frame.gpuFrame->device() != gpu) {
                error = uiText("画布的视频源使用了不同的 D3D11 设备");
                return nullptr;
            }
            source.frame = frame.gpuFrame;
        } else if (!frame.image.isNull()) {
            Upload& upload = uploads[layer.channel];
            // A new upload frame is made when the picture size or device changes. cacheKey is
            // reset to 0 so the next step always uploads into it.
            if (!fits(upload.frame, gpu, frame.image.size())) {
                upload.frame = GpuVideoFrame::createRgba(chosen, frame.image.size(), nullptr, error);
                upload.cacheKey = 0;
                if (!upload.frame) return nullptr;
            }
            if (upload.cacheKey != frame.image.cacheKey()) {
                upload.frame->updateImage(frame.image, false);
                upload.cacheKey = frame.image.cacheKey();
            }
            source.frame = upload.frame;
            source.uploaded = true;
        }
    }

    // Entries whose asset record is gone are dropped, so cached frames never outlive their asset.
    for (auto entry = assets.begin(); entry != assets.end();)
        entry = entry->second.asset.expired() ? assets.erase(entry) : std::next(entry);

    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer) || layer.type != CanvasLayerType::Asset || !layer.asset || layer.asset->image.isNull())
            continue;
        const QImage& picture = layer.asset->image;
        // operator[] creates an empty entry for a new picture, and it gets a frame here. On
        // failure the entry is erased, so no frameless entry remains.
        UploadedAsset& entry = assets[picture.cacheKey()];
        if (!entry.frame || entry.frame->device() != gpu) {
            entry.frame = GpuVideoFrame::createRgba(chosen, picture.size(), nullptr, error);
            if (!entry.frame) {
                assets.erase(picture.cacheKey());
                return nullptr;
            }
            entry.frame->updateImage(picture, true);
        }
        // Refreshing the weak reference on each call keeps the entry alive for as long as some
        // layout still shows the asset.
        entry.asset = layer.asset;
    }

    // A target still held by a reader is never drawn into, so handed-out pictures stay put.
    Target* target = nullptr;
    // use_count() == 1 means only this array holds the frame. A free target of the right size and
    // device is reused as it is.
    for (Target& t : targets)
        if (t.frame.use_count() == 1 && fits(t.frame, gpu, canvasSize)) {
            target = &t;
            break;
        }
    // Otherwise the first empty or free slot is remade. If all four are held, targets[0] gets a
    // new frame, and readers keep the old one.
    if (!target) {
        target = &targets[0];
        for (Target& t : targets)
            if (!t.frame || t.frame.use_count() == 1) {
                target = &t;
                break;
            }
        target->view.reset();
        target->frame = GpuVideoFrame::createRgba(chosen, canvasSize, &target->view, error);
        if (!target->frame) {
            target->view.reset();
            return nullptr;
        }
    }

    const pg::CompiledShader& layerShader = tabledPreviewShader(*chosen->previewShader);
    // The lock covers the clear and every layer draw.
    GpuContextLock lock(chosen->context);
    // The canvas starts black, unless its first draw replaces every pixel anyway.
    bool cleared = false;
    const auto clear = [&] {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        chosen->context->deviceContext->clearRenderTarget(*target->view, black);
        cleared = true;
    };
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer)) continue;
        std::shared_ptr<GpuVideoFrame> source;
        int rotation = layer.rotation;
        bool uploaded = false;
        switch (layer.type) {
            case CanvasLayerType::Video:
                source = channels[layer.channel].frame;
                uploaded = channels[layer.channel].uploaded;
                break;
            case CanvasLayerType::Media:
                if (const VideoFrame* clip = clipFrameOf(layer, clipFrames)) {
                    source = clip->gpuFrame;
                    // The layer's turn and the clip's own turn add up; for example, 270 + 270
                    // gives 540, which the step below reduces to 180.
                    rotation += clipRotation(clip->rotation);
                }
                break;
            case CanvasLayerType::Asset:
                if (layer.asset && !layer.asset->image.isNull())
                    if (const auto entry = assets.find(layer.asset->image.cacheKey()); entry != assets.end())
                        source = entry->second.frame;
                break;
        }
        // A layer with no picture yet (an idle channel, a clip without a current frame, an asset
        // not uploaded) is skipped rather than treated as an error.
        if (!source || source->width <= 0 || source->height <= 0) continue;
        if (source->device() != gpu) {
            error = uiText("画布来源必须使用同一个 D3D11 设备");
            return nullptr;
        }
        rotation %= 360;
        const QRectF rect = canvasLayerRect(canvasSize, QSizeF(source->width, source->height), layer, rotation);
        // An opaque decoded or camera picture replaces what lies below it, alpha included.
        const bool blend =
            layer.chroma.enabled || layer.type != CanvasLayerType::Video || uploaded || layer.opacity <= 99;
        const GpuChromaKey key = gpuKey(layer.chroma);
        // The clear is skipped only when the first drawn layer writes without blending, the shader
        // has a kernel and the layer covers every pixel. After the first layer, no later layer
        // clears.
        if (!cleared && (blend || !layerShader.kernel || !coversCanvas(rect, canvasSize))) clear();
        cleared = true;
        chosen->draw(*source, *target->view, static_cast<float>(rect.x()), static_cast<float>(rect.y()),
                     static_cast<float>(rect.width()), static_cast<float>(rect.height()), layerShader, 0, rotation,
                     blend, layer.opacity / 100.0f, layer.type == CanvasLayerType::Asset, &key, layer.mirrored,
                     layer.crop);
    }
    // With no layer drawn, the canvas is still returned as opaque black.
    if (!cleared) clear();
    if (const pg::HResult hr = gpu->removedReason(); pg::failed(hr)) {
        error = gpuError("GPU canvas", hr);
        return nullptr;
    }
    // The returned frame is shared with the caller, so while the caller holds it, the next compose
    // picks another target.
    return target->frame;
}
