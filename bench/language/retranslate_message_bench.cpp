// Cost of re-expressing one shown message after a language switch. Target: at
// most 20 µs per call for a text that fits nothing, the case that tries every
// template.
#include "language/message_translation.h"

#include <benchmark/benchmark.h>

namespace {

void retranslate(benchmark::State& state, const char* text, bool towardsEnglish)
{
    const QString message = QString::fromUtf8(text);
    retranslateMessageText(message, towardsEnglish);  // builds the tables once
    for (auto _ : state) benchmark::DoNotOptimize(retranslateMessageText(message, towardsEnglish));
}

// Worst case: no row, no template; texts of the kind a status line shows.
BENCHMARK_CAPTURE(retranslate, unknown_path_to_english, "D:/直播素材/背景视频/夜景 1920 × 1080 · 第二版.mp4", true);
BENCHMARK_CAPTURE(retranslate, unknown_text_to_chinese,
                  "Channel settings could not be read: the file is locked by another program", false);
// Long lines full of the separators that templates without a leading literal
// use (" · ", " × ", " fps"), so every such template runs its pattern and
// backtracks through the separators before failing.
BENCHMARK_CAPTURE(retranslate, separator_heavy_to_english,
                  "1920 × 1080 · 60 fps · NV12 · 1920 × 1080 · 30 fps · YUY2 · 1280 × 720 · 60 fps · MJPEG · "
                  "640 × 480 · 30 fps · H.264 · 3840 × 2160 · 25 fps · P010 · 1280 × 720 · 50 fps · RGB24",
                  true);
BENCHMARK_CAPTURE(retranslate, separator_heavy_to_chinese,
                  "1920 × 1080 · 60 fps · NV12 · 1920 × 1080 · 30 fps · YUY2 · 1280 × 720 · 60 fps · MJPEG · "
                  "640 × 480 · 30 fps · H.264 · 3840 × 2160 · 25 fps · P010 · 1280 × 720 · 50 fps · RGB24",
                  false);
// Typical cases: an exact table text, and a filled-in template in either direction.
BENCHMARK_CAPTURE(retranslate, exact_text, "画布摄像头已就绪", true);
BENCHMARK_CAPTURE(retranslate, filled_template_to_english, "图片读取失败：D:/素材/a b.png", true);
BENCHMARK_CAPTURE(retranslate, filled_template_to_chinese,
                  "Local camera capturing 1920 × 1080 · For preview and canvas composition", false);

}  // namespace
