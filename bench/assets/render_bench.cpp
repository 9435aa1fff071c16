// Rendering the largest card the editor allows: font size 512 on a 4096 x 4096 card
// whose text box makes the renderer search for the size that fits. The editor renders
// after each edit behind its 80 ms debounce, so a render must stay well inside that.
// Reports milliseconds per render, the share of the 80 ms debounce it takes, and the
// ratio to the same card rendered at the size the search finds (no search needed),
// which is what the search itself costs. The render is far from fitting one frame, so the
// editor draws it on the thread pool: the last benchmark types into the editor holding this
// card and reports the longest time the GUI thread was busy in one go (goal: one 60 fps
// frame, 16.7 ms).
#include "assets/asset_render.h"
#include "assets/asset_store.h"
#include "assets/editor_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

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

// Two seconds of typing into the editor holding the largest card, a character every 100 ms
// (each edit renders the card 80 ms after it, on the pool), while a 1 ms timer on the GUI
// thread notes the longest gap between its ticks: the longest the GUI thread was held.
void BM_EditorTypingLongestGuiBlock(benchmark::State& state)
{
    QTemporaryDir folder;
    auto asset = std::make_shared<Assets::Asset>();
    asset->id = QStringLiteral("00000000-0000-0000-0000-000000000000.json");
    asset->document = largestCard();
    QString error;
    asset->image = Assets::render(asset->document, error);
    Assets::EditorDialog dialog(Assets::Store(folder.path()), asset);  // renders once, here
    dialog.show();  // the preview paints the card as it would on screen
    auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("assetText"));
    if (!text) {
        state.SkipWithError("no text field");
        return;
    }
    double longestMs = 0;
    int edits = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestMs = std::max(longestMs, double(now - last) / 1e6);
            last = now;
        });
        QTimer typing;
        typing.setInterval(100);
        QObject::connect(&typing, &QTimer::timeout, [&] {
            text->moveCursor(QTextCursor::End);
            text->insertPlainText(QString::fromUtf8(++edits % 2 ? "好" : "\n"));
        });
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        tick.start();
        typing.start();
        loop.exec();
        tick.stop();
        typing.stop();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    state.counters["longest_gui_block_ms"] = longestMs;
    state.counters["edits"] = edits;
}

}  // namespace

BENCHMARK(BM_RenderFittedCard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLargestCard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditorTypingLongestGuiBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);  // the font engine and the editor need it
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
