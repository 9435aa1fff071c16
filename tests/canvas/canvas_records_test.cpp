#include "canvas/canvas_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::shared_ptr<const Assets::Asset> makeAsset(const QString& text, const QString& sourceName = {}) {
    auto asset = std::make_shared<Assets::Asset>();
    asset->id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301.json";
    asset->document.text = text;
    asset->document.sourceName = sourceName;
    return asset;
}

CanvasLayer assetLayer() {
    CanvasLayer l;
    l.type = CanvasLayerType::Asset;
    l.id = 4;
    l.assetId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301.json";
    l.asset = makeAsset("Stream title");
    return l;
}

struct FieldChange {
    const char* field;
    std::function<void(CanvasLayer&)> change;
};

// Every field of a layer takes part in layout equality, the asset and clip by identity.
TEST(CanvasLayout, EveryLayerFieldMakesLayoutsDiffer) {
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
    base.layers[0].media = std::make_shared<CanvasMedia>();

    for (const FieldChange& c : changes) {
        CanvasLayout other = base;
        ASSERT_EQ(other, base) << "a copy shares asset and clip, so it is equal";
        c.change(other.layers[0]);
        EXPECT_FALSE(other == base) << c.field;
    }
}

TEST(CanvasLayout, SizeLayerCountAndFuzzyCrop) {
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
    b.layers[0].crop = QRectF(0, 0, 1 + 1e-13, 1);
    EXPECT_EQ(a, b) << "crop rectangles agree within Qt's fuzzy tolerance";
}

TEST(CanvasLayer, KeyIsIdElseChannel) {
    CanvasLayer video;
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

TEST(CanvasLayerName, FirstApplicableRule) {
    const std::vector<NameCase> cases = {
        {"blank name falls back", [] { CanvasLayer l; l.channel = 2; l.name = "  \t "; return l; }, "通道 3"},
        {"stored name keeps its blanks", [] { CanvasLayer l; l.name = " A "; return l; }, " A "},
        {"clip file name",
         [] {
             CanvasLayer l;
             l.type = CanvasLayerType::Media;
             auto m = std::make_shared<CanvasMedia>();
             m->file = "/home/user/Videos/intro loop.mp4";
             l.media = m;
             return l;
         },
         "视频 · intro loop.mp4"},
        {"missing clip", [] { CanvasLayer l; l.type = CanvasLayerType::Media; return l; }, "视频 · 文件缺失"},
        {"missing asset", [] { CanvasLayer l = assetLayer(); l.asset.reset(); return l; }, "图片素材 · 文件缺失"},
        {"card text collapsed and cut to 24",
         [] {
             CanvasLayer l = assetLayer();
             l.asset = makeAsset("  Welcome\n\n to   the stream of the evening  ");
             return l;
         },
         "Welcome to the stream of"},
        {"cut never splits a surrogate pair",
         [] {
             CanvasLayer l = assetLayer();
             l.asset = makeAsset(QString("😀").repeated(30));
             return l;
         },
         QString("😀").repeated(24)},
        {"picture name when no text",
         [] {
             CanvasLayer l = assetLayer();
             l.asset = makeAsset(" \n ", "sunset.png");
             return l;
         },
         "sunset.png"},
        {"generic asset name",
         [] {
             CanvasLayer l = assetLayer();
             l.asset = makeAsset("");
             return l;
         },
         "图片素材"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(canvasLayerName(c.layer()).toStdString(), c.expected.toStdString()) << c.label;
}

}  // namespace
