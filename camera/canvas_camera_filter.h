#pragma once

#include "camera/camera_com.h"
#include "camera/camera_identity.h"
#include "platform/dshow/base_filter.h"

namespace camera {

class CanvasCameraPin;

struct ICanvasCameraMarker : IUnknown {
protected:
    ~ICanvasCameraMarker() = default;
};

// The camera source filter: one CanvasCameraPin, state changes reported into the
// consumer table, quality messages passed on to the pin.
class CanvasCameraFilter final : public CSource, public IQualityControl, public ICanvasCameraMarker {
public:
    // A new filter with its pin, not yet referenced; null with *result set on failure.
    static CanvasCameraFilter* createInstance(IUnknown* outer, HRESULT* result);
    ~CanvasCameraFilter() override;

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Writes every connected pin's entry with the given state (1 stopped, 2 running, 3 paused).
    void reportCameraState(uint32_t state);

private:
    explicit CanvasCameraFilter(IUnknown* outer);
};

}  // namespace camera
