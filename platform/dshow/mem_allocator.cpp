/*
 * Implements a pool of fixed-size samples. SetProperties records the requested layout, Commit
 * creates cBuffers samples and puts them all on the free list, and GetBuffer takes one off that
 * list, blocking while none is free. A sample whose last reference is released returns itself
 * through ReleaseBuffer. Each sample that is handed out holds a reference to the allocator, and
 * the samples themselves are destroyed only once the allocator is decommitted and every sample is
 * back.
 */
#include "platform/dshow/mem_allocator.h"

#include <cstdint>

namespace dshow {

using namespace com;

// The storage is over-sized by prefix+align, so that after skipping the prefix and rounding up to
// the alignment, `size` bytes still fit. For example, with prefix 8, align 16 and storage at
// 0x1004, the base is 0x100C and data starts at 0x1010, which uses 4 of the 16 spare bytes.
CMediaSample::CMediaSample(CMemAllocator* allocator, int32_t size, int32_t align, int32_t prefix)
    : allocator_(allocator), memory_(static_cast<size_t>(size) + prefix + align), size_(size)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory_.data()) + prefix;
    // This rounds the base up to the next multiple of align. align must be at least 1, which
    // SetProperties guarantees.
    const uintptr_t aligned = (base + align - 1) / align * align;
    data_ = reinterpret_cast<uint8_t*>(aligned);
}

CMediaSample::~CMediaSample()
{
    media_type_delete(type_);
}

HRESULT CMediaSample::QueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(static_cast<IMediaSample*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

uint32_t CMediaSample::AddRef()
{
    return ++references_;
}

uint32_t CMediaSample::Release()
{
    const uint32_t left = --references_;
    // Reaching zero does not delete the sample, because the allocator owns it through samples_; it
    // only goes back onto the free list.
    if (left == 0) allocator_->ReleaseBuffer(this);
    return left;
}

void CMediaSample::clear()
{
    actual_ = 0;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    media_type_delete(type_);
    type_ = nullptr;
}

HRESULT CMediaSample::GetPointer(uint8_t** buffer)
{
    if (!buffer) return E_POINTER;
    *buffer = data_;
    return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start || !stop) return E_POINTER;
    if (!timeValid_) return hr(0x80040249u);  // no time set
    *start = start_;
    *stop = stopValid_ ? stop_ : start_ + 1;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    timeValid_ = start != nullptr;
    // A stop time counts only together with a start time. Passing a null start invalidates both
    // times, even though a non-null stop is still stored.
    stopValid_ = start && stop;
    if (start) start_ = *start;
    if (stop) stop_ = *stop;
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(int32_t length)
{
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type) return E_POINTER;
    if (!type_) {
        *type = nullptr;
        return S_FALSE;
    }
    *type = media_type_create_copy(*type_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    media_type_delete(type_);
    // The sample keeps its own copy, so the caller still owns the type it passed in.
    type_ = type ? media_type_create_copy(*type) : nullptr;
    return !type || type_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::GetMediaTime(int64_t* start, int64_t* stop)
{
    if (!start || !stop) return E_POINTER;
    if (!mediaTimeValid_) return hr(0x80040251u);  // no media time set
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(int64_t* start, int64_t* stop)
{
    // Both pointers must be given; if either is null, the media time is cleared.
    mediaTimeValid_ = start && stop;
    if (mediaTimeValid_) {
        mediaStart_ = *start;
        mediaStop_ = *stop;
    }
    return S_OK;
}

CMemAllocator* CMemAllocator::create()
{
    auto* allocator = new CMemAllocator();
    allocator->NonDelegatingAddRef();
    return allocator;
}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    // The layout cannot change while the pool is committed or while any sample is out, because
    // existing samples were built with the old sizes.
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 || request->cbAlign < 0)
        return E_INVALIDARG;
    const int32_t align = request->cbAlign > 0 ? request->cbAlign : 1;
    // An alignment of 0 becomes 1, and any alignment that is not a power of two is rejected: 12 &
    // 11 = 8 fails, while 16 & 15 = 0 passes. cbBuffer may be 0 here, but Commit then refuses to
    // proceed.
    if ((align & (align - 1)) != 0) return E_INVALIDARG;
    props_.cBuffers = request->cBuffers > 0 ? request->cBuffers : 1;
    props_.cbAlign = align;
    props_.cbPrefix = request->cbPrefix;
    props_.cbBuffer = request->cbBuffer;
    *actual = props_;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props)
{
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    *props = props_;
    return S_OK;
}

HRESULT CMemAllocator::Commit()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (committed_) return S_OK;
    if (props_.cbBuffer <= 0) return hr(0x80040212u);  // size not set
    // Samples are created only when the pool is empty. Committing again before the pool was freed
    // reuses the existing samples at their old sizes.
    if (samples_.empty()) {
        for (int32_t i = 0; i < props_.cBuffers; ++i) {
            samples_.push_back(std::make_unique<CMediaSample>(this, props_.cbBuffer, props_.cbAlign, props_.cbPrefix));
            free_.push_back(samples_.back().get());
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit()
{
    std::lock_guard<std::mutex> guard(mutex_);
    committed_ = false;
    // Waking every waiter makes each blocked GetBuffer see !committed_ and return
    // VFW_E_NOT_COMMITTED.
    returned_.notify_all();
    freeIfIdle();
    return S_OK;
}

void CMemAllocator::freeIfIdle()
{
    if (!committed_ && free_.size() == samples_.size()) {
        free_.clear();
        samples_.clear();
    }
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, uint32_t)
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    // This waits while the pool is committed and no buffer is free. Decommit and ReleaseBuffer are
    // what wake it.
    returned_.wait(lock, [this] { return !committed_ || !free_.empty(); });
    if (!committed_) return VFW_E_NOT_COMMITTED;
    CMediaSample* given = free_.back();
    free_.pop_back();
    // The recycled sample loses its times, flags, length and type from its previous use.
    given->clear();
    given->AddRef();
    NonDelegatingAddRef();  // an outstanding sample keeps its allocator
    *sample = given;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        free_.push_back(static_cast<CMediaSample*>(sample));
        returned_.notify_one();
        freeIfIdle();
    }
    // This drops the reference that GetBuffer took. It runs after the lock is released because it
    // may destroy the allocator, and with it the mutex.
    NonDelegatingRelease();
    return S_OK;
}

}  // namespace dshow
