#pragma once

#include "video/canvas_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class AppSettings;

// The scenes and layers of the canvas editor in the per-user settings store. The
// caller opens the store and the group "canvas"; every function works relative to the
// store's current group and array position, so one layer format serves the top-level
// "layers" array and the one nested in each scene. GUI thread, like the store.
namespace CanvasPersistence {

// Loads one saved asset card by its id; null with a user-ready text in `error` when it
// cannot be loaded (an empty text means no warning).
using AssetLoader = std::function<std::shared_ptr<const Assets::Asset>(const QString& id, QString& error)>;

// Caches that make layers of different scenes share one asset and one clip record, so
// the composer and the layout comparison see one object. Owned by the caller of `load`,
// or by `loadScenes` for all its scenes.
struct Resources {
    QHash<QString, std::shared_ptr<const Assets::Asset>> assets;  // null cached too
    QHash<QString, std::shared_ptr<const CanvasMedia>> media;
    AssetLoader loadAsset;  // empty: asset layers load without their card
    int dropped = 0;        // malformed entries dropped while reading with these caches
};

// Removes "layers" at the current position, then writes one entry per layer in paint order.
void save(AppSettings& settings, const std::vector<CanvasLayer>& layers);
// Removes "scenes", then writes every scene with its layers.
void saveScenes(AppSettings& settings, const std::vector<Scene>& scenes);

// Reads "layers" at the current position. Malformed values fall back to defaults and
// limits; malformed entries are dropped; a missing card or clip file keeps its layer
// and appends one user-ready warning to `warnings`. Without `resources` the caches
// live for this call only (and no asset loader is used).
std::vector<CanvasLayer> load(AppSettings& settings, QList<QString>& warnings, Resources* resources = nullptr);
// Reads "scenes" with one set of caches for all of them; `loadAsset` resolves cards.
// `dropped`, when given, receives the number of malformed layer entries dropped.
std::vector<Scene> loadScenes(AppSettings& settings, QList<QString>& warnings, const AssetLoader& loadAsset = {},
                              int* dropped = nullptr);

// Copies every value below the group `from` into a new numbered group below `into` (both
// relative to the current group), unless the newest copy there holds the same values;
// returns the path of the copy that holds them. A reader that dropped entries keeps the
// stored group this way before its next save replaces it.
QString keepCopy(AppSettings& settings, const QString& from, const QString& into);

}  // namespace CanvasPersistence
