/*
 * Turns a GpuReport into two forms: readable multi-line text for display and a JSON object for
 * machine use. Both walk the same data in the same order: first the build-level flags and library
 * versions, then each adapter with its list of probed codec configurations. The text form marks
 * the adapter whose LUID equals selectedLuid and ends with a fixed note. The JSON form tags its
 * scope as a build and driver configuration probe.
 */
#include "video/gpu/gpu_report.h"

#include "language/ui_text.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// Maps a yes/no flag to one of two interface-language labels, and is used for every availability
// field in the text form.
QString availability(bool present)
{
    return present ? uiText("可用") : uiText("缺失");
}

}  // namespace

QString GpuReport::description() const
{
    QStringList lines;
    // Passing several strings to one arg call fills %1 to %4 in a single pass. A version text that
    // itself contains "%2" is therefore not substituted a second time.
    lines << QStringLiteral("FFmpeg %1 · D3D11VA %2 · H.264 %3 · HEVC %4")
                 .arg(ffmpegVersion, availability(d3d11va), availability(h264D3d11), availability(hevcD3d11));
    lines << uiText("MP4 / MOV 文件读取 %1 · avformat %2").arg(availability(fileMedia), avformatVersion);
    for (const GpuAdapter& adapter : adapters) {
        // An empty line separates each adapter block from the one before it.
        lines << QString();
        // Only the adapter whose luid equals selectedLuid gets the preferred-device mark appended
        // to its name.
        lines << adapter.name + (adapter.luid == selectedLuid ? uiText("（优先设备）") : QString());
        lines << (adapter.driverVersion.isEmpty() ? uiText("驱动未提供版本信息")
                                                  : uiText("驱动版本 %1").arg(adapter.driverVersion));
        // vendorId is printed as four zero-padded hex digits, so 26 shows as 001a. Memory is
        // converted from bytes to MiB by integer division, so 8589934592 bytes shows as 8192.
        lines << uiText("LUID %1 · vendor 0x%2 · 显存 %3 MiB")
                     .arg(adapter.luid)
                     .arg(adapter.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(adapter.dedicatedVideoMemory / 1048576ull);
        lines << adapter.detail;
        // Each probed configuration gets one indented line. Its last field shows the success label
        // when configurationCreated is set, and otherwise the probe's detail text.
        for (const GpuCapability& c : adapter.capabilities)
            lines << QStringLiteral("  %1 %2 · %3-bit 4:2:0 · %4 · %5×%6：%7")
                         .arg(c.codec, c.profile)
                         .arg(c.bitDepth)
                         .arg(c.pixelFormat)
                         .arg(c.width)
                         .arg(c.height)
                         .arg(c.configurationCreated ? uiText("配置可用") : c.detail);
    }
    // The error block appears only when a probe error was recorded.
    if (!error.isEmpty()) lines << QString() << error;
    lines << QString() << uiText("以上为指定格式和尺寸的驱动配置探测；实际码流仍需验证，不表示正在使用 GPU 解码。");
    return lines.join(QLatin1Char('\n'));
}

QJsonObject GpuReport::json() const
{
    QJsonArray adapterArray;
    for (const GpuAdapter& adapter : adapters) {
        QJsonArray capabilityArray;
        for (const GpuCapability& c : adapter.capabilities)
            capabilityArray.append(QJsonObject{{"codec", c.codec},
                                               {"profile", c.profile},
                                               {"bitDepth", c.bitDepth},
                                               {"chroma", "4:2:0"},
                                               {"pixelFormat", c.pixelFormat},
                                               {"width", c.width},
                                               {"height", c.height},
                                               {"configurationCreated", c.configurationCreated},
                                               {"detail", c.detail}});
        adapterArray.append(QJsonObject{{"name", adapter.name},
                                        {"luid", adapter.luid},
                                        {"driverVersion", adapter.driverVersion},
                                        {"vendorId", static_cast<qint64>(static_cast<int32_t>(adapter.vendorId))},
                                        {"deviceId", static_cast<qint64>(static_cast<int32_t>(adapter.deviceId))},
                                        {"dedicatedVideoMemory", static_cast<qint64>(adapter.dedicatedVideoMemory)},
                                        {"excluded", adapter.excluded},
                                        {"deviceReady", adapter.deviceReady},
                                        {"detail", adapter.detail},
                                        {"capabilities", capabilityArray}});
    }
    // buildReady is computed here from the three D3D11 flags, so the JSON carries both the
    // individual flags and their combined result.
    return QJsonObject{{"scope", "build_and_driver_configuration_probe"},
                       {"ffmpegVersion", ffmpegVersion},
                       {"d3d11va", d3d11va},
                       {"h264D3d11", h264D3d11},
                       {"hevcD3d11", hevcD3d11},
                       {"buildReady", buildReady()},
                       {"fileMedia", fileMedia},
                       {"avformatVersion", avformatVersion},
                       {"selectedLuid", selectedLuid},
                       {"error", error},
                       {"adapters", adapterArray}};
}
