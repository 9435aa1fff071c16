/*
 * Works out the name shown for a canvas layer and compares chroma keys, layers and layouts field
 * by field. canvasLayerName tries these sources in turn: a name that is not blank, then the clip's
 * file name, then the card's text or source name, then the one-based channel number. A missing
 * clip or card gives a "missing file" text instead.
 */
#include "canvas/canvas_records.h"

#include "language/ui_text.h"

#include <QFileInfo>

namespace {

// The first `count` characters, counted in code points so that a surrogate pair is never split.
QString leftCodePoints(const QString& text, int count)
{
    // Steps one unit at a time, or two for a valid surrogate pair. For "a😀b" with count 2, end
    // goes 0 → 1 → 3, so the result is "a😀".
    int end = 0;
    for (int taken = 0; end < text.size() && taken < count; ++taken)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

QString assetLayerName(const Assets::Asset& asset)
{
    // Every kind of blank counts, the ideographic space of Chinese text included.
    const QString text = asset.document.text.simplified();
    // The collapsed text is cut to 24 code points, so "  hello \n world " becomes "hello world".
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
    // A name of only blanks falls through to the derived name; any other name is returned
    // untrimmed.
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
    // Channels are zero-based, so channel 0 shows as 1.
    return uiText("通道 %1").arg(layer.channel + 1);
}
