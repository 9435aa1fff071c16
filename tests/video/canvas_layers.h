#pragma once

#include "video/canvas_records.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <memory>

// Scene layers as tests and benchmarks write them: where the centre goes (thousandths
// of the canvas) and how large (percent of the fitted size).
namespace canvas_layers {

inline CanvasLayer placed(CanvasLayer layer, int x, int y, int scale)
{
    layer.x = x;
    layer.y = y;
    layer.scale = scale;
    return layer;
}

inline CanvasLayer channel(int channel, int x = 500, int y = 500, int scale = 100)
{
    CanvasLayer layer;
    layer.channel = channel;
    layer.type = CanvasLayerType::Video;
    return placed(layer, x, y, scale);
}

// An image card of one colour (premultiplied, as the asset store renders cards).
inline CanvasLayer card(int id, QSize size, QColor colour, int x = 500, int y = 500, int scale = 100)
{
    CanvasLayer layer;
    layer.id = id;
    layer.type = CanvasLayerType::Asset;
    auto asset = std::make_shared<Assets::Asset>();
    asset->image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    asset->image.fill(colour);
    layer.asset = std::move(asset);
    return placed(layer, x, y, scale);
}

inline CanvasLayer clip(int id, std::shared_ptr<const CanvasMedia> media, int x = 500, int y = 500, int scale = 100)
{
    CanvasLayer layer;
    layer.id = id;
    layer.type = CanvasLayerType::Media;
    layer.media = std::move(media);
    return placed(layer, x, y, scale);
}

}  // namespace canvas_layers
