/*
 * Base filter logic: CBaseFilter holds the stopped, paused or running state, the reference clock
 * and start time, the graph and its event sink. On state changes it drives each connected pin
 * through Active, Run or Inactive. Subclasses supply pins through GetPinCount and GetPin. CSource
 * is one such subclass; it owns a pin list guarded by its own state lock, which it also passes as
 * the filter lock. The clock and start time sit under a separate mutex, so StreamTime never waits
 * on a state change.
 */
#include "platform/dshow/base_filter.h"

#include <algorithm>

#include "platform/com/task_memory.h"
#include "platform/dshow/base_pin.h"
#include "platform/dshow/enumerators.h"

namespace dshow {

using namespace com;

// A null name becomes empty.
CBaseFilter::CBaseFilter(const char16_t* name, IUnknown* outer, CCritSec* lock, const GUID& clsid)
    : CUnknown(outer), lock_(lock), name_(name ? name : u""), clsid_(clsid)
{}

CBaseFilter::~CBaseFilter()
{
    // Drops the reference taken in SetSyncSource.
    if (clock_) clock_->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    // The three IIDs are answered with the same IBaseFilter pointer.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time)
{
    std::lock_guard<std::mutex> guard(clockMutex_);
    if (!clock_) return VFW_E_NO_CLOCK;
    const HRESULT result = clock_->GetTime(&time);
    if (FAILED(result)) return result;
    // Stream time is clock time minus the start given to Run, e.g. clock 5000000 and start 2000000
    // give 3000000.
    time -= start_;
    return S_OK;
}

HRESULT CBaseFilter::GetClassID(GUID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT CBaseFilter::Stop()
{
    CAutoLock guard(lock_->native());
    HRESULT first = S_OK;
    // Pins are made inactive only when leaving paused or running. All of them are tried, the first
    // failure is returned, and the state becomes stopped in any case.
    if (state_ != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT result = pin->Inactive();
            if (FAILED(result) && SUCCEEDED(first)) first = result;
        }
    }
    state_ = State_Stopped;
    return first;
}

HRESULT CBaseFilter::Pause()
{
    CAutoLock guard(lock_->native());
    // Pins are activated only when coming from stopped; the first failure returns at once and
    // leaves the state unchanged.
    if (state_ == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT result = pin->Active();
            if (FAILED(result)) return result;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock guard(lock_->native());
    {
        std::lock_guard<std::mutex> clockGuard(clockMutex_);
        // The start is written under the clock mutex so StreamTime reads a whole value.
        start_ = start;
    }
    if (state_ == State_Stopped) {
        // From stopped, Run passes through Pause, so pins are active before they receive Run.
        const HRESULT result = Pause();
        if (FAILED(result)) return result;
    }
    // Pins get Run only when the filter is not already running.
    if (state_ != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT result = pin->Run(start);
            if (FAILED(result)) return result;
        }
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout is ignored and the state is returned at once.
HRESULT CBaseFilter::GetState(uint32_t, FILTER_STATE* state)
{
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    std::lock_guard<std::mutex> guard(clockMutex_);
    // The new clock gets its reference before the old one is released, so passing the current
    // clock again does not free it.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock) return E_POINTER;
    std::lock_guard<std::mutex> guard(clockMutex_);
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins) return E_POINTER;
    std::vector<IPin*> list;
    {
        CAutoLock guard(lock_->native());
        // Pins are gathered under the lock, and the enumerator is built outside it.
        for (int i = 0; i < GetPinCount(); ++i) list.push_back(GetPin(i));
    }
    *pins = new_pin_enumerator(std::move(list));
    // A null enumerator is reported as out of memory.
    return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseFilter::FindPin(const char16_t* id, IPin** pin)
{
    if (!id || !pin) return E_POINTER;
    CAutoLock guard(lock_->native());
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id)
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    *pin = nullptr;
    return hresult_from_win32(1168);  // not found
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info) return E_POINTER;
    // The name is cut to 127 characters plus a terminator, and the caller receives its own graph
    // reference.
    const size_t length = std::min<size_t>(name_.size(), 127);
    std::copy_n(name_.begin(), length, info->achName);
    info->achName[length] = 0;
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t* name)
{
    CAutoLock guard(lock_->native());
    // The graph pointer is kept without a reference, and a null graph clears both the graph and
    // the sink.
    graph_ = graph;
    sink_ = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            sink_ = sink;
            sink->Release();  // the graph outlives its filters
        }
    }
    // A null name keeps the existing name.
    if (name) name_ = name;
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(char16_t**)
{
    return E_NOTIMPL;
}

HRESULT CBaseFilter::Register()
{
    // Returns E_NOTIMPL when setup data exists and S_FALSE when it does not.
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}
HRESULT CBaseFilter::Unregister()
{
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type)
{
    // Without a graph this fails with E_NOINTERFACE.
    if (!graph_) return E_NOINTERFACE;
    return graph_->Reconnect(pin, type);
}

HRESULT CBaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2)
{
    // Without a sink the event is dropped and E_NOTIMPL is returned.
    return sink_ ? sink_->Notify(code, param1, param2) : E_NOTIMPL;
}

// The filter lock is CSource's own stateLock_, so state changes and the pin list share one lock.
CSource::CSource(const char16_t* name, IUnknown* outer, const GUID& clsid)
    : CBaseFilter(name, outer, &stateLock_, clsid)
{}

CSource::~CSource()
{
    // A pin may remove itself from the list while it is deleted.
    std::vector<CBasePin*> owned;
    owned.swap(pins_);
    // Pins added through AddPin are owned here and deleted with the source.
    for (CBasePin* pin : owned) delete pin;
}

int CSource::GetPinCount()
{
    CAutoLock guard(stateLock_.native());
    return static_cast<int>(pins_.size());
}

CBasePin* CSource::GetPin(int index)
{
    CAutoLock guard(stateLock_.native());
    // An index out of range gives null, which the filter's loops skip.
    return index >= 0 && index < static_cast<int>(pins_.size()) ? pins_[index] : nullptr;
}

HRESULT CSource::AddPin(CBasePin* pin)
{
    CAutoLock guard(stateLock_.native());
    pins_.push_back(pin);
    return S_OK;
}

HRESULT CSource::RemovePin(CBasePin* pin)
{
    CAutoLock guard(stateLock_.native());
    const auto it = std::find(pins_.begin(), pins_.end(), pin);
    // A pin that is not in the list leaves the list as it is and gives S_FALSE.
    if (it == pins_.end()) return S_FALSE;
    pins_.erase(it);
    return S_OK;
}

}  // namespace dshow
