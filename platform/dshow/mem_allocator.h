/*
 * Declares the sample and the allocator that hands it out. A CMediaSample keeps its own storage,
 * times, flags and optional media type, plus an atomic reference count, and reaches its allocator
 * through a pointer it does not own. CMemAllocator owns every sample through samples_ and tracks
 * the available ones as raw pointers in free_. mutex_ guards the pool state, and returned_ wakes
 * GetBuffer when a sample comes back or the allocator is decommitted.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

class CMemAllocator;

// One buffer of an allocator. Its last Release gives it back to the allocator.
class CMediaSample final : public IMediaSample {
public:
    CMediaSample(CMemAllocator* allocator, int32_t size, int32_t align, int32_t prefix);
    ~CMediaSample();

    HRESULT QueryInterface(const GUID& riid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override { return size_; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT IsSyncPoint() override { return sync_ ? com::S_OK : com::S_FALSE; }
    HRESULT SetSyncPoint(bool sync) override
    {
        sync_ = sync;
        return com::S_OK;
    }
    HRESULT IsPreroll() override { return preroll_ ? com::S_OK : com::S_FALSE; }
    HRESULT SetPreroll(bool preroll) override
    {
        preroll_ = preroll;
        return com::S_OK;
    }
    int32_t GetActualDataLength() override { return actual_; }
    HRESULT SetActualDataLength(int32_t length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override { return discontinuity_ ? com::S_OK : com::S_FALSE; }
    HRESULT SetDiscontinuity(bool discontinuity) override
    {
        discontinuity_ = discontinuity;
        return com::S_OK;
    }
    HRESULT GetMediaTime(int64_t* start, int64_t* stop) override;
    HRESULT SetMediaTime(int64_t* start, int64_t* stop) override;

    // Back to a blank sample before it is handed out again.
    void clear();

private:
    CMemAllocator* allocator_;
    // The raw storage, larger than size_ by the prefix and alignment slack.
    std::vector<uint8_t> memory_;
    // The aligned start of the usable area inside memory_.
    uint8_t* data_;
    int32_t size_;
    int32_t actual_ = 0;
    // The count starts at 0; GetBuffer raises it to 1 before handing the sample out.
    std::atomic<uint32_t> references_{0};
    REFERENCE_TIME start_ = 0, stop_ = 0;
    int64_t mediaStart_ = 0, mediaStop_ = 0;
    // These record which of the start, stop and media times were set, since 0 is a valid time.
    bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    // A task-allocated copy of the type attached to the sample, or null when there is none.
    AM_MEDIA_TYPE* type_ = nullptr;
};

// A fixed set of equally sized buffers in process memory. GetBuffer blocks until a
// buffer is free and fails once the allocator is decommitted.
class CMemAllocator final : public com::CUnknown, public IMemAllocator {
public:
    // A new allocator with one reference.
    static CMemAllocator* create();
    ~CMemAllocator() override;

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

private:
    // The constructor is private so every allocator comes from create() and starts with one
    // reference.
    CMemAllocator() : CUnknown(nullptr) {}
    void freeIfIdle();

    std::mutex mutex_;
    std::condition_variable returned_;
    ALLOCATOR_PROPERTIES props_;
    bool committed_ = false;
    // The owning list of every sample in the pool.
    std::vector<std::unique_ptr<CMediaSample>> samples_;
    // The subset of samples_ that is not handed out. When both sizes are equal, no sample is
    // outstanding.
    std::vector<CMediaSample*> free_;
};

}  // namespace dshow
