#include "camera/canvas_camera_filter.h"

#include <new>

#include "camera/canvas_camera_pin.h"

namespace camera {

CanvasCameraFilter::CanvasCameraFilter(IUnknown* outer) : CSource(u"Corvane Camera", outer, CLSID_CanvasCamera) {}

CanvasCameraFilter::~CanvasCameraFilter()
{
    // A capture program may release the filter without stopping its graph. The pin's
    // streaming thread calls back into this filter, so it ends before any part of the
    // filter goes; the pin then removes its entry when the base destructor deletes it.
    CSource::Stop();
}

CanvasCameraFilter* CanvasCameraFilter::createInstance(IUnknown* outer, HRESULT* result)
{
    *result = S_OK;
    auto* filter = new (std::nothrow) CanvasCameraFilter(outer);
    if (!filter) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    HRESULT pinResult = S_OK;
    auto* pin = new (std::nothrow) CanvasCameraPin(&pinResult, filter);
    if (!pin || FAILED(pinResult)) {
        delete filter;  // deletes the pin with it
        *result = pin ? pinResult : E_OUTOFMEMORY;
        return nullptr;
    }
    return filter;
}

HRESULT CanvasCameraFilter::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    if (riid == IID_ICanvasCameraMarker) return GetInterface(static_cast<ICanvasCameraMarker*>(this), ppv);
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist || riid == IID_IAMovieSetup ||
        riid == IID_IUnknown)
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CanvasCameraFilter::Stop()
{
    CAutoLock guard(stateLock_.native());
    const HRESULT result = CSource::Stop();
    if (SUCCEEDED(result)) reportCameraState(CameraUsageMemory::kStateStopped);
    return result;
}

HRESULT CanvasCameraFilter::Pause()
{
    CAutoLock guard(stateLock_.native());
    const HRESULT result = CSource::Pause();
    if (FAILED(result)) return result;
    reportCameraState(CameraUsageMemory::kStatePaused);
    return S_OK;
}

HRESULT CanvasCameraFilter::Run(REFERENCE_TIME start)
{
    CAutoLock guard(stateLock_.native());
    if (state_ == State_Stopped) {
        // Through the filter's own interface, so that a run from stopped reports paused first.
        const HRESULT paused = static_cast<IBaseFilter*>(this)->Pause();
        if (FAILED(paused)) return paused;
    }
    const HRESULT result = CSource::Run(start);
    if (FAILED(result)) return result;
    reportCameraState(CameraUsageMemory::kStateRunning);
    return S_OK;
}

HRESULT CanvasCameraFilter::Notify(IBaseFilter*, Quality quality)
{
    // The pin list is fixed from creation to destruction, so no filter lock is taken.
    for (CBasePin* pin : pins_) static_cast<CanvasCameraPin*>(pin)->recordQuality(quality);
    return S_OK;
}

HRESULT CanvasCameraFilter::SetSink(IQualityControl*)
{
    return S_OK;
}

void CanvasCameraFilter::reportCameraState(uint32_t state)
{
    for (int i = 0; i < GetPinCount(); ++i) {
        auto* pin = static_cast<CanvasCameraPin*>(GetPin(i));
        if (pin && pin->IsConnected()) pin->reportState(state);
    }
}

}  // namespace camera
