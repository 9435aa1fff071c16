#pragma once

#include "assets/asset.h"

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

enum class CanvasLayerType : int32_t {
    Video = 0,  // the latest frame of an input channel
    Asset = 1,  // the rendered picture of an image or text card
    Media = 2,  // the current picture of a muted background clip
};

enum class CanvasSizeMode : int32_t {
    Portrait = 0,       // 1080 × 1920
    Landscape = 1,      // 1920 × 1080
    FollowLargest = 2,  // the largest visible source video of the layout
};

// A fresh identity: a UUID without braces.
inline QString newCanvasId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct CanvasChromaKey {
    bool enabled = false;
    QColor color = QColor(0, 255, 0);
    int32_t similarity = 400;  // thousandths of the chroma distance
    int32_t smoothness = 80;
    int32_t spill = 100;
    int32_t view = 0;  // 0 keyed result, 1 unkeyed picture, 2 alpha mask; never stored

    bool operator==(const CanvasChromaKey& other) const;
};

// One background clip. Immutable once made: a changed setting means a new record,
// because clip players are keyed by the record's address.
struct CanvasMedia {
    QString file;
    bool loop = true;
    bool paused = false;
    int64_t startMs = 0;
    QString mediaId = newCanvasId();  // identity across scenes
};

struct CanvasLayer {
    int32_t channel = -1;
    int32_t x = 500;  // centre, thousandths of the canvas width
    int32_t y = 500;  // centre, thousandths of the canvas height
    int32_t scale = 100;
    int32_t rotation = 0;  // clockwise degrees: 0, 90, 180 or 270
    int32_t id = -1;
    CanvasLayerType type = CanvasLayerType::Video;
    std::shared_ptr<const Assets::Asset> asset;
    int32_t opacity = 100;
    QString assetId;
    CanvasChromaKey chroma;
    std::shared_ptr<const CanvasMedia> media;
    bool fill = false;
    bool mirrored = false;
    bool visible = true;
    bool locked = false;
    QString name;
    QRectF crop = QRectF(0, 0, 1, 1);

    // Selections, per-source tables and the undo history identify a layer by this key.
    int32_t key() const { return id >= 0 ? id : channel; }

    // Field by field; asset and clip compare by identity, the crop with Qt's fuzzy rule.
    bool operator==(const CanvasLayer& other) const;
};

struct CanvasLayout {
    QSize size;
    std::vector<CanvasLayer> layers;  // paint order: first at the bottom

    bool operator==(const CanvasLayout& other) const;
};

namespace CanvasPersistence {

struct Scene {
    QString id = newCanvasId();
    QString name;
    std::vector<CanvasLayer> layers;
    CanvasSizeMode sizeMode = CanvasSizeMode::FollowLargest;
    int32_t selected = -1;
};

}  // namespace CanvasPersistence

// The name shown for a layer in the layer list, the output status and messages.
QString canvasLayerName(const CanvasLayer& layer);
