/*
 * Declares the base pin, which keeps the connection state and runs media-type negotiation through
 * virtual hooks, and an output pin that adds allocator agreement and sample delivery. Derived pins
 * must supply CheckMediaType, and output pins must also supply DecideBufferSize; the other hooks
 * have defaults.
 */
#pragma once

#include <atomic>
#include <string>

#include "platform/com/unknown.h"
#include "platform/dshow/crit_sec.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

namespace dshow {

class CBaseFilter;

// A pin's connection: negotiation over media types, the connected pin, the
// connection type. Reference counts are the filter's (pins live as long as it).
class CBasePin : public com::CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const char16_t* name, CBaseFilter* filter, CCritSec* lock, PIN_DIRECTION dir);
    ~CBasePin() override;

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    // Negotiation hooks.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Called after CheckMediaType accepted the type and connected_ is set. An override should call
    // this base so that mt_, read by ConnectionMediaType, stays current.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // Runs first on both sides; on failure BreakConnect is called, so BreakConnect must cope with
    // state only partly set up.
    virtual HRESULT CheckConnect(IPin* pin);
    // Called on each failed connection attempt and on Disconnect; a failure during Disconnect
    // keeps the connection.
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Positions count from 0; S_OK means the type was filled, and any other result ends the
    // enumeration.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual int GetMediaTypeVersion() { return typeVersion_; }
    // Makes live type enumerators fail with VFW_E_ENUM_OUT_OF_SYNC until they are Reset.
    void IncrementTypeVersion() { ++typeVersion_; }
    // State changes of the filter.
    virtual HRESULT Active() { return com::S_OK; }
    virtual HRESULT Inactive() { return com::S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return com::S_OK; }

    // IPin
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(char16_t** id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, uint32_t* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Reads connected_ without taking the lock.
    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_; }
    const std::u16string& Name() const { return name_; }
    const CMediaType& CurrentMediaType() const { return mt_; }

protected:
    // The caller must hold the lock, and the pin must be unconnected.
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    // Reports the filter's state, not the pin's.
    bool IsStopped() const;

    std::u16string name_;
    CBaseFilter* filter_;
    CCritSec* lock_;
    PIN_DIRECTION dir_;
    IPin* connected_ = nullptr;  // referenced while connected
    CMediaType mt_;              // the connection type
    // Atomic so that enumerators can compare versions without the lock.
    std::atomic<int> typeVersion_{1};
    // Set by NewSegment and not read by the base pin.
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0;
    double segmentRate_ = 1.0;
};

// An output pin that delivers samples from an allocator agreed with the input pin.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char16_t* name, CBaseFilter* filter, CCritSec* lock);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Returns a referenced allocator, the input pin's if it fits, else one from InitAllocator; on
    // failure *allocator is null.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // Receives the input pin's requirements with cbAlign of at least 1 and must set the
    // allocator's properties from them.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      uint32_t flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // A borrowed pointer; no reference is added.
    IMemInputPin* ConnectedInput() const { return inputPin_; }

protected:
    IMemAllocator* allocator_ = nullptr;  // referenced
    IMemInputPin* inputPin_ = nullptr;    // referenced
};

}  // namespace dshow
