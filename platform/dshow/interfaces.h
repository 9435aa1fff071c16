/*
 * Declares the abstract interfaces that a capture program and a source filter use to talk to each
 * other. They cover filters with their run state and pins, pins that negotiate media types,
 * allocators that hand out samples, clocks, graphs, event sinks, quality control, stream
 * configuration, property sets and filter registration. Every interface derives from IUnknown and
 * gives itself a protected destructor, so callers end an object's life through reference counting
 * and cannot delete it through an interface pointer. The registration records nest: REGFILTER2
 * points to its pins, and each pin points to its media types.
 */
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

// The interfaces through which a capture program and a source filter talk. Method
// order is part of the contract between the program and the filter library.
namespace dshow {

using com::IUnknown;

// These forward declarations let interfaces name each other before they are defined; for example,
// IMediaFilter takes an IReferenceClock and IMemInputPin passes IMediaSample pointers.
struct IPin;
struct IFilterGraph;
struct IReferenceClock;
struct IMediaSample;

// The fixed 32-bit underlying types keep these enums the same size on both sides of the interface
// boundary, whatever the compiler would otherwise choose.
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(GUID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// Run takes its start time in REFERENCE_TIME, which media_type.h defines as 100-ns units.
struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(uint32_t timeoutMs, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

// Next fills up to `count` entries of `pins` and reports how many it fetched, so a caller can read
// the pins in batches.
struct IEnumPins : IUnknown {
    virtual HRESULT Next(uint32_t count, IPin** pins, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;

protected:
    ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
    // Each returned type is task-allocated; the caller frees it with media_type_delete.
    virtual HRESULT Next(uint32_t count, AM_MEDIA_TYPE** types, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct IBaseFilter;

// achName is a fixed array of 128 UTF-16 units, so callers copy the name rather than hold a
// pointer to it.
struct FILTER_INFO {
    char16_t achName[128];
    IFilterGraph* pGraph;  // referenced; the caller releases it
};

struct PIN_INFO {
    IBaseFilter* pFilter;  // referenced; the caller releases it
    PIN_DIRECTION dir;
    char16_t achName[128];
};

// IBaseFilter inherits IMediaFilter, which inherits IPersist. Its vtable therefore lists the
// class-id method first, then the state methods, and only then the pin and graph methods.
struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
    virtual HRESULT QueryVendorInfo(char16_t** info) = 0;

protected:
    ~IBaseFilter() = default;
};

// The pin methods fall into three groups: connecting and negotiating a type, querying the pin, and
// flushing or marking stream boundaries (EndOfStream, BeginFlush, EndFlush, NewSegment).
struct IPin : IUnknown {
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(char16_t** id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, uint32_t* count) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

// These fields are the buffer count, the bytes per buffer, the alignment and the prefix bytes.
// CMemAllocator::SetProperties turns a count of 0 into 1 and an alignment of 0 into 1.
struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers = 0;
    int32_t cbBuffer = 0;
    int32_t cbAlign = 0;
    int32_t cbPrefix = 0;
};

// GetSize and GetActualDataLength return their values directly, not an HRESULT, so they have no
// way to report an error.
struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual int32_t GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(bool sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool preroll) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool discontinuity) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* stop) = 0;
    virtual HRESULT SetMediaTime(int64_t* start, int64_t* stop) = 0;

protected:
    ~IMediaSample() = default;
};

// In CMemAllocator, SetProperties must come before Commit. GetBuffer then hands out samples, and
// each sample calls ReleaseBuffer on its own when its last reference is released.
struct IMemAllocator : IUnknown {
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

// Receive hands one filled sample to the downstream pin; ReceiveMultiple reports in `processed`
// how many of `count` samples it took.
struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IFilterGraph : IUnknown {
    // Breaks the pin's connection and connects it again with `type` (or the pins'
    // own negotiation when type is null).
    virtual HRESULT Reconnect(IPin* pin, const AM_MEDIA_TYPE* type) = 0;

protected:
    ~IFilterGraph() = default;
};

// The parameters are intptr_t so that a value as wide as a pointer fits in them on both 32-bit and
// 64-bit builds.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

// Notify takes Quality by value, so a sink keeps no pointer into the sender's memory.
struct Quality {
    int32_t Type;
    int32_t Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

struct IQualityControl : IUnknown {
    virtual HRESULT Notify(IBaseFilter* sender, Quality quality) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

struct IAMovieSetup : IUnknown {
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;

protected:
    ~IAMovieSetup() = default;
};

// GetStreamCaps writes into a raw byte buffer whose required size GetNumberOfCapabilities reports
// through `size`.
struct IAMStreamConfig : IUnknown {
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) = 0;
    virtual HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps) = 0;

protected:
    ~IAMStreamConfig() = default;
};

// Both Set and Get carry an instance block and a data block, each with its own byte count; Get
// reports the bytes it wrote through `returned`.
struct IKsPropertySet : IUnknown {
    virtual HRESULT Set(const GUID& set, uint32_t id, void* instance, uint32_t instanceSize, void* data,
                        uint32_t dataSize) = 0;
    virtual HRESULT Get(const GUID& set, uint32_t id, void* instance, uint32_t instanceSize, void* data,
                        uint32_t dataSize, uint32_t* returned) = 0;
    virtual HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) = 0;

protected:
    ~IKsPropertySet() = default;
};

struct IAMLatency : IUnknown {
    virtual HRESULT GetLatency(REFERENCE_TIME* latency) = 0;

protected:
    ~IAMLatency() = default;
};

// Registration data of a filter for the filter mapper.
struct REGPINTYPES {
    const GUID* clsMajorType;
    const GUID* clsMinorType;
};

// lpMediaType points to an array of nMediaTypes entries. The bool flags describe how the pin may
// be rendered, in which direction it faces and how many instances of it may exist.
struct REGFILTERPINS {
    const char16_t* strName;
    bool bRendered;
    bool bOutput;
    bool bZero;
    bool bMany;
    const GUID* clsConnectsToFilter;
    const char16_t* strConnectsToPin;
    uint32_t nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

// rgPins points to an array of cPins pin records. dwMerit ranks the filter for the mapper.
struct REGFILTER2 {
    uint32_t dwVersion;
    uint32_t dwMerit;
    uint32_t cPins;
    const REGFILTERPINS* rgPins;
};

// RegisterFilter records the filter under `category` (when given), and UnregisterFilter takes the
// same category and instance to remove it.
struct IFilterMapper2 : IUnknown {
    virtual HRESULT RegisterFilter(const GUID& clsid, const char16_t* name, void** moniker, const GUID* category,
                                   const char16_t* instance, const REGFILTER2* data) = 0;
    virtual HRESULT UnregisterFilter(const GUID* category, const char16_t* instance, const GUID& clsid) = 0;

protected:
    ~IFilterMapper2() = default;
};

}  // namespace dshow
