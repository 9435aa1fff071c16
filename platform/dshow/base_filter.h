#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/crit_sec.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

class CBasePin;

// A filter's state, clock, graph membership and pin enumeration. Derived classes
// provide the pins.
class CBaseFilter : public com::CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const char16_t* name, IUnknown* outer, CCritSec* lock, const GUID& clsid);
    ~CBaseFilter() override;

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int index) = 0;
    virtual int GetPinVersion() { return pinVersion_; }
    void IncrementPinVersion() { ++pinVersion_; }
    // Stream time: the clock's time less the start time; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& time);
    // Registration data for IAMovieSetup; none by default.
    virtual const void* GetSetupData() { return nullptr; }

    // IPersist / IMediaFilter
    HRESULT GetClassID(GUID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(uint32_t timeoutMs, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(const char16_t* id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
    HRESULT QueryVendorInfo(char16_t** info) override;
    // IAMovieSetup: nothing to register without setup data.
    HRESULT Register() override;
    HRESULT Unregister() override;

    // Asks the graph to connect the pin again with the given type.
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);
    // Raises an event in the graph, when the filter belongs to one with an event sink.
    HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

    bool IsStopped() const { return state_ == State_Stopped; }
    bool IsActive() const { return state_ != State_Stopped; }
    CCritSec* pStateLock() const { return lock_; }

protected:
    CCritSec* lock_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    // The streaming thread reads the clock while the application thread may hold the
    // state lock waiting for that thread to stop, so the clock has a lock of its own.
    std::mutex clockMutex_;
    REFERENCE_TIME start_ = 0;
    IReferenceClock* clock_ = nullptr;  // referenced
    IFilterGraph* graph_ = nullptr;     // not referenced: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;   // not referenced, as the graph
    std::u16string name_;
    GUID clsid_;
    int pinVersion_ = 1;
};

// A filter whose pins are all output pins it owns and deletes.
class CSource : public CBaseFilter {
public:
    CSource(const char16_t* name, IUnknown* outer, const GUID& clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    HRESULT AddPin(CBasePin* pin);
    HRESULT RemovePin(CBasePin* pin);
    CCritSec* pStateLock() { return &stateLock_; }

protected:
    CCritSec stateLock_;
    std::vector<CBasePin*> pins_;
};

}  // namespace dshow
