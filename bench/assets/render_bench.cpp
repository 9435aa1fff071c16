// Rendering the largest card the editor allows: font size 512 on a 4096 x 4096 card
// whose text box makes the renderer search for the size that fits. The editor renders
// after each edit behind its 80 ms debounce, so a render must stay well inside that.
// Reports milliseconds per render, the share of the 80 ms debounce it takes, and the
// ratio to the same card rendered at the size the search finds (no search needed),
// which is what the search itself costs.
#include "assets/asset_render.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kDebounceMs = 80.0;

Assets::Document largestCard()
{
    Assets::Document card;
    card.text =
        QString::fromUtf8("限时福利 · 今天宠粉 · 直播专享\n新品上架 · 直播间专享 · 人气推荐\n感谢陪伴 · 记得常来");
    card.fontSize = 512;
    card.width = 4096;
    card.height = 4096;
    card.padding = 8;
    card.strokeWidth = 4;
    card.shadowX = 6;
    card.shadowY = 6;
    card.textBox = QRect(50, 300, 900, 400);
    return card;
}

double renderMs(benchmark::State& state, const Assets::Document& card)
{
    QString error;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QImage image = Assets::render(card, error);
        if (image.isNull()) {
            state.SkipWithError(error.toStdString().c_str());
            return 0;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

double fittedMs = 0;

// The reference: the same card at the size the search settles on, so no search runs.
void BM_RenderFittedCard(benchmark::State& state)
{
    Assets::Document card = largestCard();
    Assets::RenderPlan plan;
    QString error;
    if (!Assets::planRender(card, plan, error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    card.fontSize = plan.pixelSize;
    fittedMs = renderMs(state, card);
    state.counters["ms_per_render"] = fittedMs;
    state.counters["font_size"] = plan.pixelSize;
}

void BM_RenderLargestCard(benchmark::State& state)
{
    const double ms = renderMs(state, largestCard());
    state.counters["ms_per_render"] = ms;
    // Above 1 a render no longer fits the preview debounce; the target is 0.25 (20 ms).
    state.counters["share_of_80ms"] = ms / kDebounceMs;
    if (fittedMs > 0) state.counters["ratio_to_fitted"] = ms / fittedMs;
}

}  // namespace

BENCHMARK(BM_RenderFittedCard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLargestCard)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // the font engine needs it
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
