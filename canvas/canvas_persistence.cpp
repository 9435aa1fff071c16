/*
 * Stores canvas layers and scenes as AppSettings arrays, reads them back, and copies a settings
 * group into numbered backup groups. Loading walks the numbered entries that are actually present
 * and ignores the stored size. It drops entries whose type is unknown, whose channel or id is out
 * of range, or whose key repeats, and counts each drop in Resources. Assets and media are resolved
 * through the caches in Resources, so layers of every scene loaded together share objects. Assets
 * that fail to load and video files that are missing add warnings. Properties are clamped to valid
 * ranges as they are read.
 */
#include "canvas/canvas_persistence.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>

#include "language/ui_text.h"
#include "platform/settings/app_settings.h"

namespace CanvasPersistence {

namespace {

// A missing or non-numeric value gives the fallback. A number outside 32 bits is clamped instead
// of wrapped, e.g. 5000000000 becomes INT32_MAX.
int32_t readInt(AppSettings& settings, const char* key, int32_t fallback)
{
    bool ok = false;
    const QVariant value = settings.value(QLatin1String(key));
    const qlonglong number = value.toLongLong(&ok);
    if (!value.isValid() || !ok) return fallback;
    return static_cast<int32_t>(std::clamp<qlonglong>(number, INT32_MIN, INT32_MAX));
}

bool readBool(AppSettings& settings, const char* key, bool fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    // A missing key gives the fallback. Otherwise QVariant's own bool conversion applies.
    return value.isValid() ? value.toBool() : fallback;
}

// The stored id is read wide, so a value beyond 32 bits is dropped instead of wrapping
// into the valid range.
bool readLayerId(AppSettings& settings, int64_t fallback, int64_t& id)
{
    // A missing id is accepted as the fallback, while a present value that does not parse rejects
    // the entry.
    const QVariant value = settings.value(QStringLiteral("id"));
    if (!value.isValid()) {
        id = fallback;
        return true;
    }
    bool ok = false;
    id = value.toLongLong(&ok);
    return ok;
}

// The elements of the array just opened (or any group of numbered entries), by index:
// the numbered entries present, in order. The stored "size" is not trusted: a damaged or missing one must not hide the
// entries (the next save would drop them), and a huge one must not make the reader
// walk billions of entries that are not there.
std::vector<int> storedElements(AppSettings& settings)
{
    // Only names in canonical form count: "0", "01" and "+1" are skipped. Groups are numbered from
    // 1, and setArrayIndex takes 0-based indexes. For example, groups "1", "3" and "x" give {0,
    // 2}.
    std::vector<int> indexes;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number >= 1 && group == QString::number(number)) indexes.push_back(number - 1);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

// Type-specific keys are written only for their type. The inspection view is never stored, and
// readProperties resets it to 0.
void writeLayer(AppSettings& settings, const CanvasLayer& layer)
{
    settings.setValue(QStringLiteral("type"), canvasLayerTypeWord(layer.type));
    settings.setValue(QStringLiteral("id"), int(layer.key()));
    if (layer.type == CanvasLayerType::Video) settings.setValue(QStringLiteral("channel"), int(layer.channel));
    if (layer.type == CanvasLayerType::Asset) settings.setValue(QStringLiteral("asset"), layer.assetId);
    if (layer.type == CanvasLayerType::Media && layer.media) {
        settings.setValue(QStringLiteral("file"), layer.media->file);
        settings.setValue(QStringLiteral("loop"), layer.media->loop);
        settings.setValue(QStringLiteral("paused"), layer.media->paused);
        settings.setValue(QStringLiteral("startMs"), qlonglong(layer.media->startMs));
        settings.setValue(QStringLiteral("mediaId"), layer.media->mediaId);
    }
    settings.setValue(QStringLiteral("x"), int(layer.x));
    settings.setValue(QStringLiteral("y"), int(layer.y));
    settings.setValue(QStringLiteral("scale"), int(layer.scale));
    settings.setValue(QStringLiteral("rotation"), int(layer.rotation));
    settings.setValue(QStringLiteral("opacity"), int(layer.opacity));
    settings.setValue(QStringLiteral("fill"), layer.fill);
    settings.setValue(QStringLiteral("mirrored"), layer.mirrored);
    settings.setValue(QStringLiteral("chroma/enabled"), layer.chroma.enabled);
    settings.setValue(QStringLiteral("chroma/color"), layer.chroma.color.name());
    settings.setValue(QStringLiteral("chroma/similarity"), int(layer.chroma.similarity));
    settings.setValue(QStringLiteral("chroma/smoothness"), int(layer.chroma.smoothness));
    settings.setValue(QStringLiteral("chroma/spill"), int(layer.chroma.spill));
    settings.setValue(QStringLiteral("name"), layer.name);
    settings.setValue(QStringLiteral("visible"), layer.visible);
    settings.setValue(QStringLiteral("locked"), layer.locked);
    settings.setValue(QStringLiteral("crop"), layer.crop);
}

// Results are cached by id, including a null one, so each id is loaded, and warned about, at most
// once per Resources. Without a loader the asset is null and no warning is added.
std::shared_ptr<const Assets::Asset> resolveAsset(const QString& id, Resources& resources, QList<QString>& warnings)
{
    const auto cached = resources.assets.constFind(id);
    if (cached != resources.assets.constEnd()) return cached.value();
    QString error;
    std::shared_ptr<const Assets::Asset> asset;
    if (resources.loadAsset) asset = resources.loadAsset(id, error);
    resources.assets.insert(id, asset);
    if (!error.isEmpty()) warnings.append(uiText("素材恢复失败 · %1 · %2").arg(id, error));
    return asset;
}

// Negative starts are raised to 0. The cached object for the media id is reused only if the file,
// loop, paused and start all match. Otherwise the new object replaces that cache entry.
std::shared_ptr<const CanvasMedia> resolveMedia(AppSettings& settings, Resources& resources, QList<QString>& warnings)
{
    auto media = std::make_shared<CanvasMedia>();
    media->file = settings.value(QStringLiteral("file")).toString();
    media->loop = readBool(settings, "loop", true);
    media->paused = readBool(settings, "paused", false);
    media->startMs = std::max<qlonglong>(0, settings.value(QStringLiteral("startMs"), 0).toLongLong());
    const QString storedId = settings.value(QStringLiteral("mediaId")).toString();
    if (!storedId.isEmpty()) media->mediaId = storedId;

    std::shared_ptr<const CanvasMedia> result;
    const auto cached = resources.media.constFind(media->mediaId);
    if (cached != resources.media.constEnd() && cached.value() && cached.value()->file == media->file &&
        cached.value()->loop == media->loop && cached.value()->paused == media->paused &&
        cached.value()->startMs == media->startMs) {
        result = cached.value();
    } else {
        result = media;
        resources.media.insert(media->mediaId, result);
    }
    // Checked for every layer, so each layer that shares a missing file adds its own warning.
    if (!QFileInfo::exists(result->file)) warnings.append(uiText("背景视频文件缺失：%1").arg(result->file));
    return result;
}

// Defaults to use when a key is absent: centred position 500, scale and opacity 100, chroma
// 400/80/100. An invalid colour falls back to green. The name is cut to kCanvasNameLength code
// points.
void readProperties(AppSettings& settings, CanvasLayer& layer)
{
    layer.x = canvasClampPosition(readInt(settings, "x", 500));
    layer.y = canvasClampPosition(readInt(settings, "y", 500));
    layer.scale = canvasClampScale(readInt(settings, "scale", 100));
    layer.rotation = canvasValidRotation(readInt(settings, "rotation", 0));
    layer.opacity = canvasClampOpacity(readInt(settings, "opacity", 100));
    layer.fill = readBool(settings, "fill", false);
    layer.mirrored = readBool(settings, "mirrored", false);
    layer.chroma.enabled = readBool(settings, "chroma/enabled", false);
    const QColor color = QColor::fromString(settings.value(QStringLiteral("chroma/color"), "#00ff00").toString());
    layer.chroma.color = color.isValid() ? color : QColor(0, 255, 0);
    layer.chroma.similarity = canvasClampChromaValue(readInt(settings, "chroma/similarity", 400));
    layer.chroma.smoothness = canvasClampChromaValue(readInt(settings, "chroma/smoothness", 80));
    layer.chroma.spill = canvasClampChromaValue(readInt(settings, "chroma/spill", 100));
    layer.chroma.view = 0;
    layer.name = canvasLeftCodePoints(settings.value(QStringLiteral("name")).toString(), kCanvasNameLength);
    layer.visible = readBool(settings, "visible", true);
    layer.locked = readBool(settings, "locked", false);
    layer.crop = canvasValidCrop(settings.value(QStringLiteral("crop"), QRectF(0, 0, 1, 1)).toRectF());
}

}  // namespace

void save(AppSettings& settings, const std::vector<CanvasLayer>& layers)
{
    // Removing the whole array first matters because load reads every numbered group present.
    // Without this, entries beyond the new size would come back.
    settings.remove(QStringLiteral("layers"));
    settings.beginWriteArray(QStringLiteral("layers"), int(layers.size()));
    for (size_t i = 0; i < layers.size(); ++i) {
        settings.setArrayIndex(int(i));
        writeLayer(settings, layers[i]);
    }
    settings.endArray();
}

// Each scene element holds its own nested layers array, which save writes within that element.
void saveScenes(AppSettings& settings, const std::vector<Scene>& scenes)
{
    settings.remove(QStringLiteral("scenes"));
    settings.beginWriteArray(QStringLiteral("scenes"), int(scenes.size()));
    for (size_t i = 0; i < scenes.size(); ++i) {
        settings.setArrayIndex(int(i));
        const Scene& scene = scenes[i];
        settings.setValue(QStringLiteral("id"), scene.id);
        settings.setValue(QStringLiteral("name"), scene.name);
        settings.setValue(QStringLiteral("sizeMode"), int(scene.sizeMode));
        settings.setValue(QStringLiteral("selected"), int(scene.selected));
        save(settings, scene.layers);
    }
    settings.endArray();
}

// Without caller caches, a local Resources is used, so assets and media are shared only within
// this array, and the drop count is lost.
std::vector<CanvasLayer> load(AppSettings& settings, QList<QString>& warnings, Resources* resources)
{
    Resources local;
    Resources& caches = resources ? *resources : local;
    std::vector<CanvasLayer> layers;
    // Layers without a stored id take the next free one. It moves past every accepted id, e.g.
    // after id 7 a missing id becomes 8.
    int64_t nextId = kCanvasFirstLayerId;
    QSet<int32_t> taken;

    settings.beginReadArray(QStringLiteral("layers"));
    for (const int i : storedElements(settings)) {
        settings.setArrayIndex(i);
        CanvasLayer layer;
        if (!canvasLayerTypeFromWord(settings.value(QStringLiteral("type")).toString(), layer.type)) {
            ++caches.dropped;
            continue;
        }

        if (layer.type == CanvasLayerType::Video) {
            const int32_t channel = readInt(settings, "channel", -1);
            // Only channels 0 to 3 are accepted, and the layer's id is its channel.
            if (channel < 0 || channel > 3) {
                ++caches.dropped;
                continue;
            }
            layer.channel = channel;
            layer.id = channel;
        } else {
            int64_t id = 0;
            if (!readLayerId(settings, nextId, id) || id < kCanvasFirstLayerId || id > kCanvasMaxLayerId) {
                ++caches.dropped;
                continue;
            }
            layer.id = static_cast<int32_t>(id);
            nextId = std::max(nextId, id + 1);
        }

        if (layer.type == CanvasLayerType::Asset) {
            layer.assetId = settings.value(QStringLiteral("asset")).toString();
            layer.asset = resolveAsset(layer.assetId, caches, warnings);
        } else if (layer.type == CanvasLayerType::Media) {
            layer.media = resolveMedia(settings, caches, warnings);
        }

        // The first layer with a given key wins, and later ones are counted as dropped.
        if (taken.contains(layer.key())) {
            ++caches.dropped;
            continue;
        }
        taken.insert(layer.key());
        readProperties(settings, layer);
        layers.push_back(std::move(layer));
    }
    settings.endArray();
    return layers;
}

// Reads every stored scene with one shared Resources, so assets and media resolve once across
// scenes. The total drop count goes to dropped when it is given.
std::vector<Scene> loadScenes(AppSettings& settings, QList<QString>& warnings, const AssetLoader& loadAsset,
                              int* dropped)
{
    Resources resources;
    resources.loadAsset = loadAsset;
    std::vector<Scene> scenes;
    QSet<QString> ids;

    settings.beginReadArray(QStringLiteral("scenes"));
    for (const int i : storedElements(settings)) {
        settings.setArrayIndex(i);
        Scene scene;
        const QString id = settings.value(QStringLiteral("id")).toString();
        // An empty or repeated id leaves the id Scene starts with, and that id is then marked as
        // taken too.
        if (!id.isEmpty() && !ids.contains(id)) scene.id = id;
        ids.insert(scene.id);
        // Trimmed like a name the user enters, so the blanks a scene gets on one side
        // of a save are the same it has on the other.
        scene.name = canvasSceneName(settings.value(QStringLiteral("name")).toString());
        // Falls back to a default name numbered from the entry's 1-based position.
        if (scene.name.isEmpty()) scene.name = canvasDefaultSceneName(i + 1);
        // Size modes outside 0 to 2 are clamped, and a missing mode gives 2.
        scene.sizeMode = static_cast<CanvasSizeMode>(std::clamp(readInt(settings, "sizeMode", 2), 0, 2));
        scene.selected = readInt(settings, "selected", -1);
        scene.layers = load(settings, warnings, &resources);
        scenes.push_back(std::move(scene));
    }
    settings.endArray();
    if (dropped) *dropped = resources.dropped;
    return scenes;
}

// Copies every key under from into a numbered group under into. If the highest-numbered copy
// already has exactly these values, its path is returned instead of writing again.
QString keepCopy(AppSettings& settings, const QString& from, const QString& into)
{
    const auto valuesOf = [&settings](const QString& group) {
        QMap<QString, QVariant> values;
        settings.beginGroup(group);
        for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
        settings.endGroup();
        return values;
    };
    const QMap<QString, QVariant> values = valuesOf(from);
    settings.beginGroup(into);
    const std::vector<int> copies = storedElements(settings);
    settings.endGroup();
    // storedElements returns 0-based indexes, so back() + 1 is the highest group number. For
    // example, groups "1" and "2" give 2, and a new copy goes to "3". With no copies, the new copy
    // goes to "1".
    const int newest = copies.empty() ? 0 : copies.back() + 1;
    const QString newestPath = into + QLatin1Char('/') + QString::number(newest);
    if (newest > 0 && valuesOf(newestPath) == values) return newestPath;
    const QString path = into + QLatin1Char('/') + QString::number(newest + 1);
    settings.beginGroup(path);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) settings.setValue(it.key(), it.value());
    settings.endGroup();
    return path;
}

}  // namespace CanvasPersistence
