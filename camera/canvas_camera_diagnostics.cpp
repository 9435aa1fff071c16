// The pin's diagnostic records: events with the current format, the statistics and
// quality report, and the description of the downstream filter at connection.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "camera/camera_identity.h"
#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_pin.h"
#include "platform/text/text_encoding.h"

namespace camera {

namespace {

// File name of the host program.
std::string host_process_name()
{
    char path[PATH_MAX];
    // readlink does not terminate the text, so one byte is kept spare and the string is built from
    // the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // On failure or an empty result the name is empty.
    if (length <= 0) return {};
    const std::string full(path, static_cast<size_t>(length));
    const size_t slash = full.rfind('/');
    // Without a slash the whole path is the name.
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

unsigned long hr_bits(HRESULT hr)
{
    // Goes through uint32_t so that a failing HRESULT prints as its eight hex digits under %08lx.
    return static_cast<unsigned long>(static_cast<uint32_t>(hr));
}

}  // namespace

void CanvasCameraPin::logEvent(const char* event, HRESULT hr, const std::string& detail, bool flush)
{
    // When the current type has no video header, width, height and frame interval are logged as 0.
    const VIDEOINFOHEADER* info = video_info(current_);
    CameraLog::instance().write(event, hr, currentCode(), info ? info->bmiHeader.biWidth : 0,
                                info ? info->bmiHeader.biHeight : 0, info ? info->AvgTimePerFrame : 0, detail, kCamera,
                                flush);
}

void CanvasCameraPin::emitStatistics(HRESULT hr)
{
    const VIDEOINFOHEADER* info = video_info(current_);
    // The statistics report uses the current format and the pin's camera identity, like every
    // event from logEvent.
    statistics_.report(CameraLog::instance(), this, hr, currentCode(), info->bmiHeader.biWidth,
                       info->bmiHeader.biHeight, info->AvgTimePerFrame, kCamera);
    uint64_t count;
    Quality last;
    {
        // Read and reset under the same lock recordQuality takes, so each report counts the
        // notifications since the previous one.
        std::lock_guard<std::mutex> guard(qualityLock_);
        count = qualityCount_;
        qualityCount_ = 0;
        last = lastQuality_;
    }
    char detail[320];
    std::snprintf(detail, sizeof detail,
                  "pin=%p notifications=%llu last_type=%d last_proportion=%ld last_late_100ns=%lld "
                  "last_timestamp_100ns=%lld render_complete=unobserved",
                  static_cast<void*>(this), static_cast<unsigned long long>(count), last.Type,
                  static_cast<long>(last.Proportion), static_cast<long long>(last.Late),
                  static_cast<long long>(last.TimeStamp));
    // The quality event is flushed only when the statistics were emitted for a non-S_OK delivery
    // result.
    logEvent("camera-quality-v2", S_OK, detail, hr != S_OK);
}

void CanvasCameraPin::reportDownstream(IPin* receivePin)
{
    std::string filterName, pinName;
    GUID clsid{};
    HRESULT latencyResult = E_NOINTERFACE;
    REFERENCE_TIME latency = 0;

    PIN_INFO pinInfo{};
    // QueryPinInfo hands back a reference to the downstream filter in pFilter, which is released
    // at the end of this block.
    if (receivePin && SUCCEEDED(receivePin->QueryPinInfo(&pinInfo))) {
        pinName = utf8_from_utf16(pinInfo.achName, 384);
        if (IBaseFilter* downstream = pinInfo.pFilter) {
            FILTER_INFO filterInfo{};
            if (SUCCEEDED(downstream->QueryFilterInfo(&filterInfo))) {
                filterName = utf8_from_utf16(filterInfo.achName, 384);
                // Only the name is used, so the graph reference that QueryFilterInfo adds is
                // released at once.
                if (filterInfo.pGraph) filterInfo.pGraph->Release();
            }
            downstream->GetClassID(&clsid);
            IAMLatency* reporter = nullptr;
            // The latency reporter is looked for on the receiving pin first and on its filter only
            // when the pin has none.
            latencyResult = receivePin->QueryInterface(IID_IAMLatency, reinterpret_cast<void**>(&reporter));
            if (FAILED(latencyResult) || !reporter)
                latencyResult = downstream->QueryInterface(IID_IAMLatency, reinterpret_cast<void**>(&reporter));
            if (SUCCEEDED(latencyResult) && reporter) {
                latencyResult = reporter->GetLatency(&latency);
                // A failed GetLatency is logged with its result and a latency of 0.
                if (FAILED(latencyResult)) latency = 0;
                reporter->Release();
            }
            downstream->Release();
        }
    }
    IMemInputPin* input = ConnectedInput();
    // Without a connected input pin the blocking result is logged as E_NOINTERFACE.
    const HRESULT canBlock = input ? input->ReceiveCanBlock() : E_NOINTERFACE;

    std::string process = host_process_name();
    // The process name is cut to 383 characters, like the 384-unit limit on the filter and pin
    // names, so that the record fits the 1800-byte buffer.
    if (process.size() >= 384) process.resize(383);
    char detail[1800];
    std::snprintf(detail, sizeof detail,
                  "pin=%p process=\"%s\" bits=%u downstream_filter=\"%s\" downstream_pin=\"%s\" clsid=%s "
                  "receive_can_block_hr=0x%08lx reported_latency_hr=0x%08lx reported_latency_100ns=%lld "
                  "render_complete=unobserved build=%s %s",
                  static_cast<void*>(this), process.c_str(), static_cast<unsigned>(kLibraryBits), filterName.c_str(),
                  pinName.c_str(), guid_to_string(clsid).c_str(), hr_bits(canBlock), hr_bits(latencyResult),
                  static_cast<long long>(latency), kBuildDate, kBuildTime);
    logEvent("camera-downstream-v2", S_OK, detail, true);
}

}  // namespace camera
