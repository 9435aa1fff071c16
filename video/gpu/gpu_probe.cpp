// Build checks and the adapter probe with its process-wide cache.
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_device_context.h"
#include "language/ui_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include <cstring>
#include <mutex>
#include <optional>

namespace pg = platform::gpu;

namespace {

// The last report produced by probe, guarded by capabilityMutex; cachedProbe returns a copy of it.
std::mutex capabilityMutex;
std::optional<GpuReport> cachedCapabilities;

// Walks the decoder's hardware configurations until none is left. It needs the D3D11VA device
// type, the D3D11 pixel format and the device-context method in one configuration.
bool decoderHasD3d11(AVCodecID id)
{
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) return false;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (!config) return false;
        if (config->device_type == AV_HWDEVICE_TYPE_D3D11VA && config->pix_fmt == AV_PIX_FMT_D3D11 &&
            (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    }
}

struct ProbeCombination {
    const char* codec;
    const char* profile;
    pg::DecodeProfile decodeProfile;
    pg::Format format;
    const char* pixelFormat;
    int bitDepth;
};

// Each combination is probed at each size in kSizes, giving nine capability rows per opened
// adapter.
constexpr ProbeCombination kCombinations[] = {
    {"H.264", "High", pg::DecodeProfile::H264VldNoFgt, pg::Format::Nv12, "NV12", 8},
    {"HEVC", "Main", pg::DecodeProfile::HevcVldMain, pg::Format::Nv12, "NV12", 8},
    {"HEVC", "Main10", pg::DecodeProfile::HevcVldMain10, pg::Format::P010, "P010", 10},
};

constexpr int kSizes[][2] = {{1920, 1080}, {998, 2160}, {3840, 2160}};

// Stops early with a detail when the format check fails, is unsupported, or has no configurations
// at this size. It then tries each configuration and returns on the first decoder it creates.
GpuCapability probeCombination(const pg::VideoDevice& video, const ProbeCombination& c, int width, int height)
{
    GpuCapability row;
    row.codec = QString::fromLatin1(c.codec);
    row.profile = QString::fromLatin1(c.profile);
    row.pixelFormat = QString::fromLatin1(c.pixelFormat);
    row.bitDepth = c.bitDepth;
    row.width = width;
    row.height = height;
    bool supported = false;
    if (const pg::HResult hr = video.checkDecoderFormat(c.decodeProfile, c.format, supported); pg::failed(hr)) {
        row.detail = hresult("CheckVideoDecoderFormat", hr);
        return row;
    }
    if (!supported) {
        row.detail = uiText("驱动不支持此 profile / 像素格式");
        return row;
    }
    const pg::DecoderDesc desc{c.decodeProfile, width, height, c.format};
    uint32_t count = 0;
    if (const pg::HResult hr = video.decoderConfigCount(desc, count); pg::failed(hr)) {
        row.detail = hresult("GetVideoDecoderConfigCount", hr);
        return row;
    }
    if (count == 0) {
        row.detail = uiText("此尺寸没有解码配置");
        return row;
    }
    for (uint32_t i = 0; i < count; ++i) {
        pg::DecoderConfig config;
        if (const pg::HResult hr = video.decoderConfig(desc, i, config); pg::failed(hr)) {
            row.detail = hresult("GetVideoDecoderConfig", hr);
            continue;
        }
        // Encrypted configurations are skipped. bitstreamRaw must be 1, or 2 when the codec is
        // H.264.
        const bool usable = !config.encrypted && (config.bitstreamRaw == 1 ||
                                                  (row.codec == QLatin1String("H.264") && config.bitstreamRaw == 2));
        if (!usable) continue;
        if (const pg::HResult hr = video.createDecoder(desc, config); pg::failed(hr)) {
            row.detail = hresult("CreateVideoDecoder", hr);
            continue;
        }
        row.configurationCreated = true;
        row.detail = uiText("解码配置创建成功");
        return row;
    }
    // If some configuration failed with an HRESULT, the last such detail is kept; the generic text
    // appears only when none did.
    if (row.detail.isEmpty()) row.detail = uiText("没有 FFmpeg 可用的非加密解码配置");
    return row;
}

}  // namespace

GpuReport GpuDevice::checkBuild()
{
    GpuReport report;
    report.ffmpegVersion = QString::fromLatin1(av_version_info());
    // Major in bits 16 and up, minor in 8..15, micro in 0..7, so 0x3D0764 reads "61.7.100".
    const unsigned version = avformat_version();
    report.avformatVersion =
        QStringLiteral("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xFF).arg(version & 0xFF);

    void* opaque = nullptr;
    bool file = false;
    // A flag of 0 lists input protocols. File media needs the file protocol and the mov demuxer.
    while (const char* name = avio_enum_protocols(&opaque, 0))
        if (std::strcmp(name, "file") == 0) file = true;
    report.fileMedia = file && av_find_input_format("mov") != nullptr;

    for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type))
        if (type == AV_HWDEVICE_TYPE_D3D11VA) report.d3d11va = true;
    report.h264D3d11 = decoderHasD3d11(AV_CODEC_ID_H264);
    report.hevcD3d11 = decoderHasD3d11(AV_CODEC_ID_HEVC);

    // Where FFmpeg has no such back end, the graphics layer's own decoding back end
    // (software decoding into device textures) stands in for it.
    const pg::DecodeBackend backend = pg::currentMachine().backend;
    // The machine's own decoding back end can make the device and codec flags true. For a codec it
    // also needs FFmpeg to have a software decoder for that codec.
    report.d3d11va = report.d3d11va || backend.device;
    report.h264D3d11 = report.h264D3d11 || (backend.h264 && avcodec_find_decoder(AV_CODEC_ID_H264));
    report.hevcD3d11 = report.hevcD3d11 || (backend.hevc && avcodec_find_decoder(AV_CODEC_ID_HEVC));

    if (!report.buildReady())
        report.error = uiText("FFmpeg 缺少 D3D11VA / H.264 / HEVC 硬件后端，请重新运行 scripts/build-ffmpeg.sh");
    return report;
}

// A build that is not ready returns without probing or caching. Each non-excluded adapter is
// opened in a temporary device that is destroyed after its rows are probed. selectedLuid becomes
// the first adapter in preference order with any created configuration.
GpuReport GpuDevice::probe()
{
    GpuReport report = checkBuild();
    if (!report.buildReady()) return report;
    std::vector<AdapterEntry> entries = enumerateAdapters(report.error);
    for (const AdapterEntry& entry : entries) {
        GpuAdapter row = entry.info;
        if (!row.excluded) {
            GpuDevice device;
            row.deviceReady = device.openAdapter(*entry.adapter, row.detail);
            if (row.deviceReady) {
                const pg::VideoDevice& video = *device.deviceContext()->videoDevice;
                for (const ProbeCombination& combination : kCombinations)
                    for (const auto& size : kSizes)
                        row.capabilities.push_back(probeCombination(video, combination, size[0], size[1]));
                row.detail = uiText("D3D11VA 设备初始化成功");
                if (report.selectedLuid.isEmpty())
                    for (const GpuCapability& capability : row.capabilities)
                        if (capability.configurationCreated) {
                            report.selectedLuid = row.luid;
                            break;
                        }
            }
        }
        report.adapters.push_back(std::move(row));
    }
    if (report.selectedLuid.isEmpty() && report.error.isEmpty())
        report.error = uiText("没有通过解码配置探测的硬件适配器");
    {
        std::lock_guard lock(capabilityMutex);
        // The report is cached even when no adapter passed, so later cachedProbe calls return that
        // result without probing again.
        cachedCapabilities = report;
    }
    return report;
}

// The lock is released before probing, so concurrent first calls may each probe; the last one to
// store wins. A build that is not ready is never cached and is checked again on every call.
GpuReport GpuDevice::cachedProbe()
{
    {
        std::lock_guard lock(capabilityMutex);
        if (cachedCapabilities) return *cachedCapabilities;
    }
    return probe();
}
