/*
 * Implements pin connection negotiation and default pin behaviour, plus an output pin that agrees
 * an allocator with its downstream input pin. On the output side, Connect picks a media type: the
 * exact type if fully given, else types from this pin's and then the receiver's enumerators.
 * AttemptConnection then runs the hooks in order: CheckConnect, CheckMediaType, SetMediaType, the
 * peer's ReceiveConnection, and CompleteConnect. Any failure drops the peer reference and calls
 * BreakConnect. ReceiveConnection runs the same hooks on the receiving side, and every connection
 * change happens under the shared lock and only while the filter is stopped.
 */
#include "platform/dshow/base_pin.h"

#include <algorithm>

#include "platform/com/task_memory.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/enumerators.h"
#include "platform/dshow/mem_allocator.h"

namespace dshow {

using namespace com;

// A null name becomes an empty string, so QueryId and QueryPinInfo always have something to copy.
// No reference is taken on the filter, which owns the pin.
CBasePin::CBasePin(const char16_t* name, CBaseFilter* filter, CCritSec* lock, PIN_DIRECTION dir)
    : CUnknown(nullptr), name_(name ? name : u""), filter_(filter), lock_(lock), dir_(dir)
{}

CBasePin::~CBasePin()
{
    // Drops the reference taken on the peer when the connection was made.
    if (connected_) connected_->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Pins live and die with their filter.
uint32_t CBasePin::NonDelegatingAddRef()
{
    // Every reference on a pin is counted on the filter, so an interface handed out for a pin
    // keeps the whole filter alive; the pin keeps no count of its own.
    return filter_->AddRef();
}
uint32_t CBasePin::NonDelegatingRelease()
{
    return filter_->Release();
}

bool CBasePin::IsStopped() const
{
    return filter_->IsStopped();
}

HRESULT CBasePin::SetMediaType(const CMediaType* type)
{
    // Copies the type into mt_; set fails only when the copy cannot be allocated.
    if (!mt_.set(*type)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION other;
    const HRESULT result = pin->QueryDirection(&other);
    if (FAILED(result)) return result;
    // Two pins of the same direction cannot connect; a failing QueryDirection is passed back
    // unchanged.
    return other == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}
// With no types to offer, the enumerator stops at position 0 and yields nothing.
HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    return E_UNEXPECTED;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type)
{
    // Called from Connect with the lock held, the pin unconnected and the filter stopped.
    HRESULT result = CheckConnect(receivePin);
    if (FAILED(result)) {
        BreakConnect();
        return result;
    }
    if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // connected_ is set before SetMediaType, ReceiveConnection and CompleteConnect so those calls
    // already see the peer.
    connected_ = receivePin;
    connected_->AddRef();
    result = SetMediaType(type);
    if (SUCCEEDED(result)) {
        result = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(result)) {
            result = CompleteConnect(receivePin);
            if (SUCCEEDED(result)) return S_OK;
            // The peer has accepted, so it must be told to drop its side when this pin fails to
            // complete.
            receivePin->Disconnect();
        }
    }
    connected_->Release();
    connected_ = nullptr;
    BreakConnect();
    // Every path that reaches here carries a failure from one of the steps, which is returned to
    // the caller.
    return FAILED(result) ? result : E_FAIL;
}

namespace {

// A partial type matches every type whose fixed fields agree.
bool matches_partial(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE& type)
{
    // A null partial type matches everything, and each GUID_NULL field is a wildcard; a partial
    // with only a major type set matches any subtype and format of that major type.
    if (!partial) return true;
    if (partial->majortype != GUID_NULL && partial->majortype != type.majortype) return false;
    if (partial->subtype != GUID_NULL && partial->subtype != type.subtype) return false;
    if (partial->formattype != GUID_NULL && partial->formattype != type.formattype) return false;
    return true;
}

}  // namespace

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types)
{
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // The enumerator may already have been advanced, so it is rewound before the search. last
    // keeps the most recent failure.
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        uint32_t fetched = 0;
        // Takes one type at a time and stops on S_FALSE, any error or VFW_E_ENUM_OUT_OF_SYNC.
        if (types->Next(1, &type, &fetched) != S_OK || fetched != 1) break;
        CMediaType candidate;
        const bool copied = candidate.set(*type);
        // The enumerator's copy is freed at once; candidate owns its own copy for the attempt.
        media_type_delete(type);
        if (!copied || !matches_partial(partial, candidate)) continue;
        const HRESULT result = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(result)) return S_OK;
        last = result;
    }
    // A final refusal by CheckMediaType, or no attempt at all, is reported as no acceptable types.
    // Other failures, such as an error from the peer's ReceiveConnection, pass through as they
    // are.
    return last == VFW_E_TYPE_NOT_ACCEPTED ? VFW_E_NO_ACCEPTABLE_TYPES : last;
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!receivePin) return E_POINTER;
    CAutoLock guard(lock_->native());
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // Only a type with all three GUIDs set is tried directly; a type with any GUID_NULL field is
    // used as a partial filter over the enumerated types.
    if (type && type->majortype != GUID_NULL && type->subtype != GUID_NULL && type->formattype != GUID_NULL) {
        CMediaType exact;
        if (!exact.set(*type)) return E_OUTOFMEMORY;
        return AttemptConnection(receivePin, &exact);
    }
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // This pin's types are tried first, then the receiver's. A source whose enumeration fails is
    // skipped; if both fail, the result stays VFW_E_NO_ACCEPTABLE_TYPES.
    for (IPin* source : {static_cast<IPin*>(this), receivePin}) {
        IEnumMediaTypes* types = nullptr;
        if (FAILED(source->EnumMediaTypes(&types)) || !types) continue;
        result = TryMediaTypes(receivePin, type, types);
        types->Release();
        if (SUCCEEDED(result)) return S_OK;
    }
    return result;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    // Unlike Connect, the receiving side requires a concrete type.
    if (!connector || !type) return E_POINTER;
    CAutoLock guard(lock_->native());
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT result = CheckConnect(connector);
    if (FAILED(result)) {
        BreakConnect();
        return result;
    }
    CMediaType offered;
    if (!offered.set(*type)) return E_OUTOFMEMORY;
    if (CheckMediaType(&offered) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_ = connector;
    connected_->AddRef();
    result = SetMediaType(&offered);
    // CompleteConnect runs only after SetMediaType succeeded; a failure in either undoes the
    // connection.
    if (SUCCEEDED(result)) result = CompleteConnect(connector);
    if (FAILED(result)) {
        connected_->Release();
        connected_ = nullptr;
        BreakConnect();
    }
    return result;
}

HRESULT CBasePin::Disconnect()
{
    CAutoLock guard(lock_->native());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // Disconnecting an unconnected pin is not an error and returns S_FALSE.
    if (!connected_) return S_FALSE;
    // If BreakConnect fails, the connection stays in place; for an output pin this happens when
    // its allocator cannot be decommitted.
    const HRESULT result = BreakConnect();
    if (FAILED(result)) return result;
    connected_->Release();
    connected_ = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin) return E_POINTER;
    CAutoLock guard(lock_->native());
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    CAutoLock guard(lock_->native());
    if (!connected_) {
        *type = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    // A deep copy the caller must free.
    return media_type_copy(*type, mt_) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    // The caller receives a reference on the filter and must release it.
    filter_->AddRef();
    info->dir = dir_;
    // At most 127 characters are copied, which leaves room for the terminator.
    const size_t length = std::min<size_t>(name_.size(), 127);
    std::copy_n(name_.begin(), length, info->achName);
    info->achName[length] = 0;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir)
{
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

HRESULT CBasePin::QueryId(char16_t** id)
{
    if (!id) return E_POINTER;
    // The caller frees the string with the task allocator; *id is null when the allocation fails.
    auto* copy = static_cast<char16_t*>(task_alloc((name_.size() + 1) * sizeof(char16_t)));
    *id = copy;
    if (!copy) return E_OUTOFMEMORY;
    std::copy(name_.begin(), name_.end(), copy);
    copy[name_.size()] = 0;
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    CMediaType candidate;
    if (!candidate.set(*type)) return E_OUTOFMEMORY;
    // Any result from CheckMediaType other than S_OK, success codes included, is reported as
    // S_FALSE.
    return CheckMediaType(&candidate) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types) return E_POINTER;
    *types = new_media_type_enumerator(this);
    return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, uint32_t*)
{
    return E_NOTIMPL;
}
HRESULT CBasePin::EndOfStream()
{
    return S_OK;
}
HRESULT CBasePin::BeginFlush()
{
    return S_OK;
}
HRESULT CBasePin::EndFlush()
{
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // Stores the segment only; nothing is forwarded from the base pin.
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality)
{
    return E_NOTIMPL;
}
HRESULT CBasePin::SetSink(IQualityControl*)
{
    return S_OK;
}

CBaseOutputPin::CBaseOutputPin(const char16_t* name, CBaseFilter* filter, CCritSec* lock)
    : CBasePin(name, filter, lock, PINDIR_OUTPUT)
{}

CBaseOutputPin::~CBaseOutputPin()
{
    // Releases whatever a connection left behind.
    if (allocator_) allocator_->Release();
    if (inputPin_) inputPin_->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    const HRESULT result = CBasePin::CheckConnect(pin);
    if (FAILED(result)) return result;
    // On success inputPin_ holds a reference, released in BreakConnect. A peer without
    // IMemInputPin cannot take samples, so the connection fails with E_NOINTERFACE.
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputPin_))) || !inputPin_) {
        inputPin_ = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (allocator_) {
        // If Decommit fails, both the allocator and the input pin are kept and the failure is
        // returned, so Disconnect leaves the connection up.
        const HRESULT result = allocator_->Decommit();
        if (FAILED(result)) return result;
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (inputPin_) {
        inputPin_->Release();
        inputPin_ = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    // The allocator is negotiated at the end of connecting; a failure here makes the connect path
    // undo the whole connection.
    return DecideAllocator(inputPin_, &allocator_);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props;
    pin->GetAllocatorRequirements(&props);
    // An alignment of 0 is taken as 1.
    if (props.cbAlign == 0) props.cbAlign = 1;

    // The input pin's allocator is preferred. DecideBufferSize fixes the sizes, and
    // NotifyAllocator with false tells the input pin that samples are not read-only.
    HRESULT result = pin->GetAllocator(allocator);
    if (SUCCEEDED(result) && *allocator) {
        result = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(result)) {
            result = pin->NotifyAllocator(*allocator, false);
            if (SUCCEEDED(result)) return S_OK;
        }
    }
    // The input pin's allocator is released before falling back.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // The input pin offers none that fits: use one of our own.
    const HRESULT own = InitAllocator(allocator);
    if (FAILED(own)) return own;
    result = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(result)) {
        result = pin->NotifyAllocator(*allocator, false);
        if (SUCCEEDED(result)) return S_OK;
    }
    (*allocator)->Release();
    *allocator = nullptr;
    // On every failure *allocator is left null.
    return result;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator)
{
    *allocator = CMemAllocator::create();
    return *allocator ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseOutputPin::Active()
{
    // Committing lets GetBuffer hand out samples while the filter runs; an unconnected pin has no
    // allocator and reports VFW_E_NO_ALLOCATOR.
    return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR;
}
HRESULT CBaseOutputPin::Inactive()
{
    return allocator_ ? allocator_->Decommit() : VFW_E_NO_ALLOCATOR;
}

// An output pin receives no stream calls.
HRESULT CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}
HRESULT CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}
HRESULT CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          uint32_t flags)
{
    // Without an allocator, meaning not connected, no buffer can be had.
    if (!allocator_) return E_NOINTERFACE;
    return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    if (!inputPin_) return VFW_E_NOT_CONNECTED;
    // Calls the input pin directly, without taking the lock.
    return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    // Stream notifications go to the peer through its IPin interface.
    return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED;
}
HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT CBaseOutputPin::DeliverEndFlush()
{
    return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return connected_ ? connected_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace dshow
