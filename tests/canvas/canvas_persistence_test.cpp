/*
 * Tests how CanvasPersistence saves and loads canvas layers and scenes, using a settings file that
 * each test opens fresh. The helpers write raw "layers" entries under "canvas", shaped the way an
 * older or damaged store may hold them. They then run load or loadScenes and compare the layers
 * that survive by key. Parameterised suites check which entries are dropped and how damaged array
 * counts are read. Other tests check value limits, a full save-and-load round trip, clip records
 * shared across scenes, dropped-entry counts and keepCopy snapshots. No test shares settings with
 * another.
 */
#include "canvas/canvas_persistence.h"

#include "language/ui_text.h"
#include "tests/canvas/typed_settings.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <map>

namespace {

using Entry = std::map<QString, QVariant>;

// Writes raw entries as "layers" at the current position, as an older or damaged
// store may hold them.
void writeRawLayers(AppSettings& settings, const std::vector<Entry>& entries)
{
    // beginWriteArray with the count writes the array's "size" key. setArrayIndex(i) puts entry i
    // in group i + 1, because QSettings arrays are 1-based on disk, so index 0 becomes
    // "layers/1/...".
    settings.beginWriteArray("layers", int(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(int(i));
        for (const auto& [key, value] : entries[i]) settings.setValue(key, value);
    }
    settings.endArray();
}

// The "canvas" group is still open when load runs, so load reads "layers" relative to it. When
// warningsOut is null, the warnings are dropped.
std::vector<CanvasLayer> loadRaw(const std::vector<Entry>& entries, QList<QString>* warningsOut = nullptr)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    writeRawLayers(settings, entries);
    QList<QString> warnings;
    auto layers = CanvasPersistence::load(settings, warnings);
    if (warningsOut) *warningsOut = warnings;
    return layers;
}

// For the cases below, a channel layer's key is its channel and an asset layer's key is its id, so
// the result lists the survivors in their stored order.
std::vector<int> keysOf(const std::vector<CanvasLayer>& layers)
{
    std::vector<int> keys;
    for (const CanvasLayer& l : layers) keys.push_back(l.key());
    return keys;
}

struct EntryCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<int> keys;  // keys of the layers that survive, in order
};

class LayerEntries : public testing::TestWithParam<EntryCase> {};

TEST_P(LayerEntries, KeepOnlyWellFormedEntries)
{
    EXPECT_EQ(keysOf(loadRaw(GetParam().entries)), GetParam().keys);
}

// The type word must match exactly: "Video" and "image" are dropped. An entry with no type is a
// channel layer keyed by its channel, so id 77 is ignored. Only channels 0 to 3 are kept. For
// assets, 7 is kept, the entry with no id gets 8, and the second 7 is dropped as a duplicate. Ids
// below 4, 2147483647 and 4294967300 are dropped. In the last case, media 9 is kept, asset 9 is
// dropped, and the asset with no id gets 10. The trailing lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Load, LayerEntries,
    testing::Values(
        EntryCase{
            "CapitalTypeWordAndUnknownWordDropTheEntry",
            {{{"type", "Video"}, {"channel", 0}}, {{"type", "image"}, {"id", 5}}, {{"type", "video"}, {"channel", 1}}},
            {1}},
        EntryCase{"MissingTypeIsAChannelLayerWhoseIdIsTheChannel", {{{"channel", 2}, {"id", 77}}}, {2}},
        EntryCase{"SecondLayerOfOneChannelIsDropped", {{{"type", "video"}, {"channel", 1}}, {{"channel", 1}}}, {1}},
        EntryCase{"ChannelOutsideZeroToThreeIsDropped", {{{"channel", 4}}, {{"channel", -1}}, {{"channel", 3}}}, {3}},
        EntryCase{"AssetIdsSevenNoneSevenGiveSevenEight",
                  {{{"type", "asset"}, {"id", 7}}, {{"type", "asset"}}, {{"type", "asset"}, {"id", 7}}},
                  {7, 8}},
        EntryCase{"AssetIdBelowFourOrAboveMaximumIsDropped",
                  {{{"type", "asset"}, {"id", 3}},
                   {{"type", "asset"}, {"id", 2147483647}},
                   {{"type", "asset"}, {"id", qlonglong(4294967300LL)}},
                   {{"type", "asset"}, {"id", 2147483646}}},
                  {2147483646}},
        EntryCase{"DroppedDuplicateStillRaisesTheNextId",
                  {{{"type", "media"}, {"id", 9}}, {{"type", "asset"}, {"id", 9}}, {{"type", "asset"}}},
                  {9, 10}}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// A single stored key and its value, plus a check on the one layer that loading it yields.
struct ValueCase {
    const char* key;
    QVariant stored;
    std::function<bool(const CanvasLayer&)> expected;
};

TEST(CanvasPersistenceLoad, ValuesAreLimitedToTheirRanges)
{
    // Rotation keeps only 0, 90, 180 or 270; anything else becomes 0. x is capped at 1000 and y
    // raised to 0. Scale is limited to 1 to 200, opacity to 100, and similarity, smoothness and
    // spill to 1 to 1000. An unreadable colour falls back to pure green. A crop that reaches past
    // the unit square (0.5 + 0.6 > 1) or is too thin (0.005) becomes the full rectangle. A layer
    // name is cut to 128 units but not trimmed.
    const std::vector<ValueCase> cases = {
        {"rotation", 450, [](const CanvasLayer& l) { return l.rotation == 0; }},
        {"rotation", 45, [](const CanvasLayer& l) { return l.rotation == 0; }},
        {"rotation", -90, [](const CanvasLayer& l) { return l.rotation == 0; }},
        {"rotation", 270, [](const CanvasLayer& l) { return l.rotation == 270; }},
        {"x", 1200, [](const CanvasLayer& l) { return l.x == 1000; }},
        {"y", -5, [](const CanvasLayer& l) { return l.y == 0; }},
        {"scale", 0, [](const CanvasLayer& l) { return l.scale == 1; }},
        {"scale", 999, [](const CanvasLayer& l) { return l.scale == 200; }},
        {"opacity", 101, [](const CanvasLayer& l) { return l.opacity == 100; }},
        {"chroma/similarity", 0, [](const CanvasLayer& l) { return l.chroma.similarity == 1; }},
        {"chroma/smoothness", 5000, [](const CanvasLayer& l) { return l.chroma.smoothness == 1000; }},
        {"chroma/spill", -3, [](const CanvasLayer& l) { return l.chroma.spill == 1; }},
        {"chroma/color", "not a colour", [](const CanvasLayer& l) { return l.chroma.color == QColor(0, 255, 0); }},
        {"chroma/color", "#123456", [](const CanvasLayer& l) { return l.chroma.color == QColor(0x12, 0x34, 0x56); }},
        {"crop", QRectF(0.5, 0.5, 0.6, 0.2), [](const CanvasLayer& l) { return l.crop == QRectF(0, 0, 1, 1); }},
        {"crop", QRectF(0.1, 0.1, 0.005, 0.5), [](const CanvasLayer& l) { return l.crop == QRectF(0, 0, 1, 1); }},
        {"crop", QRectF(0.1, 0.2, 0.5, 0.5), [](const CanvasLayer& l) { return l.crop == QRectF(0.1, 0.2, 0.5, 0.5); }},
        {"name", QString(200, 'n'), [](const CanvasLayer& l) { return l.name.size() == 128; }},
        {"name", "  Logo ", [](const CanvasLayer& l) { return l.name == "  Logo "; }},
    };
    for (const ValueCase& c : cases) {
        // Each value is stored on a channel 0 layer, so the entry itself always survives and only
        // the value is tested.
        const auto layers = loadRaw({{{"channel", 0}, {c.key, c.stored}}});
        ASSERT_EQ(layers.size(), 1u) << c.key;
        EXPECT_TRUE(c.expected(layers[0])) << c.key << " = " << c.stored.toString().toStdString();
    }
}

// 127 letters plus a two-unit emoji is 129 UTF-16 units. The cut at 128 would split the surrogate
// pair, so the expected name keeps the emoji whole, at 129 units, and drops only "tail".
TEST(CanvasPersistenceLoad, NameCutKeepsSurrogatePairsWhole)
{
    // 127 letters and then an emoji, which takes two UTF-16 units.
    const QString stored = QString(127, 'a') + QString::fromUtf8("😀") + "tail";
    const auto layers = loadRaw({{{"channel", 0}, {"name", stored}}});
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, QString(127, 'a') + QString::fromUtf8("😀"));
}

// Every field gets a value other than its default. A field that save or load skips then shows up
// as a mismatch in the round trip.
CanvasLayer richLayer(CanvasLayerType type, int id)
{
    CanvasLayer l;
    l.type = type;
    l.id = id;
    l.x = 120;
    l.y = 880;
    l.scale = 42;
    l.rotation = 270;
    l.opacity = 55;
    l.fill = true;
    l.mirrored = true;
    l.visible = false;
    l.locked = true;
    l.name = "Lower third";
    l.crop = QRectF(0.25, 0.125, 0.5, 0.75);
    l.chroma.enabled = true;
    l.chroma.color = QColor("#0a0b0c");
    l.chroma.similarity = 10;
    l.chroma.smoothness = 20;
    l.chroma.spill = 30;
    l.chroma.view = 2;
    return l;
}

TEST(CanvasPersistenceRoundTrip, EveryStoredFieldComesBackWithTheViewReset)
{
    // The clip points at a file that really exists, so loading raises no missing-file warning and
    // the warnings list stays empty.
    QTemporaryFile clipFile;
    ASSERT_TRUE(clipFile.open());
    CanvasLayer channel = richLayer(CanvasLayerType::Video, -1);
    channel.channel = 3;
    CanvasLayer clip = richLayer(CanvasLayerType::Media, 12);
    auto media = std::make_shared<CanvasMedia>();
    media->file = clipFile.fileName();
    media->loop = false;
    media->paused = true;
    // Five billion does not fit in an int, so it shows whether startMs is stored as a 64-bit
    // value.
    media->startMs = 5'000'000'000LL;
    clip.media = media;
    CanvasLayer card = richLayer(CanvasLayerType::Asset, 13);
    card.assetId = "card.json";

    // The first AppSettings is synced and destroyed at the closing brace before the file is
    // reopened, so load reads what actually reached the file.
    TypedSettingsFile file;
    {
        AppSettings settings = file.open();
        settings.beginGroup("canvas");
        CanvasPersistence::save(settings, {channel, clip, card});
        settings.endGroup();
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    // Integers are written as integers, as the camera filter reads them.
    EXPECT_EQ(settings.value("layers/1/id").typeId(), QMetaType::Int);
    EXPECT_EQ(settings.value("layers/1/id").toInt(), 3) << "a negative id is written as the channel";
    EXPECT_EQ(settings.value("layers/1/x").typeId(), QMetaType::Int);
    // layers/2 is the clip, the second saved layer.
    EXPECT_EQ(settings.value("layers/2/startMs").typeId(), QMetaType::LongLong);
    EXPECT_EQ(settings.value("layers/1/chroma/color").toString(), "#0a0b0c");

    // The asset loader returns card2 only for "card.json". The loaded card is expected to hold
    // that pointer.
    auto card2 = std::make_shared<Assets::Asset>();
    CanvasPersistence::Resources resources;
    resources.loadAsset = [&](const QString& id, QString&) { return id == "card.json" ? card2 : nullptr; };
    QList<QString> warnings;
    const auto loaded = CanvasPersistence::load(settings, warnings, &resources);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    ASSERT_EQ(loaded.size(), 3u);

    // The expected layers are adjusted to what load gives back: the channel layer's id becomes its
    // channel (3), chroma.view comes back as 0 on every layer, and the card holds the loader's
    // asset.
    channel.id = 3;
    channel.chroma.view = 0;
    clip.chroma.view = 0;
    card.chroma.view = 0;
    card.asset = card2;
    clip.media = loaded[1].media;  // a fresh record; its values are compared below
    EXPECT_EQ(loaded[0], channel);
    EXPECT_EQ(loaded[1], clip);
    EXPECT_EQ(loaded[2], card);
    EXPECT_EQ(loaded[1].media->file, media->file);
    EXPECT_EQ(loaded[1].media->loop, false);
    EXPECT_EQ(loaded[1].media->paused, true);
    EXPECT_EQ(loaded[1].media->startMs, 5'000'000'000LL);
    EXPECT_EQ(loaded[1].media->mediaId, media->mediaId);
}

// Saving here goes to the root with no group. The second, shorter save must remove the old second
// entry, or a later load would find two layers.
TEST(CanvasPersistenceRoundTrip, ShorterListLeavesNoStaleEntries)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    CanvasLayer a;
    a.channel = 0;
    CanvasLayer b;
    b.channel = 1;
    CanvasPersistence::save(settings, {a, b});
    CanvasPersistence::save(settings, {b});
    EXPECT_FALSE(settings.contains("layers/2/channel"));
    QList<QString> warnings;
    EXPECT_EQ(keysOf(CanvasPersistence::load(settings, warnings)), std::vector<int>{1});
}

TEST(CanvasPersistenceScenes, ScenesShareCardsAndClipsAndMendIdsAndNames)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    const QString mediaId = "6a4c5f4e-0000-4000-8000-000000000001";
    struct Stored {
        QVariant id;
        QVariant name;
        QVariant sizeMode;
        bool loop;
    };
    // Scene 1 has a 200-letter name and sizeMode 7. Scene 2 repeats scene 1's id, with a blank
    // name and sizeMode -1. Scene 3 has an empty id, a padded name and loop off. Every scene holds
    // the same broken card and the same missing clip.
    const std::vector<Stored> stored = {
        {"scene-a", QString(200, 'x'), 7, true},
        {"scene-a", "   ", -1, true},
        {"", " Night ", 1, false},
    };
    settings.beginWriteArray("scenes", int(stored.size()));
    for (size_t i = 0; i < stored.size(); ++i) {
        settings.setArrayIndex(int(i));
        settings.setValue("id", stored[i].id);
        settings.setValue("name", stored[i].name);
        settings.setValue("sizeMode", stored[i].sizeMode);
        writeRawLayers(settings, {{{"type", "asset"}, {"id", 4}, {"asset", "broken.json"}},
                                  {{"type", "media"},
                                   {"id", 5},
                                   {"file", "/no/such/clip.mp4"},
                                   {"mediaId", mediaId},
                                   {"loop", stored[i].loop}}});
    }
    settings.endArray();

    int loads = 0;
    QList<QString> warnings;
    // The loader always fails with "damaged" and counts its calls.
    const auto scenes = CanvasPersistence::loadScenes(settings, warnings, [&](const QString&, QString& error) {
        ++loads;
        error = "damaged";
        return std::shared_ptr<const Assets::Asset>();
    });
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[0].id, "scene-a");
    EXPECT_NE(scenes[1].id, "scene-a") << "a repeated id is replaced";
    EXPECT_FALSE(scenes[2].id.isEmpty());
    EXPECT_FALSE(scenes[1].id.contains('{'));
    // A scene name is cut to 128 units, a blank one takes the default name for its position (2),
    // and a padded one is trimmed.
    EXPECT_EQ(scenes[0].name, QString(128, 'x'));
    EXPECT_EQ(scenes[1].name, canvasDefaultSceneName(2));
    EXPECT_EQ(scenes[2].name, "Night") << "a loaded name is trimmed";
    // The stored sizeMode values 7, -1 and 1 come back as FollowLargest, Portrait and Landscape.
    EXPECT_EQ(scenes[0].sizeMode, CanvasSizeMode::FollowLargest);
    EXPECT_EQ(scenes[1].sizeMode, CanvasSizeMode::Portrait);
    EXPECT_EQ(scenes[2].sizeMode, CanvasSizeMode::Landscape);

    // Three scenes name the same card. A failed card is tried and reported once per loadScenes
    // call, while the missing clip file is reported once per scene.
    EXPECT_EQ(loads, 1) << "a failing card is tried once per read";
    EXPECT_EQ(warnings.count(uiText("素材恢复失败 · %1 · %2").arg("broken.json", "damaged")), 1);
    EXPECT_EQ(warnings.count(uiText("背景视频文件缺失：%1").arg("/no/such/clip.mp4")), 3);
    // Equal clip settings share one record; other settings get their own.
    EXPECT_EQ(scenes[0].layers[1].media, scenes[1].layers[1].media);
    // Scene 3's clip has loop off, so its settings differ and it gets its own record.
    EXPECT_NE(scenes[1].layers[1].media, scenes[2].layers[1].media);
    EXPECT_EQ(scenes[2].layers[1].media->mediaId, mediaId);
}

// Array counts as a damaged store may hold them. The entries present are what counts:
// a missing, wrong or huge "size" neither hides stored scenes and layers (the next save
// would drop them) nor makes the reader walk entries that are not there.
struct ArrayCase {
    const char* name;
    QVariant size;         // invalid: no "size" stored
    std::vector<int> ids;  // 1-based element numbers written, each with its scene and one layer
    size_t read;           // scenes read, each with its layer
};

// Google Test prints a parameter through this overload, so a failure shows the case name rather
// than raw bytes.
void PrintTo(const ArrayCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedArrays : public testing::TestWithParam<ArrayCase> {};

TEST_P(DamagedArrays, ReadTheEntriesThatAreStored)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    // Keys are written by hand, with 1-based groups, so the "size" key can be missing or hold any
    // type.
    for (const int id : GetParam().ids) {
        const QString scene = QStringLiteral("scenes/%1/").arg(id);
        settings.setValue(scene + "id", QStringLiteral("scene-%1").arg(id));
        settings.setValue(scene + "layers/1/channel", 2);
        // Each scene's layers/size gets the same damaged value as the scenes' own size.
        if (GetParam().size.isValid()) settings.setValue(scene + "layers/size", GetParam().size);
    }
    if (GetParam().size.isValid()) settings.setValue("scenes/size", GetParam().size);

    QList<QString> warnings;
    const auto scenes = CanvasPersistence::loadScenes(settings, warnings);
    ASSERT_EQ(scenes.size(), GetParam().read);
    for (size_t i = 0; i < scenes.size(); ++i) {
        // With a gap, as in ids {1, 3}, the scenes come back in order as scene-1 and scene-3.
        EXPECT_EQ(scenes[i].id, QStringLiteral("scene-%1").arg(GetParam().ids[i]));
        ASSERT_EQ(scenes[i].layers.size(), 1u) << i;
        EXPECT_EQ(scenes[i].layers[0].channel, 2);
    }
}

// In every case, the scenes read equal the entries written, whatever size says: missing, text,
// zero, negative, too small, huge, a list or with a gap.
INSTANTIATE_TEST_SUITE_P(
    Load, DamagedArrays,
    testing::Values(ArrayCase{"SizeAsStored", 2, {1, 2}, 2}, ArrayCase{"SizeMissing", QVariant(), {1, 2}, 2},
                    ArrayCase{"SizeAsText", "two", {1, 2}, 2}, ArrayCase{"SizeZero", 0, {1, 2, 3}, 3},
                    ArrayCase{"SizeNegative", -4, {1}, 1}, ArrayCase{"SizeSmallerThanTheEntries", 1, {1, 2, 3}, 3},
                    ArrayCase{"SizeHuge", 2000000, {1, 2}, 2}, ArrayCase{"SizeAsAList", QStringList{"2"}, {1, 2}, 2},
                    ArrayCase{"NumbersWithAGap", 3, {1, 3}, 2}),
    [](const testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

// Only group names that are plain positive decimals within int range count as elements. "0", "01",
// "-1", "x" and "2147483648" are skipped, and only "1" is read.
TEST(CanvasPersistenceLoad, EntriesThatAreNoNumberAreNoElements)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    for (const char* group : {"0", "01", "-1", "x", "2147483648", "1"}) {
        settings.setValue(QStringLiteral("layers/%1/channel").arg(QLatin1String(group)), 1);
        settings.setValue(QStringLiteral("layers/%1/name").arg(QLatin1String(group)), QLatin1String(group));
    }
    QList<QString> warnings;
    const auto layers = CanvasPersistence::load(settings, warnings);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "1");
}

// Scene 1 drops the image entry and the repeated channel 1. Scene 2 drops channel 9 and asset id
// 3. That leaves two layers and a total of 4 drops. dropped starts at -1 so the test can tell it
// was written.
TEST(CanvasPersistenceScenes, DroppedLayerEntriesAreCountedAcrossScenes)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.beginGroup("canvas");
    settings.beginWriteArray("scenes", 2);
    settings.setArrayIndex(0);
    writeRawLayers(settings, {{{"type", "image"}}, {{"channel", 1}}, {{"channel", 1}}});
    settings.setArrayIndex(1);
    writeRawLayers(settings, {{{"channel", 9}}, {{"type", "asset"}, {"id", 3}}, {{"channel", 0}}});
    settings.endArray();
    QList<QString> warnings;
    int dropped = -1;
    // Passing {} as the loader means no card loader is supplied.
    const auto scenes = CanvasPersistence::loadScenes(settings, warnings, {}, &dropped);
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].layers.size() + scenes[1].layers.size(), 2u);
    EXPECT_EQ(dropped, 4) << "unknown type, repeated channel, channel 9, asset id 3";
}

// keepCopy copies the whole "canvas" group under "canvasKept/N" and returns that path. A state
// equal to an existing copy returns that copy's path again. A changed state gets the next number
// and leaves earlier copies untouched.
TEST(CanvasPersistenceKeep, ACopyIsMadeOncePerStoredState)
{
    TypedSettingsFile file;
    AppSettings settings = file.open();
    settings.setValue("canvas/scenes/1/layers/1/type", "image");
    settings.setValue("canvas/scenes/size", 1);
    settings.setValue("canvas/landscape", 1);

    EXPECT_EQ(CanvasPersistence::keepCopy(settings, "canvas", "canvasKept"), "canvasKept/1");
    EXPECT_EQ(settings.value("canvasKept/1/scenes/1/layers/1/type"), "image");
    EXPECT_EQ(settings.value("canvasKept/1/landscape"), 1);
    EXPECT_EQ(CanvasPersistence::keepCopy(settings, "canvas", "canvasKept"), "canvasKept/1") << "the same state again";

    settings.setValue("canvas/scenes/1/layers/1/type", "text");
    EXPECT_EQ(CanvasPersistence::keepCopy(settings, "canvas", "canvasKept"), "canvasKept/2");
    EXPECT_EQ(settings.value("canvasKept/1/scenes/1/layers/1/type"), "image") << "an earlier copy stays";
    EXPECT_EQ(settings.value("canvasKept/2/scenes/1/layers/1/type"), "text");
}

}  // namespace
