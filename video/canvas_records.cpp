/*
 * Implements the rules of the canvas records: equality of chroma keys, layers and layouts, the
 * names shown for layers and scenes, and the words layer types are stored as. It also gives the
 * canvas size of each size mode, the limits a load applies to layer values, and the key of a new
 * layer. Each function works only on its arguments, and user-facing text goes through uiText.
 */
#include "video/canvas_records.h"

#include "language/ui_text.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace {

// The first `count` characters, counted in code points so that a surrogate pair is never split.
QString leftCodePoints(const QString& text, int count)
{
    return canvasLeftCodePoints(text, count);
}

// A card is named by its text, with blanks collapsed and cut to 24 code points, then by its source
// file name, then by a generic translated word.
QString assetLayerName(const Assets::Asset& asset)
{
    // Every kind of blank counts, the ideographic space of Chinese text included.
    const QString text = asset.document.text.simplified();
    if (!text.isEmpty()) return leftCodePoints(text, 24);
    if (!asset.document.sourceName.isEmpty()) return asset.document.sourceName;
    return uiText("图片素材");
}

}  // namespace

bool CanvasChromaKey::operator==(const CanvasChromaKey& other) const
{
    return enabled == other.enabled && color == other.color && similarity == other.similarity &&
           smoothness == other.smoothness && spill == other.spill && view == other.view;
}

bool CanvasLayer::operator==(const CanvasLayer& o) const
{
    return channel == o.channel && x == o.x && y == o.y && scale == o.scale && rotation == o.rotation && id == o.id &&
           type == o.type && asset == o.asset && opacity == o.opacity && assetId == o.assetId && chroma == o.chroma &&
           media == o.media && fill == o.fill && mirrored == o.mirrored && visible == o.visible && locked == o.locked &&
           name == o.name && crop == o.crop;
}

bool CanvasLayout::operator==(const CanvasLayout& other) const
{
    return size.width() == other.size.width() && size.height() == other.size.height() && layers == other.layers;
}

QString canvasLayerName(const CanvasLayer& layer)
{
    // A name made only of blanks falls back to the derived name; a real name is returned as
    // entered, blanks included.
    if (!layer.name.trimmed().isEmpty()) return layer.name;
    if (layer.type == CanvasLayerType::Media) {
        if (!layer.media) return uiText("视频 · 文件缺失");
        return uiText("视频 · %1").arg(QFileInfo(layer.media->file).fileName());
    }
    // Every other kind but a channel is named as a card.
    if (layer.type != CanvasLayerType::Video) {
        if (!layer.asset) return uiText("图片素材 · 文件缺失");
        return assetLayerName(*layer.asset);
    }
    // Channels are shown 1-based: channel 0 reads as channel 1.
    return uiText("通道 %1").arg(layer.channel + 1);
}

QString canvasLeftCodePoints(const QString& text, int count)
{
    int end = 0;
    // Each step takes one code point: two UTF-16 units for a complete surrogate pair, one
    // otherwise. For "a", a pair and "b" with count 2, end becomes 3, so the cut keeps the pair
    // whole.
    for (int taken = 0; end < text.size() && taken < count; ++taken)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

QString canvasLayerTypeWord(CanvasLayerType type)
{
    switch (type) {
        case CanvasLayerType::Video:
            return QStringLiteral("video");
        case CanvasLayerType::Media:
            return QStringLiteral("media");
        default:
            return QStringLiteral("asset");
    }
}

bool canvasLayerTypeFromWord(const QString& word, CanvasLayerType& type)
{
    // An empty word reads as a channel layer, so a record stored without a type loads as Video.
    if (word.isEmpty() || word == QLatin1String("video")) {
        type = CanvasLayerType::Video;
    } else if (word == QLatin1String("asset")) {
        type = CanvasLayerType::Asset;
    } else if (word == QLatin1String("media")) {
        type = CanvasLayerType::Media;
    } else {
        return false;
    }
    return true;
}

QSize canvasModeSize(CanvasSizeMode mode, QSize largestSource, const std::vector<CanvasLayer>& layers)
{
    if (mode == CanvasSizeMode::Landscape) return QSize(1920, 1080);
    if (mode == CanvasSizeMode::Portrait) return QSize(1080, 1920);
    if (largestSource.width() > 0 && largestSource.height() > 0) return largestSource;
    // A card or clip has a picture at once; channels only once their video arrives.
    const bool waitsForVideoOnly = std::all_of(layers.begin(), layers.end(), [](const CanvasLayer& layer) {
        return layer.type == CanvasLayerType::Video && layer.visible && layer.opacity > 0;
    });
    return waitsForVideoOnly ? QSize(-1, -1) : QSize(1080, 1920);
}

QString canvasDefaultSceneName(int position)
{
    return uiText("场景 %1").arg(position);
}

QString canvasSceneName(const QString& text)
{
    // Trimmed again after the cut, since the cut can leave blanks at the new end.
    return canvasLeftCodePoints(text.trimmed(), kCanvasNameLength).trimmed();
}

int32_t canvasClampPosition(int32_t value)
{
    return std::clamp(value, 0, 1000);
}

int32_t canvasClampScale(int32_t value)
{
    return std::clamp(value, 1, 200);
}

int32_t canvasClampOpacity(int32_t value)
{
    return std::clamp(value, 0, 100);
}

int32_t canvasClampChromaValue(int32_t value)
{
    return std::clamp(value, 1, 1000);
}

int32_t canvasValidRotation(int32_t value)
{
    // 270 passes; 45, 450 and -90 all give 0.
    return value >= 0 && value < 360 && value % 90 == 0 ? value : 0;
}

QRectF canvasValidCrop(const QRectF& crop)
{
    const bool inside = crop.left() >= 0 && crop.top() >= 0 && crop.right() <= 1 && crop.bottom() <= 1;
    // A crop from x 0.5 with width 0.6 ends at 1.1 and is replaced by the whole source.
    if (crop.width() > 0 && crop.height() > 0 && inside && crop.width() >= 0.01 && crop.height() >= 0.01) return crop;
    return QRectF(0, 0, 1, 1);
}

bool canvasChannelFree(const std::vector<CanvasLayer>& layers, int channel)
{
    if (channel < 0 || channel > 3) return false;
    return std::none_of(layers.begin(), layers.end(), [channel](const CanvasLayer& layer) {
        return layer.type == CanvasLayerType::Video && layer.channel == channel;
    });
}

int32_t canvasNextLayerId(const std::vector<CanvasLayer>& layers)
{
    // Works in 64 bits, so one more than a key of 2147483647 cannot overflow. Keys 0, 4 and 9 give
    // 10. A key of 2147483646 would give 2147483647, past kCanvasMaxLayerId, so the gap search
    // runs and gives 4 when no layer holds it.
    int64_t next = kCanvasFirstLayerId;
    for (const CanvasLayer& layer : layers) next = std::max<int64_t>(next, int64_t(layer.key()) + 1);
    if (next <= kCanvasMaxLayerId) return static_cast<int32_t>(next);
    // The top of the range is taken: fall back to the lowest gap. A scene holds far
    // fewer layers than there are keys, so one is always free.
    std::set<int32_t> taken;
    for (const CanvasLayer& layer : layers) taken.insert(layer.key());
    int32_t candidate = kCanvasFirstLayerId;
    while (taken.count(candidate)) ++candidate;
    return candidate;
}
