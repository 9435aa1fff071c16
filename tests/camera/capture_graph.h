#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/camera/capture_sink.h"

namespace capture {

// What a capture program's filter graph does for the camera: holds the source and
// the sink, connects them, gives them a clock, runs, stops and reconnects on request.
class CaptureGraph final : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    // A new graph with one reference.
    static CaptureGraph* create();
    ~CaptureGraph() override;

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    // Joins both filters to the graph; `withClock` gives them the system clock.
    HRESULT add(IBaseFilter* source, CaptureSinkFilter* sink, bool withClock);
    // The source's first pin (referenced).
    ComPtr<IPin> sourcePin();
    HRESULT connect(const AM_MEDIA_TYPE* type);
    HRESULT run();
    HRESULT pause();
    HRESULT stop();
    // Disconnects and leaves the graph; filters are released.
    void clear();
    // Lets go of a running source without stopping or disconnecting it (the sink is
    // stopped and forgets the connection), as a program that drops the camera would.
    void releaseRunning();

    HRESULT Reconnect(IPin* pin, const AM_MEDIA_TYPE* type) override;
    // The next reconnection request fails with `result` and changes nothing.
    void failNextReconnect(HRESULT result) { failReconnect_ = result; }
    HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) override;

    std::vector<std::pair<int32_t, intptr_t>> events();
    // Waits until the graph has received an event with this code; true when it has.
    bool waitForEvent(int32_t code, int64_t timeoutMs);

private:
    CaptureGraph() : CUnknown(nullptr) {}

    IBaseFilter* source_ = nullptr;      // referenced
    CaptureSinkFilter* sink_ = nullptr;  // referenced
    HRESULT failReconnect_ = S_OK;
    IReferenceClock* clock_ = nullptr;  // referenced
    std::mutex mutex_;
    std::condition_variable raised_;
    std::vector<std::pair<int32_t, intptr_t>> events_;
};

}  // namespace capture
