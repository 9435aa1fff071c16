// The "canvas" group of the settings as the canvas editor reads it at start-up, from a
// key tree built out of the input (scene and layer entries, typed or damaged values).
// Scenes and the legacy layer list read without harm; a copy kept after dropped entries
// holds every stored value; what was read, saved and read again from the store is the same.
#include <QColor>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "canvas/canvas_persistence.h"
#include "platform/settings/app_settings.h"
#include "platform/settings/settings_values.h"
#include "tests/fuzz/fuzz_stored_values.h"
#include "tests/fuzz/settings_read_again.h"

namespace {

std::vector<std::u16string> branches()
{
    std::vector<std::u16string> out = {u"", u"\\scenes", u"\\layers"};
    for (const char16_t* scene : {u"1", u"2", u"3", u"0", u"4294967296"}) {
        out.push_back(std::u16string(u"\\scenes\\") + scene);
        out.push_back(std::u16string(u"\\scenes\\") + scene + u"\\layers");
        for (const char16_t* layer : {u"1", u"2", u"3"})
            out.push_back(std::u16string(u"\\scenes\\") + scene + u"\\layers\\" + layer);
    }
    for (const char16_t* layer : {u"1", u"2", u"3", u"2147483647"})
        out.push_back(std::u16string(u"\\layers\\") + layer);
    return out;
}

const std::vector<std::u16string> kNames = {u"size",
                                            u"id",
                                            u"name",
                                            u"sizeMode",
                                            u"selected",
                                            u"selectedScene",
                                            u"type",
                                            u"channel",
                                            u"asset",
                                            u"file",
                                            u"loop",
                                            u"paused",
                                            u"startMs",
                                            u"mediaId",
                                            u"x",
                                            u"y",
                                            u"scale",
                                            u"rotation",
                                            u"opacity",
                                            u"fill",
                                            u"mirrored",
                                            u"chroma/enabled",
                                            u"chroma/color",
                                            u"chroma/similarity",
                                            u"chroma/smoothness",
                                            u"chroma/spill",
                                            u"visible",
                                            u"locked",
                                            u"crop",
                                            u"landscape",
                                            u"followLargest",
                                            u"version"};

// Clip records are new objects on every read and a card that failed stays null, so
// layers compare by content; the chroma colour is stored by its name.
bool sameLayers(std::vector<CanvasLayer> a, std::vector<CanvasLayer> b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (bool(a[i].media) != bool(b[i].media)) return false;
        if (a[i].media && (a[i].media->file != b[i].media->file || a[i].media->loop != b[i].media->loop ||
                           a[i].media->paused != b[i].media->paused || a[i].media->startMs != b[i].media->startMs ||
                           a[i].media->mediaId != b[i].media->mediaId))
            return false;
        if (a[i].chroma.color.name() != b[i].chroma.color.name()) return false;
        for (CanvasLayer* layer : {&a[i], &b[i]}) {
            layer->media.reset();
            layer->asset.reset();
            layer->chroma.color = QColor();
        }
        if (!(a[i] == b[i]) || a[i].crop != b[i].crop) return false;
    }
    return true;
}

bool sameScenes(const std::vector<CanvasPersistence::Scene>& a, const std::vector<CanvasPersistence::Scene>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].sizeMode != b[i].sizeMode ||
            a[i].selected != b[i].selected || !sameLayers(a[i].layers, b[i].layers))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::u16string> kBranches = branches();
    fuzz_stored::scratchRoot();
    fuzz_stored::clearHives();
    const QString application = QStringLiteral("Run");
    const std::u16string canvas = u"Software\\Fuzz\\" + application.toStdU16String() + u"\\canvas";
    fuzz_stored::Bytes in(data, size);
    fuzz_stored::StoredRecords records(RegistryHive::CurrentUser, canvas);
    for (int n = 0; n < 64 && !in.done(); ++n) records.read(in, kBranches[in.byte() % kBranches.size()], 1, kNames);
    records.store();

    fuzz_stored::readSettingsAgain(application);
    AppSettings settings(QStringLiteral("Fuzz"), application);
    settings.beginGroup(QStringLiteral("canvas"));
    QList<QString> warnings;
    const CanvasPersistence::AssetLoader missing = [](const QString&, QString& error) {
        error = QStringLiteral("missing");
        return std::shared_ptr<const Assets::Asset>();
    };
    int dropped = 0;
    const std::vector<CanvasPersistence::Scene> scenes =
        CanvasPersistence::loadScenes(settings, warnings, missing, &dropped);
    const std::vector<CanvasLayer> legacy = CanvasPersistence::load(settings, warnings);
    settings.endGroup();

    // What the editor keeps when entries were dropped holds every stored value.
    if (dropped > 0) {
        const QString kept = CanvasPersistence::keepCopy(settings, QStringLiteral("canvas"), QStringLiteral("kept"));
        settings.beginGroup(QStringLiteral("canvas"));
        // A stored name that QSettings folds into the group's own path (a lone '\\')
        // has no key inside the group to be copied under.
        QStringList keys = settings.allKeys();
        keys.removeAll(QString());
        QList<RegistryValue> stored;
        for (const QString& key : keys) stored.append(settingsRegistryValue(settings.value(key)));
        settings.endGroup();
        settings.beginGroup(kept);
        QStringList copied = settings.allKeys();
        copied.removeAll(QString());
        if (copied.size() != keys.size()) std::abort();
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (!(settingsRegistryValue(settings.value(keys[i])) == stored[i])) std::abort();
        settings.endGroup();
    }

    // What was kept is saved as it stands.
    settings.sync();
    if (settings.status() != QSettings::NoError) std::abort();

    // The copy goes to a key of its own, so that its save and read do not walk the
    // stored tree again (the store compares and rewrites a whole key's tree per save).
    const QString copy = application + QStringLiteral("Copy");
    fuzz_stored::readSettingsAgain(copy);
    {
        AppSettings saved(QStringLiteral("Fuzz"), copy);
        CanvasPersistence::saveScenes(saved, scenes);
        CanvasPersistence::save(saved, legacy);
        saved.sync();
        if (saved.status() != QSettings::NoError) std::abort();
    }

    fuzz_stored::readSettingsAgain(copy);
    AppSettings again(QStringLiteral("Fuzz"), copy);
    if (!sameScenes(scenes, CanvasPersistence::loadScenes(again, warnings, missing))) std::abort();
    if (!sameLayers(legacy, CanvasPersistence::load(again, warnings))) std::abort();
    return 0;
}
