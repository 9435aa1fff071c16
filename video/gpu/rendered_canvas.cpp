/*
 * Renders a canvas layout into a snapshot, and skips the work when nothing a drawn layer shows has
 * changed. render() builds a key from the layout, the sequence of each used channel and the
 * counter of each used clip, and compares it with the previous key. On a change it rebuilds the
 * snapshot: it records layer setting problems, rejects a bad canvas size, then asks the GpuCanvas
 * to compose. A GPU frame is followed by recording source sizes. A GPU failure gives a black
 * canvas when some layer needs GPU effects, otherwise a QPainter render. Status texts are sent
 * only when they differ from the previous ones.
 */
#include "video/gpu/rendered_canvas.h"

#include "language/ui_text.h"
#include "video/gpu/canvas_layer_geometry.h"

#include <QPainter>

namespace {

// render, the CPU painter and the source-size pass all use this one test, so they agree on which
// layers count.
bool drawn(const CanvasLayer& layer)
{
    return canvasLayerTakesPart(layer) && canvasLayerProblem(layer).isEmpty();
}

// Every pixel starts opaque black, so areas no layer covers stay black. The same image is the
// whole output when GPU effects are unavailable.
QImage blackCanvas(const QSize& size)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    return image;
}

// The picture a layer shows when the canvas is painted on the CPU; null when none.
QImage cpuPicture(const CanvasLayer& layer, const CanvasChannelFrames& frames)
{
    // A missing asset gives a null image, which paintOnCpu skips. Any type other than Asset and
    // Video, such as Media, draws nothing on the CPU.
    if (layer.type == CanvasLayerType::Asset) return layer.asset ? layer.asset->image : QImage();
    if (layer.type != CanvasLayerType::Video) return {};
    const VideoFrame& frame = frames[layer.channel];
    // A frame held on the GPU is read back and its error text is discarded; a null result is
    // skipped by the caller.
    if (frame.gpuFrame) {
        QString ignored;
        return frame.gpuFrame->readImage(ignored);
    }
    return frame.image;
}

// Same geometry as the GPU path: the layer's rectangle, then the picture turned about its
// centre and mirrored after the turn.
void paintLayer(QPainter& painter, const QSize& canvas, const CanvasLayer& layer, const QImage& picture)
{
    // The rectangle already has the rotation applied, so for a quarter turn its sides belong to
    // the turned picture. Transposing gives the unturned size to draw before rotating: a 540x960
    // rect at 90 degrees is drawn 960x540 and the turn stands it back up.
    const QRectF rect = canvasLayerRect(canvas, QSizeF(picture.size()), layer, layer.rotation);
    QSizeF drawnSize = rect.size();
    if (layer.rotation % 180 != 0) drawnSize.transpose();
    // The crop is in fractions of the picture: crop (0.25, 0, 0.5, 1) on a 1920-wide picture takes
    // source x 480 to 1440.
    const QRectF source(layer.crop.x() * picture.width(), layer.crop.y() * picture.height(),
                        layer.crop.width() * picture.width(), layer.crop.height() * picture.height());
    painter.save();
    painter.setOpacity(layer.opacity / 100.0);
    // QPainter applies the last-set transformation to the drawn coordinates first, so the picture
    // is rotated, then flipped, then moved to the centre. Swapping scale and rotate would change
    // the result for quarter turns.
    painter.translate(rect.center());
    if (layer.mirrored) painter.scale(-1, 1);
    painter.rotate(layer.rotation);
    painter.drawImage(QRectF(-drawnSize.width() / 2, -drawnSize.height() / 2, drawnSize.width(), drawnSize.height()),
                      picture, source);
    painter.restore();
}

void paintOnCpu(const CanvasLayout& layout, const CanvasChannelFrames& frames, CanvasSnapshot& snapshot)
{
    snapshot.image = blackCanvas(layout.size);
    QPainter painter(&snapshot.image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer)) continue;
        const QImage picture = cpuPicture(layer, frames);
        if (picture.isNull()) continue;
        // Sizes are recorded only for layers that are actually painted.
        snapshot.sourceSizes[layer.key()] = picture.size();
        paintLayer(painter, layout.size, layer, picture);
    }
    painter.end();
}

void insertKnownSize(QHash<int, QSize>& sizes, int key, const QSize& size)
{
    // A zero or negative size counts as unknown and is left out rather than stored.
    if (size.width() > 0 && size.height() > 0) sizes[key] = size;
}

// After a GPU compose, records the source size of each drawn layer. Video layers use the channel's
// frame layout. Media layers also record the clip's rotation, even when the size is unknown.
void fillGpuSources(const CanvasLayout& layout, const CanvasChannelFrames& frames, const CanvasClipFrames& clipFrames,
                    CanvasSnapshot& snapshot)
{
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer)) continue;
        switch (layer.type) {
            case CanvasLayerType::Video: {
                const CameraFrameLayout& l = frames[layer.channel].layout;
                insertKnownSize(snapshot.sourceSizes, layer.key(), QSize(l.width, l.height));
                break;
            }
            case CanvasLayerType::Media: {
                // A layer without media, or a clip not in the map, gives a default-constructed
                // frame, and its size is kept only if it is positive.
                const VideoFrame clip = layer.media ? clipFrames.value(layer.media.get()) : VideoFrame();
                insertKnownSize(snapshot.sourceSizes, layer.key(), QSize(clip.layout.width, clip.layout.height));
                snapshot.sourceRotations[layer.key()] = clip.rotation;
                break;
            }
            case CanvasLayerType::Asset:
                if (layer.asset) insertKnownSize(snapshot.sourceSizes, layer.key(), layer.asset->image.size());
                break;
        }
    }
}

}  // namespace

RenderedCanvas::RenderedCanvas(RenderedCanvas&& other) noexcept
{
    *this = std::move(other);
}

// Moving leaves the source with no last layout, so its next render counts as a first one.
// lastError is swapped, which hands the source this object's old error text.
RenderedCanvas& RenderedCanvas::operator=(RenderedCanvas&& other) noexcept
{
    lastLayout = std::move(other.lastLayout);
    other.lastLayout.reset();
    lastSequences = other.lastSequences;
    lastCounters = std::move(other.lastCounters);
    snapshot = std::move(other.snapshot);
    lastError.swap(other.lastError);
    return *this;
}

RenderedCanvas::~RenderedCanvas() = default;

bool RenderedCanvas::render(const CanvasLayout& layout, const CanvasChannelFrames& frames,
                            const CanvasChannelSequences& sequences, GpuCanvas& canvas, const StatusCallback& status,
                            const CanvasClipFrames& clipFrames, const CanvasClipCounters& clipCounters)
{
    const auto report = [&status](const QString& text) {
        if (status) status(text);
    };
    // Only what drawn layers show is part of the key: a hidden layer's source may change freely.
    CanvasChannelSequences usedSequences{};
    CanvasClipCounters usedCounters;
    bool needsGpuEffects = false;
    // Sequences of unused channels keep their zero value, so they compare equal between calls
    // whatever their real values are.
    for (const CanvasLayer& layer : layout.layers) {
        if (!drawn(layer)) continue;
        if (layer.type == CanvasLayerType::Video) usedSequences[layer.channel] = sequences[layer.channel];
        if (layer.type == CanvasLayerType::Media)
            usedCounters[layer.media.get()] = clipCounters.value(layer.media.get());
        needsGpuEffects = needsGpuEffects || canvasLayerNeedsGpuEffects(layer);
    }
    // The first call always gets past this check, because lastLayout starts empty.
    if (lastLayout && *lastLayout == layout && lastSequences == usedSequences && lastCounters == usedCounters)
        return false;
    lastLayout = layout;
    lastSequences = usedSequences;
    lastCounters = std::move(usedCounters);

    // The enabled message is sent only on the switch from having no GPU frame to having one.
    const bool hadGpuFrame = snapshot.frame != nullptr;
    // Kept so that each layer problem is reported once across renders, not on every frame.
    const QHash<int, QString> previousLayerErrors = std::move(snapshot.layerErrors);
    // An equal layout reuses the old shared object, so holders of the previous pointer keep the
    // same object.
    std::shared_ptr<const CanvasLayout> shown =
        snapshot.layout && *snapshot.layout == layout ? snapshot.layout : std::make_shared<const CanvasLayout>(layout);
    snapshot = CanvasSnapshot{};
    snapshot.layout = std::move(shown);

    // Layers a damaged settings file made undrawable are left out; each is reported once.
    for (const CanvasLayer& layer : layout.layers) {
        if (!canvasLayerTakesPart(layer)) continue;
        const QString problem = canvasLayerProblem(layer);
        if (problem.isEmpty()) continue;
        const QString text = uiText("画布图层设置无效，未绘制 · %1 · %2").arg(canvasLayerName(layer), problem);
        snapshot.layerErrors[layer.key()] = text;
        if (previousLayerErrors.value(layer.key()) != text) report(text);
    }

    // A bad size stops the render before composing. The snapshot then carries only the message and
    // layer errors, and still counts as a new result.
    if (const QString sizeProblem = canvasSizeProblem(layout.size); !sizeProblem.isEmpty()) {
        if (sizeProblem != lastError) report(sizeProblem);
        lastError = sizeProblem;
        snapshot.status = sizeProblem;
        return true;
    }

    QString error;
    snapshot.frame = canvas.compose(layout, frames, error, clipFrames);
    // Reported only when the error changes. The wording says whether a black waiting picture or
    // the CPU fallback follows.
    if (!error.isEmpty() && error != lastError)
        report((needsGpuEffects ? uiText("画布 GPU 效果不可用，输出等待画面 · %1")
                                : uiText("画布 GPU 合成失败，改用 CPU 合成 · %1"))
                   .arg(error));
    if (!hadGpuFrame && snapshot.frame) report(uiText("画布已启用 D3D11 GPU 合成"));
    // A successful compose empties lastError, so the next failure is reported again.
    lastError = error;

    if (snapshot.frame) {
        fillGpuSources(layout, frames, clipFrames, snapshot);
        return true;
    }
    // QPainter cannot draw these effects, so the output is all black with a status instead of a
    // partial CPU picture.
    if (needsGpuEffects) {
        snapshot.status = error.isEmpty() ? uiText("GPU 效果不可用") : error;
        snapshot.image = blackCanvas(layout.size);
        return true;
    }
    paintOnCpu(layout, frames, snapshot);
    return true;
}
