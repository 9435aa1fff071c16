/*
 * Checks whether a layer's settings and a canvas size can be drawn, and works out where a layer
 * lands on the canvas. canvasLayerProblem tests the settings in a fixed order and returns a short
 * text for the first value out of range. canvasLayerRect crops the source size, turns it, fits or
 * fills it to the canvas, applies the layer's scale and centres it on the layer's position.
 */
#include "video/gpu/canvas_layer_geometry.h"

#include "language/ui_text.h"

#include <cmath>

namespace {

// Crop edges may sit a rounding error outside the unit square after a save and load.
constexpr double kCropSlack = 1e-9;
constexpr double kMinimumCrop = 0.01;
constexpr int kLargestSide = 4096;

// NaN fails every comparison, so without this check a NaN crop would pass all the range tests
// below.
bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

QString cropText(const QRectF& r)
{
    return QStringLiteral("crop (%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

bool canvasLayerTakesPart(const CanvasLayer& layer)
{
    return layer.visible && layer.opacity > 0;
}

bool canvasLayerNeedsGpuEffects(const CanvasLayer& layer)
{
    return canvasLayerTakesPart(layer) && (layer.type == CanvasLayerType::Media || layer.chroma.enabled);
}

QString canvasLayerProblem(const CanvasLayer& layer)
{
    const auto type = static_cast<int32_t>(layer.type);
    // The raw value is checked before the enum is trusted, so values outside 0..2 from a damaged
    // file are reported.
    if (type < 0 || type > 2) return QStringLiteral("type %1").arg(type);
    if (layer.type == CanvasLayerType::Video && (layer.channel < 0 || layer.channel > 3))
        return QStringLiteral("channel %1").arg(layer.channel);
    if (layer.x < 0 || layer.x > 1000) return QStringLiteral("x %1").arg(layer.x);
    if (layer.y < 0 || layer.y > 1000) return QStringLiteral("y %1").arg(layer.y);
    if (layer.scale < 1 || layer.scale > 200) return QStringLiteral("scale %1").arg(layer.scale);
    if (layer.rotation != 0 && layer.rotation != 90 && layer.rotation != 180 && layer.rotation != 270)
        return QStringLiteral("rotation %1").arg(layer.rotation);
    // Only the upper bound is tested here; a layer at zero or negative opacity is kept out by
    // canvasLayerTakesPart instead.
    if (layer.opacity > 100) return QStringLiteral("opacity %1").arg(layer.opacity);
    const QRectF& c = layer.crop;
    // Example: x 0.5 with width 0.5 ends at 1.0 and is accepted; width 0.6 ends at 1.1 and is
    // rejected.
    if (!finite(c) || c.x() < -kCropSlack || c.y() < -kCropSlack || c.width() < kMinimumCrop - kCropSlack ||
        c.height() < kMinimumCrop - kCropSlack || c.x() + c.width() > 1 + kCropSlack ||
        c.y() + c.height() > 1 + kCropSlack)
        return cropText(c);
    return {};
}

QString canvasSizeProblem(const QSize& size)
{
    if (size.width() >= 1 && size.height() >= 1 && size.width() <= kLargestSide && size.height() <= kLargestSide)
        return {};
    return uiText("画布尺寸无效：%1 × %2").arg(size.width()).arg(size.height());
}

QRectF canvasLayerRect(const QSize& canvas, const QSizeF& source, const CanvasLayer& layer, int rotation)
{
    // Example: a 1920×1080 source with crop width 0.5 gives 960×1080; rotation 90 makes it
    // 1080×960; fitted into 1920×1080 it becomes 1215×1080; at scale 50 it is 607.5×540, centred
    // at x 960 when layer.x is 500.
    QSizeF size(source.width() * layer.crop.width(), source.height() * layer.crop.height());
    if (rotation % 180 != 0) size.transpose();
    size = size.scaled(QSizeF(canvas), layer.fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    size *= layer.scale / 100.0;
    // Positions are in thousandths of the canvas, so 500 is the centre.
    const double cx = layer.x * canvas.width() / 1000.0;
    const double cy = layer.y * canvas.height() / 1000.0;
    return QRectF(cx - size.width() / 2, cy - size.height() / 2, size.width(), size.height());
}
