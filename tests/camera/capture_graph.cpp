/*
 * Stands in for a capture program's filter graph around one source filter and one
 * CaptureSinkFilter. add joins both filters and can give them a shared system clock. connect links
 * the source's first pin to the sink's input. run and pause start the sink before the source,
 * while stop stops the source first. clear undoes add and also runs from the next add and from the
 * destructor, so one graph can be reused. Reconnect and Notify are the callbacks the filters make
 * into the graph; Notify records events under a mutex that waitForEvent and events read from other
 * threads.
 */
#include "tests/camera/capture_graph.h"

#include <utility>

#include <chrono>

#include "platform/dshow/system_clock.h"

namespace capture {

// The one reference taken here belongs to the caller, who releases it through the COM count, for
// example with ComPtr::adopt.
CaptureGraph* CaptureGraph::create()
{
    auto* graph = new CaptureGraph();
    graph->NonDelegatingAddRef();
    return graph;
}

CaptureGraph::~CaptureGraph()
{
    clear();
}

HRESULT CaptureGraph::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    // Only these two graph interfaces are added; every other request goes to CUnknown's own
    // lookup.
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CaptureGraph::add(IBaseFilter* source, CaptureSinkFilter* sink, bool withClock)
{
    // Any earlier pair is torn down first, so calling add twice leaves only the new filters
    // referenced.
    clear();
    source_ = source;
    source_->AddRef();
    sink_ = sink;
    sink_->AddRef();
    // The sink joins only if the source did, and a clock is made only if both joined. The first
    // failing result is returned, and both filters stay referenced so that clear can undo the
    // partial setup.
    HRESULT result = source_->JoinFilterGraph(this, u"Corvane Camera");
    if (SUCCEEDED(result)) result = sink_->JoinFilterGraph(this, u"Capture Sink");
    if (SUCCEEDED(result) && withClock) {
        // Both filters get the same clock instance, so they share one time base.
        clock_ = new_system_clock();
        source_->SetSyncSource(clock_);
        sink_->SetSyncSource(clock_);
    }
    return result;
}

ComPtr<IPin> CaptureGraph::sourcePin()
{
    ComPtr<IEnumPins> pins;
    if (!source_ || FAILED(source_->EnumPins(pins.put()))) return {};
    ComPtr<IPin> pin;
    uint32_t fetched = 0;
    // The return of Next is ignored and fetched decides, so an empty enumerator yields a null
    // pointer.
    pins->Next(1, pin.put(), &fetched);
    return fetched == 1 ? pin : ComPtr<IPin>();
}

HRESULT CaptureGraph::connect(const AM_MEDIA_TYPE* type)
{
    ComPtr<IPin> pin = sourcePin();
    // E_UNEXPECTED when there is no source, or when the source has no pin.
    if (!pin) return E_UNEXPECTED;
    return pin->Connect(sink_->input(), type);
}

HRESULT CaptureGraph::run()
{
    // Without a clock the start time stays 0. With a clock, both filters receive the clock's
    // current time as their start.
    REFERENCE_TIME start = 0;
    if (clock_) clock_->GetTime(&start);
    // The sink runs first so it is already running when the source delivers, which can happen
    // before source_->Run returns.
    HRESULT result = sink_->Run(start);
    if (SUCCEEDED(result)) result = source_->Run(start);
    return result;
}

HRESULT CaptureGraph::pause()
{
    HRESULT result = sink_->Pause();
    if (SUCCEEDED(result)) result = source_->Pause();
    return result;
}

HRESULT CaptureGraph::stop()
{
    // The source stops first so it pushes no more samples. The sink's result is ignored.
    const HRESULT result = source_ ? source_->Stop() : S_OK;
    if (sink_) sink_->Stop();
    return result;
}

void CaptureGraph::clear()
{
    if (source_) {
        source_->Stop();
        // The pin is found while source_ is still set, because sourcePin reads source_. The source
        // is stopped before it is disconnected.
        if (ComPtr<IPin> pin = sourcePin()) pin->Disconnect();
        source_->SetSyncSource(nullptr);
        source_->JoinFilterGraph(nullptr, nullptr);
        // Released only after the filter has dropped its clock and left the graph.
        source_->Release();
        source_ = nullptr;
    }
    if (sink_) {
        sink_->Stop();
        sink_->input()->Disconnect();
        sink_->SetSyncSource(nullptr);
        sink_->JoinFilterGraph(nullptr, nullptr);
        sink_->Release();
        sink_ = nullptr;
    }
    // The clock goes last, after both filters have stopped using it as their sync source.
    if (clock_) {
        clock_->Release();
        clock_ = nullptr;
    }
}

// The sink is stopped and disconnected, while the source is neither stopped nor disconnected and
// keeps its clock. Because source_ is nulled first, the clear below skips the source and handles
// only the sink and the clock.
void CaptureGraph::releaseRunning()
{
    if (sink_) {
        sink_->Stop();
        sink_->input()->Disconnect();
    }
    if (source_) {
        source_->JoinFilterGraph(nullptr, nullptr);
        source_->Release();
        source_ = nullptr;
    }
    clear();
}

HRESULT CaptureGraph::Reconnect(IPin* pin, const AM_MEDIA_TYPE* type)
{
    if (!pin) return E_POINTER;
    // std::exchange reads the armed failure and resets it to S_OK in one step, so the failure
    // affects exactly one call.
    if (const HRESULT failure = std::exchange(failReconnect_, S_OK); FAILED(failure)) return failure;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.put()))) return VFW_E_NOT_CONNECTED;
    // Both ends are disconnected, then the pin connects again to the same peer with the new type.
    // The first failure ends the sequence.
    HRESULT result = pin->Disconnect();
    if (SUCCEEDED(result)) result = peer->Disconnect();
    if (SUCCEEDED(result)) result = pin->Connect(peer.get(), type);
    return result;
}

// param2 is dropped; only the code and param1 are kept.
HRESULT CaptureGraph::Notify(int32_t code, intptr_t param1, intptr_t)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.emplace_back(code, param1);
    }
    raised_.notify_all();
    return S_OK;
}

bool CaptureGraph::waitForEvent(int32_t code, int64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate scans the whole history, and events are never removed, so an event that
    // arrived before the wait still counts.
    return raised_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& event : events_)
            if (event.first == code) return true;
        return false;
    });
}

std::vector<std::pair<int32_t, intptr_t>> CaptureGraph::events()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy, so the caller can read it while filters keep notifying.
    return events_;
}

}  // namespace capture
