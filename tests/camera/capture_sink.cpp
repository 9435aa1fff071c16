/*
 * Acts as a test sink that a camera source pushes samples into. CaptureInputPin accepts video in
 * the subtype the filter names, or any subtype when none is named. It hands out an allocator only
 * if one was offered, and it records each sample's times, flags, length and, optionally, its first
 * bytes. All shared state sits on CaptureSinkFilter under one mutex with one condition variable,
 * arrived_. Receive, EndOfStream, holdSamples and letGo signal it, and waitForSamples and a held
 * Receive wait on it. With holdSamples(true), each Receive blocks the delivering thread until
 * letGo reaches that sample's count.
 */
#include "tests/camera/capture_sink.h"

#include <algorithm>

#include <chrono>
#include <cstring>

namespace capture {

namespace {

// {C4A7E1F0-2B3D-4E5F-8A9B-0C1D2E3F4A5B}
constexpr GUID CLSID_CaptureSink{0xC4A7E1F0, 0x2B3D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

// A steady clock, so arrival times compare correctly even if wall time changes.
int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CaptureInputPin::CaptureInputPin(CaptureSinkFilter* filter, CCritSec* lock)
    : CBasePin(u"Capture Input", filter, lock, PINDIR_INPUT), sink_(filter)
{}

HRESULT CaptureInputPin::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CaptureInputPin::CheckMediaType(const CMediaType* type)
{
    // S_FALSE means the type is rejected. refuseAll_ rejects everything; otherwise only the video
    // major type passes.
    if (sink_->refuseAll_ || type->majortype != MEDIATYPE_Video) return S_FALSE;
    // A subtype_ of GUID_NULL means any video subtype is accepted.
    if (sink_->subtype_ != GUID_NULL && type->subtype != sink_->subtype_) return S_FALSE;
    return S_OK;
}

HRESULT CaptureInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator) return E_POINTER;
    *allocator = sink_->offered_;
    // With no offered allocator the source gets VFW_E_NO_ALLOCATOR. Otherwise the caller receives
    // its own reference, and offered_ keeps its reference too.
    if (!*allocator) return VFW_E_NO_ALLOCATOR;
    (*allocator)->AddRef();
    return S_OK;
}

HRESULT CaptureInputPin::NotifyAllocator(IMemAllocator*, bool)
{
    return S_OK;
}
HRESULT CaptureInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    // The sink states no buffer requirements.
    return E_NOTIMPL;
}

HRESULT CaptureInputPin::Receive(IMediaSample* sample)
{
    // Everything is read from the sample before the lock is taken, so the mutex covers only the
    // settings copy and the push.
    ReceivedSample r{};
    r.arrivedNs = now_ns();
    r.timeValid = SUCCEEDED(sample->GetTime(&r.start, &r.stop));
    int64_t mediaStop = 0;
    // A mediaStart of -1 marks a sample without media times.
    if (FAILED(sample->GetMediaTime(&r.mediaStart, &mediaStop))) r.mediaStart = -1;
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.length = sample->GetActualDataLength();
    bool keep = false;
    size_t limit = 0;
    {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        keep = sink_->keepBytes_;
        // The settings are copied under the lock and used after it, so keepBytes can change them
        // between samples.
        limit = sink_->keepLimit_;
    }
    if (keep) {
        uint8_t* data = nullptr;
        // At most limit bytes are copied; a 1000-byte sample with a limit of 64 keeps 64. An empty
        // sample keeps nothing.
        if (SUCCEEDED(sample->GetPointer(&data)) && r.length > 0)
            r.bytes.assign(data, data + std::min<size_t>(static_cast<size_t>(r.length), limit));
    }
    std::unique_lock<std::mutex> lock(sink_->mutex_);
    sink_->samples_.push_back(std::move(r));
    // received is this sample's 1-based count, the number letGo must reach to release it.
    const size_t received = sink_->samples_.size();
    sink_->arrived_.notify_all();
    // While holding is on, the source's thread stays here until letGo covers this sample or a
    // minute passes. The stored receiveResult_ is then returned, so a test can make the source see
    // a failure.
    sink_->arrived_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return !sink_->holding_ || sink_->letGo_ >= received; });
    return sink_->receiveResult_;
}

HRESULT CaptureInputPin::ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed)
{
    int32_t done = 0;
    HRESULT result = S_OK;
    // The loop stops at the first result other than S_OK, S_FALSE included. done is also
    // incremented for that call, so processed counts the sample that failed.
    for (; done < count && result == S_OK; ++done) result = Receive(samples[done]);
    if (processed) *processed = done;
    return result;
}

// Takes effect from the next Receive; samples already recorded keep the bytes they have.
void CaptureSinkFilter::keepBytes(bool keep, size_t limit)
{
    std::lock_guard<std::mutex> guard(mutex_);
    keepBytes_ = keep;
    keepLimit_ = limit;
}

void CaptureSinkFilter::receiveResult(HRESULT result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    receiveResult_ = result;
}

// endOfStream_ is never reset, and it ends any waitForSamples early.
HRESULT CaptureInputPin::EndOfStream()
{
    {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        sink_->endOfStream_ = true;
    }
    sink_->arrived_.notify_all();
    return S_OK;
}

// The pin shares lock_ with the filter and is owned by it; the destructor deletes it.
CaptureSinkFilter::CaptureSinkFilter()
    : CBaseFilter(u"Capture Sink", nullptr, &lock_, CLSID_CaptureSink), pin_(new CaptureInputPin(this, &lock_))
{}

CaptureSinkFilter::~CaptureSinkFilter()
{
    delete pin_;
    if (offered_) offered_->Release();
}

CaptureSinkFilter* CaptureSinkFilter::create()
{
    auto* sink = new CaptureSinkFilter();
    sink->NonDelegatingAddRef();
    return sink;
}

void CaptureSinkFilter::offerAllocator(IMemAllocator* allocator)
{
    // AddRef comes before Release so that offering the same allocator again keeps it alive.
    // nullptr withdraws the offer.
    if (allocator) allocator->AddRef();
    if (offered_) offered_->Release();
    offered_ = allocator;
}

void CaptureSinkFilter::holdSamples(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        holding_ = hold;
    }
    arrived_.notify_all();
}

// letGo takes an absolute count, not a step: letGo(3) releases the held calls for the first three
// samples.
void CaptureSinkFilter::letGo(size_t count)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        letGo_ = count;
    }
    arrived_.notify_all();
}

bool CaptureSinkFilter::waitForSamples(size_t count, int64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait wakes at the count or at end of stream, but returns true only when count samples
    // are there. An end of stream with fewer samples therefore gives false.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return samples_.size() >= count || endOfStream_;
    }) && samples_.size() >= count;
}

std::vector<ReceivedSample> CaptureSinkFilter::samples()
{
    // Returns a copy taken under the lock, so the caller can read it while Receive keeps
    // appending.
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
}

bool CaptureSinkFilter::endOfStream()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return endOfStream_;
}

}  // namespace capture
