/*
 * Tests the plain canvas records and the free helpers around them. It covers the defaults of
 * layers, chroma keys, clips and scenes, layout equality, and shared ownership of a layer's asset
 * and clip. It also covers the helpers that name layers and scenes, map type words, choose canvas
 * sizes, hand out layer keys and check channel use. Most tests are tables whose row label is
 * streamed into the failure message, so a failing row names itself.
 */
#include "video/canvas_records.h"

#include "language/ui_text.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each call builds a new asset record, so two calls with the same text give equal content behind
// different pointers; the equality test relies on that to show assets compare by identity.
std::shared_ptr<const Assets::Asset> makeAsset(const QString& text, const QString& sourceName = {})
{
    auto asset = std::make_shared<Assets::Asset>();
    // Matches the assetId that assetLayer stores, so the layer's id and its asset agree.
    asset->id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301.json";
    asset->document.text = text;
    asset->document.sourceName = sourceName;
    return asset;
}

// An asset layer with key 4, the key canvasNextLayerId returns for an empty list, carrying a fresh
// asset.
CanvasLayer assetLayer()
{
    CanvasLayer l;
    l.type = CanvasLayerType::Asset;
    l.id = 4;
    l.assetId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301.json";
    l.asset = makeAsset("Stream title");
    return l;
}

// One row of the equality table: a label for the failure message and the single mutation applied
// to a copy.
struct FieldChange {
    const char* field;
    std::function<void(CanvasLayer&)> change;
};

// Every field of a layer takes part in layout equality, the asset and clip by identity.
TEST(CanvasLayout, EveryLayerFieldMakesLayoutsDiffer)
{
    // Each row moves exactly one field off the base by the smallest step that still counts, for
    // example x from 500 to 501 or chroma.similarity from 400 to 401. The crop step of 0.001 lies
    // well outside the fuzzy tolerance tested further down.
    const std::vector<FieldChange> changes = {
        {"channel", [](CanvasLayer& l) { l.channel = 2; }},
        {"x", [](CanvasLayer& l) { l.x = 501; }},
        {"y", [](CanvasLayer& l) { l.y = 0; }},
        {"scale", [](CanvasLayer& l) { l.scale = 99; }},
        {"rotation", [](CanvasLayer& l) { l.rotation = 90; }},
        {"id", [](CanvasLayer& l) { l.id = 5; }},
        {"type", [](CanvasLayer& l) { l.type = CanvasLayerType::Media; }},
        {"asset (same content, other record)", [](CanvasLayer& l) { l.asset = makeAsset("Stream title"); }},
        {"opacity", [](CanvasLayer& l) { l.opacity = 0; }},
        {"assetId", [](CanvasLayer& l) { l.assetId = "other.json"; }},
        {"chroma.enabled", [](CanvasLayer& l) { l.chroma.enabled = true; }},
        {"chroma.color", [](CanvasLayer& l) { l.chroma.color = QColor(0, 254, 0); }},
        {"chroma.similarity", [](CanvasLayer& l) { l.chroma.similarity = 401; }},
        {"chroma.smoothness", [](CanvasLayer& l) { l.chroma.smoothness = 81; }},
        {"chroma.spill", [](CanvasLayer& l) { l.chroma.spill = 1; }},
        {"chroma.view", [](CanvasLayer& l) { l.chroma.view = 2; }},
        {"media (equal content, other record)", [](CanvasLayer& l) { l.media = std::make_shared<CanvasMedia>(); }},
        {"fill", [](CanvasLayer& l) { l.fill = true; }},
        {"mirrored", [](CanvasLayer& l) { l.mirrored = true; }},
        {"visible", [](CanvasLayer& l) { l.visible = false; }},
        {"locked", [](CanvasLayer& l) { l.locked = true; }},
        {"name", [](CanvasLayer& l) { l.name = "Logo"; }},
        {"crop", [](CanvasLayer& l) { l.crop = QRectF(0.001, 0, 0.999, 1); }},
    };
    CanvasLayout base;
    base.size = QSize(1080, 1920);
    base.layers = {assetLayer()};
    // The base gets a clip of its own, so the media row replaces one default clip with another
    // equal one and tests identity, not null against non-null.
    base.layers[0].media = std::make_shared<CanvasMedia>();

    for (const FieldChange& c : changes) {
        CanvasLayout other = base;
        // Fatal, because if a plain copy were unequal every row below would pass without proving
        // anything.
        ASSERT_EQ(other, base) << "a copy shares asset and clip, so it is equal";
        c.change(other.layers[0]);
        EXPECT_FALSE(other == base) << c.field;
    }
}

TEST(CanvasRecords, DefaultsOfNewRecords)
{
    // A default-constructed layer, checked field by field against the values the equality table
    // moves away from.
    const CanvasLayer layer;
    EXPECT_EQ(layer.channel, -1);
    EXPECT_EQ(layer.x, 500);
    EXPECT_EQ(layer.y, 500);
    EXPECT_EQ(layer.scale, 100);
    EXPECT_EQ(layer.rotation, 0);
    EXPECT_EQ(layer.id, -1);
    EXPECT_EQ(layer.type, CanvasLayerType::Video);
    EXPECT_FALSE(layer.asset);
    EXPECT_EQ(layer.opacity, 100);
    EXPECT_TRUE(layer.assetId.isEmpty());
    EXPECT_FALSE(layer.media);
    EXPECT_FALSE(layer.fill);
    EXPECT_FALSE(layer.mirrored);
    EXPECT_TRUE(layer.visible);
    EXPECT_FALSE(layer.locked);
    EXPECT_TRUE(layer.name.isEmpty());
    EXPECT_EQ(layer.crop, QRectF(0, 0, 1, 1));

    const CanvasChromaKey key;
    EXPECT_FALSE(key.enabled);
    // The colour specification is checked along with the name because chroma key equality compares
    // it too.
    EXPECT_EQ(key.color.name(), "#00ff00");
    EXPECT_EQ(key.color.spec(), QColor::Rgb);
    EXPECT_EQ(key.similarity, 400);
    EXPECT_EQ(key.smoothness, 80);
    EXPECT_EQ(key.spill, 100);
    EXPECT_EQ(key.view, 0);

    // Clip and scene identities are fresh UUIDs without braces, one per record.
    const CanvasMedia media, other;
    EXPECT_TRUE(media.loop);
    EXPECT_FALSE(media.paused);
    EXPECT_EQ(media.startMs, 0);
    // 36 characters is the UUID text form without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(media.mediaId.size(), 36);
    EXPECT_FALSE(QUuid::fromString(media.mediaId).isNull());
    // Two records built one after the other still get different ids.
    EXPECT_NE(media.mediaId, other.mediaId);

    const CanvasPersistence::Scene scene;
    EXPECT_EQ(scene.id.size(), 36);
    EXPECT_FALSE(QUuid::fromString(scene.id).isNull());
    EXPECT_TRUE(scene.layers.empty());
    EXPECT_EQ(scene.sizeMode, CanvasSizeMode::FollowLargest);
    EXPECT_EQ(scene.selected, -1);
}

TEST(CanvasLayer, CopiesShareTheCardAndTheClipAndTheLastHolderFreesThem)
{
    std::weak_ptr<const Assets::Asset> card;
    std::weak_ptr<const CanvasMedia> clip;
    {
        CanvasLayer layer = assetLayer();
        layer.media = std::make_shared<const CanvasMedia>();
        // Weak pointers observe without owning, so use_count counts only the layer and its copy.
        card = layer.asset;
        clip = layer.media;
        {
            const CanvasLayer copy = layer;
            EXPECT_EQ(copy.asset, layer.asset);
            EXPECT_EQ(copy.media, layer.media);
            // Two holders: the layer and its copy.
            EXPECT_EQ(card.use_count(), 2);
            EXPECT_EQ(clip.use_count(), 2);
        }
        // The copy has left its scope, leaving the layer as the only holder.
        EXPECT_EQ(card.use_count(), 1);
    }
    // The asset from assetLayer and the clip made here have no other holders, so both are freed
    // once the layer goes.
    EXPECT_TRUE(card.expired());
    EXPECT_TRUE(clip.expired());
}

TEST(CanvasChromaKey, EqualityCoversEveryFieldAndTheColourSpecification)
{
    const CanvasChromaKey base;
    EXPECT_EQ(base, CanvasChromaKey{});
    CanvasChromaKey hsv;
    // HSV 120/255/255 is the same pure green as the default #00ff00, so only the specification
    // differs.
    hsv.color = QColor::fromHsv(120, 255, 255);
    EXPECT_FALSE(hsv == base) << "same green, another colour specification";
    CanvasChromaKey viewed;
    viewed.view = 1;
    EXPECT_FALSE(viewed == base);
}

TEST(CanvasLayout, SizeLayerCountAndFuzzyCrop)
{
    CanvasLayout a;
    a.size = QSize(1080, 1920);
    CanvasLayout b = a;
    EXPECT_EQ(a, b) << "two empty layouts of one size";
    b.size = QSize(1920, 1080);
    EXPECT_FALSE(a == b);

    a.layers.push_back(CanvasLayer{});
    b = a;
    b.layers.push_back(CanvasLayer{});
    EXPECT_FALSE(a == b);

    b = a;
    // 1 + 1e-13 against 1 falls within Qt's relative fuzzy comparison.
    b.layers[0].crop = QRectF(0, 0, 1 + 1e-13, 1);
    EXPECT_EQ(a, b) << "crop rectangles agree within Qt's fuzzy tolerance";
    // A relative comparison cannot work at zero, so a value near zero is instead compared within
    // an absolute 1e-12.
    b.layers[0].crop = QRectF(1e-13, 0, 1, 1);
    EXPECT_EQ(a, b) << "a value next to zero agrees within 1e-12";
    // 1e-11 is beyond the 1e-12 bound, so the layouts differ.
    b.layers[0].crop = QRectF(1e-11, 0, 1, 1);
    EXPECT_FALSE(a == b);
}

TEST(CanvasLayer, KeyIsIdElseChannel)
{
    CanvasLayer video;
    // The id is still the default -1, so key() falls back to the channel, 2.
    video.channel = 2;
    EXPECT_EQ(video.key(), 2);
    video.id = 2;
    EXPECT_EQ(video.key(), 2);
    CanvasLayer card = assetLayer();
    card.id = 17;
    EXPECT_EQ(card.key(), 17);
}

struct NameCase {
    const char* label;
    std::function<CanvasLayer()> layer;
    QString expected;
};

TEST(CanvasLayerName, FirstApplicableRule)
{
    // The rows are ordered by the naming rule each one reaches first.
    const std::vector<NameCase> cases = {
        {"blank name falls back",
         [] {
             CanvasLayer l;
             l.channel = 2;
             // A name made only of blanks counts as no name; the fallback shows the channel
             // one-based, so channel 2 reads 3.
             l.name = "  \t ";
             return l;
         },
         "通道 3"},
        {"stored name keeps its blanks",
         [] {
             CanvasLayer l;
             // A name that is not blank is returned as stored, untrimmed.
             l.name = " A ";
             return l;
         },
         " A "},
        {"clip file name",
         [] {
             CanvasLayer l;
             l.type = CanvasLayerType::Media;
             auto m = std::make_shared<CanvasMedia>();
             // Only the last path component follows the clip prefix.
             m->file = "/home/user/Videos/intro loop.mp4";
             l.media = m;
             return l;
         },
         "视频 · intro loop.mp4"},
        {"missing clip",
         [] {
             CanvasLayer l;
             l.type = CanvasLayerType::Media;
             return l;
         },
         "视频 · 文件缺失"},
        {"missing asset",
         [] {
             CanvasLayer l = assetLayer();
             l.asset.reset();
             return l;
         },
         "图片素材 · 文件缺失"},
        {"a kind a damaged file made up is named as a card",
         [] {
             CanvasLayer l;
             // Type 7 lies outside the enum and is named as an asset; with no asset it gets the
             // missing-file label, and its channel is ignored.
             l.type = static_cast<CanvasLayerType>(7);
             l.channel = 1;
             return l;
         },
         "图片素材 · 文件缺失"},
        {"card text collapsed and cut to 24",
         [] {
             CanvasLayer l = assetLayer();
             // Runs of blanks, newlines included, collapse to one space, the ends are trimmed, and
             // the result is cut to 24 characters: "Welcome to the stream of" is exactly 24.
             l.asset = makeAsset("  Welcome\n\n to   the stream of the evening  ");
             return l;
         },
         "Welcome to the stream of"},
        {"every kind of blank run collapses, the ideographic space too",
         [] {
             CanvasLayer l = assetLayer();
             // The ideographic space U+3000 and the no-break space U+00A0 collapse like ordinary
             // blanks.
             l.asset = makeAsset(QString::fromUtf16(u"\u3000直播\u3000\u3000标题\u00a0 今晚\u3000"));
             return l;
         },
         QString::fromUtf16(u"直播 标题 今晚")},
        {"cut never splits a surrogate pair",
         [] {
             CanvasLayer l = assetLayer();
             // 30 emoji are 60 UTF-16 units; the cut counts code points, so 24 emoji (48 units)
             // remain, not 12.
             l.asset = makeAsset(QString("😀").repeated(30));
             return l;
         },
         QString("😀").repeated(24)},
        {"picture name when no text",
         [] {
             CanvasLayer l = assetLayer();
             // Text that is only blanks counts as no text, so the picture's source name is used.
             l.asset = makeAsset(" \n ", "sunset.png");
             return l;
         },
         "sunset.png"},
        {"generic asset name",
         [] {
             CanvasLayer l = assetLayer();
             // Empty text and an empty source name leave only the generic asset label.
             l.asset = makeAsset("");
             return l;
         },
         "图片素材"},
    };
    // Compared as std::string so a failure prints readable UTF-8.
    for (const NameCase& c : cases)
        EXPECT_EQ(canvasLayerName(c.layer()).toStdString(), c.expected.toStdString()) << c.label;
}

}  // namespace

namespace {

// Builds a bare layer of the given type and key; the channel defaults to -1 for layers that are
// not channels.
CanvasLayer keyed(CanvasLayerType type, int id, int channel = -1)
{
    CanvasLayer l;
    l.type = type;
    l.id = id;
    l.channel = channel;
    return l;
}

TEST(CanvasLayerTypeWord, StoredWordsRoundTripAndOthersAreRefused)
{
    struct Case {
        const char* word;
        bool known;
        CanvasLayerType type;
    };
    // Matching is case-sensitive, so "Video" is refused, while an empty word reads as video.
    const Case cases[] = {
        {"video", true, CanvasLayerType::Video},
        {"", true, CanvasLayerType::Video},
        {"asset", true, CanvasLayerType::Asset},
        {"media", true, CanvasLayerType::Media},
        {"Video", false, {}},
        {"image", false, {}},
    };
    for (const Case& c : cases) {
        // Preset to Media so a known word has to overwrite it; for refused words only the return
        // value is checked.
        CanvasLayerType type = CanvasLayerType::Media;
        EXPECT_EQ(canvasLayerTypeFromWord(c.word, type), c.known) << c.word;
        if (c.known) {
            EXPECT_EQ(type, c.type) << c.word;
        }
    }
    // Every defined type is written as a word and read back as itself.
    for (CanvasLayerType t : {CanvasLayerType::Video, CanvasLayerType::Asset, CanvasLayerType::Media}) {
        CanvasLayerType back = CanvasLayerType::Video;
        ASSERT_TRUE(canvasLayerTypeFromWord(canvasLayerTypeWord(t), back));
        EXPECT_EQ(back, t);
    }
    // An out-of-range type is written as "asset", in line with how canvasLayerName treats it.
    EXPECT_EQ(canvasLayerTypeWord(static_cast<CanvasLayerType>(7)), "asset");
}

TEST(CanvasModeSize, SizeTableAndFollowLargestRule)
{
    // A visible, opaque video layer on channel 0 that has no frame size of its own here.
    CanvasLayer channel = keyed(CanvasLayerType::Video, 0, 0);
    CanvasLayer hidden = channel;
    hidden.visible = false;
    CanvasLayer faded = channel;
    faded.opacity = 0;
    const CanvasLayer card = keyed(CanvasLayerType::Asset, 4);
    struct Case {
        const char* name;
        CanvasSizeMode mode;
        QSize largest;
        std::vector<CanvasLayer> layers;
        QSize expected;
    };
    // Portrait and Landscape ignore the other inputs. FollowLargest returns a known largest size,
    // stays invalid when nothing is known or only visible opaque channels are waiting, and
    // otherwise falls back to portrait 1080 by 1920. A card, a hidden channel, or a fully
    // transparent channel with an empty largest size (0 by 5) all reach that fallback.
    const Case cases[] = {
        {"portrait", CanvasSizeMode::Portrait, QSize(1280, 720), {channel}, QSize(1080, 1920)},
        {"landscape", CanvasSizeMode::Landscape, QSize(-1, -1), {}, QSize(1920, 1080)},
        {"largest known", CanvasSizeMode::FollowLargest, QSize(1280, 720), {channel}, QSize(1280, 720)},
        {"nothing at all", CanvasSizeMode::FollowLargest, QSize(-1, -1), {}, QSize(-1, -1)},
        {"channels waiting", CanvasSizeMode::FollowLargest, QSize(-1, -1), {channel}, QSize(-1, -1)},
        {"a card", CanvasSizeMode::FollowLargest, QSize(-1, -1), {channel, card}, QSize(1080, 1920)},
        {"hidden channel", CanvasSizeMode::FollowLargest, QSize(-1, -1), {hidden}, QSize(1080, 1920)},
        {"transparent channel", CanvasSizeMode::FollowLargest, QSize(0, 5), {faded}, QSize(1080, 1920)},
    };
    for (const Case& c : cases) EXPECT_EQ(canvasModeSize(c.mode, c.largest, c.layers), c.expected) << c.name;
}

TEST(CanvasSceneName, TrimsCutsOnCodePointsAndDefaultsByPosition)
{
    const QString emoji = QString::fromUtf8("🎬");
    struct Case {
        QString entered;
        QString expected;
    };
    // Names are trimmed before being cut to 128 code points, so 128 x's inside spaces survive
    // whole. After 127 x's the emoji counts as one point and the trailing y is dropped.
    const Case cases[] = {
        {"  Night show  ", "Night show"},
        {"   ", ""},
        {QString(200, 'x'), QString(128, 'x')},
        {QString(127, 'x') + emoji + "y", QString(127, 'x') + emoji},
        {" " + QString(128, 'x') + " ", QString(128, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(canvasSceneName(c.entered), c.expected) << c.entered.toStdString();
    // 24 code points are 23 letters plus one whole emoji; the second emoji is dropped, not half of
    // the first.
    EXPECT_EQ(canvasLeftCodePoints(QString(23, 'a') + emoji + emoji, 24), QString(23, 'a') + emoji);
    // The default name formats the scene's position into the translated pattern exactly as it is
    // passed.
    EXPECT_EQ(canvasDefaultSceneName(3), uiText("场景 %1").arg(3));
}

// The same code-point cut as above, reached through canvasLayerName on an asset with no source
// name.
TEST(CanvasAssetLayerName, CutAt24KeepsSurrogatePairsWhole)
{
    CanvasLayer l = keyed(CanvasLayerType::Asset, 4);
    auto asset = std::make_shared<Assets::Asset>();
    asset->document.text = QString(23, 'a') + QString::fromUtf8("😀") + "bbb";
    l.asset = asset;
    EXPECT_EQ(canvasLayerName(l), QString(23, 'a') + QString::fromUtf8("😀"));
}

TEST(CanvasNextLayerId, LargestKeyPlusOneFromFourAndNeverPastTheLoadableRange)
{
    struct Case {
        const char* name;
        std::vector<CanvasLayer> layers;
        int expected;
    };
    // The next key is the largest key plus one, but never below 4: channel keys such as 3 and 1
    // still give 4, and gaps are not reused. When the largest key is 2147483646 or 2147483647, the
    // result comes from the lower keys, so 4 and 5 give 6 and 4 alone gives 5.
    const Case cases[] = {
        {"empty", {}, 4},
        {"channels only", {keyed(CanvasLayerType::Video, -1, 3), keyed(CanvasLayerType::Video, 1, 1)}, 4},
        {"after key 9", {keyed(CanvasLayerType::Asset, 9), keyed(CanvasLayerType::Asset, 5)}, 10},
        {"gaps are not reused", {keyed(CanvasLayerType::Asset, 4), keyed(CanvasLayerType::Asset, 8)}, 9},
        {"largest loadable key taken", {keyed(CanvasLayerType::Asset, 2147483646)}, 4},
        {"largest key and low keys taken",
         {keyed(CanvasLayerType::Asset, 2147483646), keyed(CanvasLayerType::Asset, 4),
          keyed(CanvasLayerType::Media, 5)},
         6},
        {"integer maximum", {keyed(CanvasLayerType::Asset, 2147483647), keyed(CanvasLayerType::Asset, 4)}, 5},
    };
    for (const Case& c : cases) {
        const int next = canvasNextLayerId(c.layers);
        EXPECT_EQ(next, c.expected) << c.name;
        // Every result, whatever the row, must lie inside the loadable range.
        EXPECT_GE(next, kCanvasFirstLayerId) << c.name;
        EXPECT_LE(next, kCanvasMaxLayerId) << c.name;
    }
}

TEST(CanvasChannelFree, OneVideoLayerPerChannel)
{
    // Channel 1 is held by a video layer; the asset layer holds key 4 but no channel.
    const std::vector<CanvasLayer> layers = {keyed(CanvasLayerType::Video, 1, 1), keyed(CanvasLayerType::Asset, 4)};
    EXPECT_FALSE(canvasChannelFree(layers, 1));
    EXPECT_TRUE(canvasChannelFree(layers, 0));
    // 4 and -1 are refused too, although no video layer uses either as a channel.
    EXPECT_FALSE(canvasChannelFree(layers, 4));
    EXPECT_FALSE(canvasChannelFree(layers, -1));
}

}  // namespace
