/*
 * Translates a native media type into a LocalCameraProfile and a failed media result into user
 * text. profile unpacks the packed size and rate, names the subtype, then runs a series of checks
 * that each may set the unsupported reason. error adds a fixed text for the results it knows and
 * the system's message for the rest, plus the code in hex.
 */
#include "sources/camera_media.h"

#include "language/ui_text.h"

#include <numeric>

using namespace platform::media;

namespace {

constexpr MediaSubtype kNv12 = media_subtype_from_fourcc(fourcc('N', 'V', '1', '2'));
constexpr MediaSubtype kYuy2 = media_subtype_from_fourcc(fourcc('Y', 'U', 'Y', '2'));
constexpr MediaSubtype kH264 = media_subtype_from_fourcc(fourcc('H', '2', '6', '4'));
constexpr MediaSubtype kMjpg = media_subtype_from_fourcc(fourcc('M', 'J', 'P', 'G'));

// Both zero is left as is, since their gcd is zero; 60/2 becomes 30/1, and 5/0 becomes 1/0, which
// the rate check in profile rejects.
void reduce(uint32_t& numerator, uint32_t& denominator)
{
    if (numerator == 0 && denominator == 0) return;
    uint32_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
}

// `known` is true only for the four named subtypes; others still get a name, from their four
// characters or the GUID text.
QString format_name(const MediaSubtype& subtype, bool* known)
{
    *known = true;
    if (subtype == kNv12) return QStringLiteral("NV12");
    if (subtype == kYuy2) return QStringLiteral("YUY2");
    if (subtype == kH264) return QStringLiteral("H.264");
    if (subtype == kMjpg) return QStringLiteral("MJPEG");
    *known = false;
    if (subtype.data1 - 0x20202020u <= 0x5E5E5E5Eu) {  // printable four-character code
        char code[5] = {char(subtype.data1), char(subtype.data1 >> 8), char(subtype.data1 >> 16),
                        char(subtype.data1 >> 24), 0};
        return QString::fromLatin1(code);  // cut at the first zero byte
    }
    return QString::fromLatin1(com::guid_to_string(subtype).c_str());
}

}  // namespace

namespace CameraMedia {

LocalCameraProfile profile(const NativeMediaType& type)
{
    LocalCameraProfile profile;
    // Width sits in the high 32 bits of the frame size and height in the low; the rate packs
    // numerator over denominator the same way, and a missing rate reads as 0/1, which fails the
    // range check below.
    uint64_t size = type.frameSize.value_or(0);
    uint64_t rate = type.frameRate.value_or(NativeMediaType::pack(0, 1));
    uint32_t width = uint32_t(size >> 32);
    uint32_t height = uint32_t(size);
    profile.width = int32_t(width);
    profile.height = int32_t(height);
    profile.fpsNumerator = uint32_t(rate >> 32);
    profile.fpsDenominator = uint32_t(rate);
    reduce(profile.fpsNumerator, profile.fpsDenominator);

    bool known = false;
    profile.format = format_name(type.subtype.value_or(MediaSubtype{}), &known);
    if (!known) profile.unsupportedReason = uiText("暂不支持此原生格式");

    // Each failing check replaces the reason: the last one stays.
    if (profile.format == QLatin1String("MJPEG"))
        profile.unsupportedReason = uiText("需要 MJPEG 解码，硬件主路径未启用");
    // Only interlace modes 0 and 2 pass.
    if ((type.interlaceMode.value_or(0) & ~2u) != 0) profile.unsupportedReason = uiText("暂不支持隔行视频");
    uint32_t transfer = type.transferFunction.value_or(0);
    if (transfer == kTransferSmpte2084 || transfer == kTransferHlg)
        profile.unsupportedReason = uiText("暂不支持 HDR 摄像头输入");
    // Compared unsigned: a width the driver reports above 2^31 must not pass as negative.
    if (width < 1 || width > 4096 || height < 1 || height > 4096 || profile.fpsNumerator == 0 ||
        profile.fpsDenominator == 0)
        profile.unsupportedReason = uiText("规格超出输出范围或帧率无效");
    // NV12 needs an even width and height, YUY2 only an even width; 641x480 fails both.
    if ((profile.format == QLatin1String("NV12") && ((width | height) & 1)) ||
        (profile.format == QLatin1String("YUY2") && (width & 1)))
        profile.unsupportedReason = uiText("此格式要求偶数尺寸");
    return profile;
}

QString error(const char* step, MediaResult result)
{
    QString detail;
    // Switched on the unsigned value so that each named result compares as its 32-bit code.
    switch (uint32_t(result)) {
        case uint32_t(kAccessDenied):
            detail = uiText("相机隐私权限被拒绝，请在 Windows 设置中允许桌面应用访问摄像头");
            break;
        case uint32_t(kSharingViolation):
        case uint32_t(kDevicePreempted):
            detail = uiText("摄像头正被其他程序占用");
            break;
        case uint32_t(kDeviceInvalidated):
            detail = uiText("摄像头已拔出或失效");
            break;
        case uint32_t(kStartStreamingFailed):
            detail = uiText("摄像头驱动无法启动视频流或硬件资源不足，请关闭占用程序并检查设备连接后重试");
            break;
        case uint32_t(kInvalidMediaType):
            detail = uiText("设备不支持所选原生采集规格");
            break;
        default:
            // Any other result shows the system's message for it, with surrounding whitespace
            // trimmed.
            detail = QString::fromLocal8Bit(result_system_message(result).c_str()).trimmed();
            break;
    }
    // Zero-padded to eight hex digits, so a result of 0x5 shows as 00000005.
    return QStringLiteral("%1：%2 (HRESULT 0x%3)")
        .arg(uiText(step), detail)
        .arg(uint32_t(result), 8, 16, QLatin1Char('0'));
}

}  // namespace CameraMedia
