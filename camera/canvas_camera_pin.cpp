/*
 * Implements the camera's output pin: media type negotiation over the five table subtypes at the
 * canvas size, the stream-config and pin-category property interfaces, the allocator request,
 * quality recording and the pin's entry in the consumer table. Once SetFormat succeeds,
 * formatFixed_ stays set, so GetMediaType offers only current_ and CheckMediaType accepts only a
 * type with the same subtype, size and frame interval. SetMediaType completes a type before
 * storing it in current_ and avgTimePerFrame_, which delivery, logging and state reports read.
 * Access to current_ and the fixed flag takes lock_ in most methods.
 */
#include "camera/canvas_camera_pin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_filter.h"
#include "camera/debug_output.h"
#include "platform/com/task_memory.h"

namespace camera {

namespace {

constexpr char kStateNotReported[] = "Corvane: camera connection status could not be reported.\n";

// The format must take a pointer and then two strings, filled with the pin, the build date and the
// build time; the text is cut to 255 characters.
std::string pin_detail(const char* format, const void* pin)
{
    char text[256];
    std::snprintf(text, sizeof text, format, pin, kBuildDate, kBuildTime);
    return text;
}

}  // namespace

CanvasCameraPin::CanvasCameraPin(HRESULT* result, CanvasCameraFilter* filter)
    : CSourceStream(u"Output", result, filter), filter_(filter)
{
    statistics_.reset();
    // The canvas size is read once here and bounds every type the pin builds or accepts
    // afterwards.
    canvas_ = camera_read_canvas_size();
    CAutoLock guard(lock_->native());
    const HRESULT built = camera_build_media_type(0, canvas_, &current_);
    // A failure to build the initial type is reported only when the base constructor succeeded, so
    // the first failure is kept.
    if (FAILED(built) && result && SUCCEEDED(*result)) *result = built;
}

CanvasCameraPin::~CanvasCameraPin()
{
    // The streaming thread ends before the frame source and the entry go.
    if (ThreadExists()) Inactive();
}

uint32_t CanvasCameraPin::currentCode() const
{
    // 0 when current_ has a subtype outside the table.
    return CameraSubtypeTable::code(current_.subtype);
}

HRESULT CanvasCameraPin::QueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    // Only the two configuration interfaces are answered here; every other request goes to the
    // owner.
    return GetOwner()->QueryInterface(riid, ppv);
}

HRESULT CanvasCameraPin::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    // Interfaces not listed get E_NOINTERFACE with a null pointer, including those the base pin
    // classes might otherwise answer.
    if (riid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool CanvasCameraPin::isAcceptableType(const AM_MEDIA_TYPE* type) const
{
    return camera_type_acceptable(type, canvas_);
}

HRESULT CanvasCameraPin::buildMediaType(int index, CMediaType* type)
{
    if (!type) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    // There is one type per table entry, so index 5 and beyond end the enumeration.
    if (index >= CameraSubtypeTable::kCount) return VFW_S_NO_MORE_ITEMS;
    CAutoLock guard(lock_->native());
    return camera_build_media_type(index, canvas_, type);
}

HRESULT CanvasCameraPin::CheckMediaType(const CMediaType* type)
{
    CAutoLock guard(lock_->native());
    if (!isAcceptableType(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    // A fixed format admits only a type equal to current_ in subtype, width, height and frame
    // interval.
    if (formatFixed_) {
        const VIDEOINFOHEADER* offered = video_info(*type);
        const VIDEOINFOHEADER* fixed = video_info(current_);
        if (type->subtype != current_.subtype || offered->bmiHeader.biWidth != fixed->bmiHeader.biWidth ||
            offered->bmiHeader.biHeight != fixed->bmiHeader.biHeight ||
            offered->AvgTimePerFrame != fixed->AvgTimePerFrame)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CanvasCameraPin::GetMediaType(int position, CMediaType* type)
{
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    CAutoLock guard(lock_->native());
    if (formatFixed_) {
        // With a fixed format the enumeration has the single entry current_.
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        return type->set(current_) ? S_OK : E_OUTOFMEMORY;
    }
    return buildMediaType(position, type);
}

HRESULT CanvasCameraPin::SetMediaType(const CMediaType* type)
{
    // The acceptance check runs on the type as given and completion on a copy; current_ and
    // avgTimePerFrame_ change only after the base class has taken the completed type, so a failure
    // leaves them as they were.
    if (!isAcceptableType(type)) return VFW_E_INVALIDMEDIATYPE;
    CMediaType completed;
    if (!completed.set(*type)) return E_OUTOFMEMORY;
    completeMediaType(completed);
    const HRESULT result = CSourceStream::SetMediaType(&completed);
    if (FAILED(result)) return result;
    if (!current_.set(completed)) return E_OUTOFMEMORY;
    avgTimePerFrame_ = video_info(current_)->AvgTimePerFrame;
    return S_OK;
}

bool CanvasCameraPin::reportState(uint32_t state)
{
    // The rate comes from current_'s frame interval, which SetMediaType keeps equal to
    // avgTimePerFrame_.
    const bool ok =
        consumer_.Register(state, static_cast<uint32_t>(bmi().biWidth), static_cast<uint32_t>(bmi().biHeight),
                           camera_frame_rate(video_info(current_)->AvgTimePerFrame), currentCode());
    if (!ok) debug_output(kStateNotReported);
    return ok;
}

HRESULT CanvasCameraPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT result = CSourceStream::CompleteConnect(receivePin);
    logEvent("connect", result, "", true);
    logEvent("camera-latency-enabled-v1", result, pin_detail("pin=%p transport=v7 build=%s %s", this), true);
    if (SUCCEEDED(result)) {
        reportDownstream(receivePin);
        // A new connection registers the pin in the consumer table as stopped; the filter's state
        // changes then update the entry through reportState.
        const bool ok = consumer_.Register(CameraUsageMemory::kStateStopped, static_cast<uint32_t>(bmi().biWidth),
                                           static_cast<uint32_t>(bmi().biHeight), camera_frame_rate(avgTimePerFrame_),
                                           currentCode());
        if (!ok) debug_output(kStateNotReported);
    }
    return result;
}

HRESULT CanvasCameraPin::Active()
{
    CAutoLock guard(lock_->native());
    // The frame-ready event is fetched only when no streaming thread runs yet, so a repeated
    // Active does not swap the event under a running thread.
    if (!ThreadExists()) pacingEvent_ = consumer_.FrameReadyEvent();
    return CSourceStream::Active();
}

HRESULT CanvasCameraPin::BreakConnect()
{
    const HRESULT result = CSourceStream::BreakConnect();
    if (FAILED(result)) return result;
    // The entry is removed only when the base class broke the connection.
    consumer_.Unregister();
    return S_OK;
}

HRESULT CanvasCameraPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    if (!allocator || !props) return E_POINTER;
    CAutoLock guard(lock_->native());
    ALLOCATOR_PROPERTIES request = *props;
    // A single buffer of at least one image: with a proposed size of 0 and 460800 image bytes the
    // request is 460800.
    request.cBuffers = 1;
    request.cbBuffer = std::max<int32_t>(props->cbBuffer, static_cast<int32_t>(bmi().biSizeImage));
    ALLOCATOR_PROPERTIES actual;
    const HRESULT result = allocator->SetProperties(&request, &actual);
    if (FAILED(result)) return result;
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "pin=%p requested_buffers=%ld actual_buffers=%ld buffer_bytes=%ld alignment=%ld prefix=%ld",
                  static_cast<void*>(this), 1L, static_cast<long>(actual.cBuffers), static_cast<long>(actual.cbBuffer),
                  static_cast<long>(actual.cbAlign), static_cast<long>(actual.cbPrefix));
    logEvent("allocator", result, detail, true);
    // Setting the properties can succeed with a smaller buffer than asked, which fails the
    // negotiation here.
    return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CanvasCameraPin::Notify(IBaseFilter*, Quality quality)
{
    recordQuality(quality);
    return S_OK;
}

HRESULT CanvasCameraPin::SetSink(IQualityControl*)
{
    return S_OK;
}

void CanvasCameraPin::recordQuality(const Quality& quality)
{
    std::lock_guard<std::mutex> guard(qualityLock_);
    ++qualityCount_;
    lastQuality_ = quality;
}

HRESULT CanvasCameraPin::Set(const GUID&, uint32_t, void*, uint32_t, void*, uint32_t)
{
    return E_NOTIMPL;
}

HRESULT CanvasCameraPin::Get(const GUID& set, uint32_t id, void*, uint32_t, void* data, uint32_t dataSize,
                             uint32_t* returned)
{
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // A non-null returned pointer gets the size; a null data pointer then makes this a size-only
    // query returning S_OK, and without either pointer the call fails with E_POINTER.
    if (!data || returned) {
        if (!returned) return E_POINTER;
        *returned = sizeof(GUID);
        if (!data) return S_OK;
    }
    // A buffer smaller than a GUID is refused before anything is written.
    if (dataSize < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

HRESULT CanvasCameraPin::QuerySupported(const GUID& set, uint32_t id, uint32_t* support)
{
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // The pin category can only be read, so only get support is reported.
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

HRESULT CanvasCameraPin::GetNumberOfCapabilities(int32_t* count, int32_t* size)
{
    if (!count || !size) return E_POINTER;
    *count = CameraSubtypeTable::kCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CanvasCameraPin::GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps)
{
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    CMediaType built;
    const HRESULT result = buildMediaType(index, &built);
    // An index past the last type is an invalid argument here rather than the end of an
    // enumeration.
    if (result == VFW_S_NO_MORE_ITEMS) return E_INVALIDARG;
    if (FAILED(result)) return result;
    *type = media_type_create_copy(built);
    if (!*type) return E_OUTOFMEMORY;

    const VIDEOINFOHEADER* info = video_info(built);
    const SIZE size{info->bmiHeader.biWidth, info->bmiHeader.biHeight};
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.VideoStandard = 0;
    // Each capability describes one fixed size and one frame interval, so every minimum equals its
    // maximum.
    c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = size;
    c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = c.MaxFrameInterval = info->AvgTimePerFrame;
    // The bit rate is capped at the largest int32_t value before the signed conversion.
    c.MinBitsPerSecond = c.MaxBitsPerSecond = static_cast<int32_t>(std::min<uint32_t>(info->dwBitRate, 0x7FFFFFFFu));
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

HRESULT CanvasCameraPin::GetFormat(AM_MEDIA_TYPE** type)
{
    if (!type) return E_POINTER;
    CAutoLock guard(lock_->native());
    *type = media_type_create_copy(current_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CanvasCameraPin::SetFormat(AM_MEDIA_TYPE* type)
{
    CAutoLock guard(lock_->native());
    if (!type) return E_POINTER;
    if (!isAcceptableType(type)) {
        logEvent("set-format-invalid", VFW_E_INVALIDMEDIATYPE, "", true);
        return VFW_E_INVALIDMEDIATYPE;
    }
    // A format change is accepted only while the filter is stopped.
    if (!filter_->IsStopped()) {
        logEvent("set-format-active", VFW_E_NOT_STOPPED, "", true);
        return VFW_E_NOT_STOPPED;
    }
    CMediaType requested;
    if (!requested.set(*type)) return E_OUTOFMEMORY;
    // The type is completed before logging and before asking downstream, so both see the values
    // that will be stored.
    completeMediaType(requested);
    {
        const VIDEOINFOHEADER* info = video_info(requested);
        CameraLog::instance().write("set-format-request", S_OK, CameraSubtypeTable::code(requested.subtype),
                                    info->bmiHeader.biWidth, info->bmiHeader.biHeight, info->AvgTimePerFrame, "",
                                    kCamera, true);
    }
    const bool connected = IsConnected();
    // Downstream must answer exactly S_OK; any other result refuses the format.
    if (connected && GetConnected()->QueryAccept(&requested) != S_OK) {
        logEvent("set-format-downstream-rejected", VFW_E_INVALIDMEDIATYPE, "", true);
        return VFW_E_INVALIDMEDIATYPE;
    }
    const bool oldFixed = formatFixed_;
    CMediaType old;
    if (!old.set(current_)) return E_OUTOFMEMORY;
    // Fixing the format before applying it means the checks and the enumeration used while
    // reconnecting already admit only the requested type; each failure path restores the previous
    // flag and type.
    formatFixed_ = true;

    HRESULT result = SetMediaType(&requested);
    if (FAILED(result)) {
        formatFixed_ = oldFixed;
        SetMediaType(&old);
        // The result of reconnecting with the old type is logged as restore-format; SetFormat
        // still returns the original failure.
        if (connected) logEvent("restore-format", filter_->ReconnectPin(this, &old), "", true);
        logEvent("set-format", result, "", true);
        return result;
    }
    if (connected) {
        result = filter_->ReconnectPin(this, &requested);
        if (FAILED(result)) {
            formatFixed_ = oldFixed;
            SetMediaType(&old);
            logEvent("restore-format", filter_->ReconnectPin(this, &old), "", true);
        }
        logEvent("set-format", result, "", true);
        // The type version changes only after a successful reconnection or, unconnected, after the
        // type was stored.
        if (SUCCEEDED(result)) IncrementTypeVersion();
        return result;
    }
    logEvent("set-format", S_OK, "", true);
    IncrementTypeVersion();
    return S_OK;
}

}  // namespace camera
