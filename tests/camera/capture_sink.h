#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

// The downstream end of a capture program's graph: a filter with one input pin that
// accepts the types it is told to and records every sample it receives.
namespace capture {

using namespace ::com;
using namespace ::dshow;

struct ReceivedSample {
    int64_t arrivedNs;     // monotonic clock at Receive
    REFERENCE_TIME start;  // sample times (when set)
    REFERENCE_TIME stop;
    int64_t mediaStart;
    bool timeValid;
    bool syncPoint;
    int32_t length;
    std::vector<uint8_t> bytes;  // a copy of the data, when the sink keeps copies
};

class CaptureSinkFilter;

class CaptureInputPin final : public CBasePin, public IMemInputPin {
public:
    CaptureInputPin(CaptureSinkFilter* filter, CCritSec* lock);

    HRESULT QueryInterface(const GUID& riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    uint32_t AddRef() override { return GetOwner()->AddRef(); }
    uint32_t Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    HRESULT EndOfStream() override;

private:
    CaptureSinkFilter* sink_;
};

class CaptureSinkFilter final : public CBaseFilter {
public:
    // A new filter with one reference.
    static CaptureSinkFilter* create();
    ~CaptureSinkFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_ : nullptr; }
    CaptureInputPin* input() { return pin_; }

    // Only types of this subtype are accepted (GUID_NULL: any video type).
    void acceptSubtype(const GUID& subtype) { subtype_ = subtype; }
    // Refuse every type offered from now on (a downstream filter that rejects a format).
    void refuseAll(bool refuse) { refuseAll_ = refuse; }
    // Offer this allocator to the output pin (null: none, the output pin uses its own).
    void offerAllocator(IMemAllocator* allocator);
    // Keep a copy of the data of each received sample, of its first `limit` bytes at most.
    // Safe while samples flow: Receive reads the setting on the streaming thread.
    void keepBytes(bool keep, size_t limit = SIZE_MAX);
    // Result Receive returns from now on; safe while samples flow.
    void receiveResult(HRESULT result);
    // While held, Receive keeps each sample's streaming thread until the test lets that
    // sample go (for a minute at most, so that a failed test cannot hang the graph), so
    // that the test decides what happens between one sample and the next. Letting go of
    // the hold lets every waiting sample go.
    void holdSamples(bool hold);
    // Lets Receive return for the first `count` samples.
    void letGo(size_t count);

    // Waits until `count` samples have arrived or the deadline passes; true when they did.
    bool waitForSamples(size_t count, int64_t timeoutMs);
    std::vector<ReceivedSample> samples();
    bool endOfStream();

private:
    friend class CaptureInputPin;
    CaptureSinkFilter();

    CCritSec lock_;
    CaptureInputPin* pin_;
    GUID subtype_{};
    bool refuseAll_ = false;
    IMemAllocator* offered_ = nullptr;

    // Guards what the streaming thread's Receive shares with the test's thread.
    std::mutex mutex_;
    bool keepBytes_ = false;
    size_t keepLimit_ = SIZE_MAX;
    HRESULT receiveResult_ = S_OK;
    std::condition_variable arrived_;
    std::vector<ReceivedSample> samples_;
    bool endOfStream_ = false;
    bool holding_ = false;
    size_t letGo_ = 0;
};

}  // namespace capture
