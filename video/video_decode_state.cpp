/*
 * Builds the translated status text for a channel from its VideoDecodeState, choosing one wording
 * for each case: no input yet, raw capture, a forced NVIDIA interruption, waiting for data, or
 * decoded output. Raw input takes its rate from the numerator and denominator pair, while decoded
 * input uses the rounded fps field. A hardware failure reason is added as a CPU fallback note,
 * except on a forced NVIDIA channel.
 */
#include "video/video_decode_state.h"

#include "language/ui_text.h"

namespace {

const char* const kGpuColorLine = "输入颜色处理 / 预览：GPU · 视频纹理直接供画布合成";
const char* const kCpuColorLine = "输入颜色处理 / 预览：CPU · 视频帧供画布合成";

// Whole rates print with no decimals, so 30/1 gives 30. A zero denominator uses the integer fps
// with three decimals (30.000). Otherwise 30000/1001 gives 29.970.
QString rawFrameRate(const VideoDecodeState& s)
{
    if (s.fpsDenominator == 1) return QString::number(s.fpsNumerator);
    if (s.fpsDenominator == 0) return QString::number(double(s.fps), 'f', 3);
    return QString::number(double(s.fpsNumerator) / double(s.fpsDenominator), 'f', 3);
}

}  // namespace

// Placeholders are filled in one pass (multi-argument arg) so that a codec or adapter
// name that happens to contain "%2" is never expanded a second time.
QString VideoDecodeState::description() const
{
    if (codec.isEmpty()) return uiText("解码：尚未接收视频");

    if (path == Raw) {
        return uiText(
                   "输入 %1 · 原始视频，无需解码 · %2 × %3 · %4 fps\n输入颜色处理 / 预览：GPU · 视频纹理直接供画布合成")
            .arg(codec, QString::number(width), QString::number(height), rawFrameRate(*this));
    }

    // A forced NVIDIA channel has no CPU path, so any reason means decoding has stopped, and this
    // text replaces everything else.
    if (forcedNvidia && !reason.isEmpty()) return uiText("NVIDIA 硬解中断：%1 · 等待关键帧重试").arg(reason);
    const QString suffix = !forcedNvidia && !reason.isEmpty() ? uiText(" · CPU 回退：%1").arg(reason) : QString();

    if (waitingForKeyFrame) return uiText("输入 %1 · 等待参数集与关键帧；长时间无画面请重新连接%2").arg(codec, suffix);
    if (path == None) return uiText("输入 %1 · 等待解码输出%2").arg(codec, suffix);

    const QString decoder = path == Gpu ? QStringLiteral("GPU：%1 / D3D11VA (%2)").arg(adapterName, pixelFormat)
                                        : QStringLiteral("CPU (%1)").arg(pixelFormat);
    const QString rate = fps != 0 ? uiText("%1 fps").arg(fps) : uiText("帧率待识别");
    return uiText("输入 %1 · 解码 %2 · %3 × %4 · %5%6\n%7")
        .arg(codec, decoder, QString::number(width), QString::number(height), rate, suffix,
             uiText(path == Gpu ? kGpuColorLine : kCpuColorLine));
}
