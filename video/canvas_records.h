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

// Valid values of the records. Keys of asset and clip layers lie in 4..kCanvasMaxLayerId;
// 0..3 belong to the channels.
inline constexpr int32_t kCanvasFirstLayerId = 4;
inline constexpr int32_t kCanvasMaxLayerId = 2147483646;
inline constexpr int kCanvasNameLength = 128;  // code points of a scene or layer name

// The word a layer type is stored as ("video", "asset", "media"); anything but Video
// and Media is stored as "asset".
QString canvasLayerTypeWord(CanvasLayerType type);
// The type a stored word names: "" and "video" give Video, "asset" Asset, "media" Media,
// compared case-sensitively; false for any other text.
bool canvasLayerTypeFromWord(const QString& word, CanvasLayerType& type);

// The canvas size of a size mode. FollowLargest takes `largestSource` when both sides
// are positive; while none is known, 1080 × 1920 when `layers` holds any layer that is
// not a visible Video layer with opacity above 0, else (-1, -1).
QSize canvasModeSize(CanvasSizeMode mode, QSize largestSource, const std::vector<CanvasLayer>& layers);

// "场景 %1" with the 1-based position, translated.
QString canvasDefaultSceneName(int position);
// The first `count` characters of `text`, counted in code points, so that a surrogate
// pair is never split.
QString canvasLeftCodePoints(const QString& text, int count);
// A scene name as the user entered it or as it was loaded: trimmed, cut to 128 code
// points; empty when nothing but blanks remains (the caller then gives the default).
QString canvasSceneName(const QString& text);

// Limits of a layer's values, as a load applies them.
int32_t canvasClampPosition(int32_t value);     // 0..1000
int32_t canvasClampScale(int32_t value);        // 1..200
int32_t canvasClampOpacity(int32_t value);      // 0..100
int32_t canvasClampChromaValue(int32_t value);  // 1..1000
// 0, 90, 180 or 270; any other value gives 0.
int32_t canvasValidRotation(int32_t value);
// The crop when it lies inside the unit square with width and height of at least 0.01;
// else the whole source.
QRectF canvasValidCrop(const QRectF& crop);

// Whether a Video layer for `channel` may join `layers`: the channel is 0..3 and no
// Video layer of `layers` shows it yet.
bool canvasChannelFree(const std::vector<CanvasLayer>& layers, int channel);

// The key for a new asset or clip layer: the larger of 4 and one more than the largest
// key of `layers`. When that would pass kCanvasMaxLayerId (a layer near the integer
// maximum), the smallest free key from 4 up instead, so a new key is never one that a
// load drops and never overflows.
int32_t canvasNextLayerId(const std::vector<CanvasLayer>& layers);
