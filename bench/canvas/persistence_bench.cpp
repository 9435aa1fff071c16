// Saving and loading 9 scenes of 16 layers each through the canvas persistence, against
// a plain round trip of the same values (the same keys and value types, written and read
// one by one) through QSettings itself on the same kind of settings file in the same run. Each side writes
// its own file to disk (sync, inside the timing) and then loads through a store opened
// afresh on that file (Qt keeps the file it has just written parsed, so the load itself
// reads no disk, on either side). "ratio" is persistence time over the plain round trip's.
#include "canvas/canvas_persistence.h"
#include "tests/canvas/typed_settings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

std::vector<CanvasPersistence::Scene> scenes()
{
    std::vector<CanvasPersistence::Scene> result(9);
    for (size_t s = 0; s < result.size(); ++s) {
        result[s].name = QStringLiteral("Scene %1").arg(s + 1);
        for (int i = 0; i < 16; ++i) {
            CanvasLayer layer;
            if (i < 4) {
                layer.channel = i;
                layer.id = i;
            } else {
                layer.type = CanvasLayerType::Asset;
                layer.id = i;
                layer.assetId = QStringLiteral("card-%1.json").arg(i);
            }
            layer.x = 100 + i;
            layer.name = QStringLiteral("Layer %1").arg(i);
            result[s].layers.push_back(layer);
        }
    }
    return result;
}

void BM_ScenesRoundTripAgainstPlainValues(benchmark::State& state)
{
    const auto stored = scenes();
    TypedSettingsFile file;
    TypedSettingsFile plainFile;
    // The plain reference: every key the persistence writes, with its value, flat.
    std::vector<std::pair<QString, QVariant>> values;
    {
        AppSettings settings = file.open();
        settings.beginGroup("canvas");
        CanvasPersistence::saveScenes(settings, stored);
        for (const QString& key : settings.allKeys()) values.emplace_back(key, settings.value(key));
        settings.endGroup();
        settings.remove("canvas");
    }
    const CanvasPersistence::AssetLoader noCards = [](const QString&, QString&) {
        return std::shared_ptr<const Assets::Asset>();
    };
    int64_t persistenceNs = 0;
    int64_t plainNs = 0;
    // Each side saves and reads back in full; they take turns going first, so that
    // neither always meets the files the other left warm.
    const auto persistence = [&] {
        QElapsedTimer timer;
        timer.start();
        {
            AppSettings settings = file.open();
            settings.beginGroup("canvas");
            CanvasPersistence::saveScenes(settings, stored);
            settings.endGroup();
            settings.sync();
        }
        QList<QString> warnings;
        AppSettings reopened = file.open();
        reopened.beginGroup("canvas");
        const auto loaded = CanvasPersistence::loadScenes(reopened, warnings, noCards);
        reopened.endGroup();
        persistenceNs += timer.nsecsElapsed();
        benchmark::DoNotOptimize(loaded.data());
        return loaded.size() == stored.size();
    };
    const auto plain = [&] {
        QElapsedTimer timer;
        timer.start();
        {
            QSettings settings = plainFile.openPlain();
            settings.beginGroup("plain");
            for (const auto& [key, value] : values) settings.setValue(key, value);
            settings.endGroup();
            settings.sync();
        }
        QSettings plainReopened = plainFile.openPlain();
        qint64 sum = 0;
        plainReopened.beginGroup("plain");
        for (const auto& [key, value] : values) sum += plainReopened.value(key).toString().size();
        plainReopened.endGroup();
        plainNs += timer.nsecsElapsed();
        benchmark::DoNotOptimize(sum);
        return sum != 0;
    };
    bool persistenceFirst = true;
    for (auto _ : state) {
        const bool whole = persistenceFirst ? persistence() && plain() : plain() && persistence();
        persistenceFirst = !persistenceFirst;
        if (!whole) {
            state.SkipWithError("a round trip lost its values");
            return;
        }
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["persistence_ms"] = double(persistenceNs) / 1e6 / n;
    state.counters["plain_ms"] = double(plainNs) / 1e6 / n;
    state.counters["ratio"] = plainNs > 0 ? double(persistenceNs) / double(plainNs) : 0.0;
    state.counters["values"] = double(values.size());
}
BENCHMARK(BM_ScenesRoundTripAgainstPlainValues)->Unit(benchmark::kMillisecond);

}  // namespace
