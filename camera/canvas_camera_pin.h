#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "camera/camera_com.h"
#include "camera/camera_media_types.h"
#include "camera/delivery_statistics.h"
#include "platform/dshow/source_stream.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace camera {

class CanvasCameraFilter;

// The camera's single output pin: offers the canvas at 60 frames per second in five
// formats, keeps its entry in the consumer table, and on its streaming thread paces,
// reads, converts and delivers the published canvas (or black).
class CanvasCameraPin final : public CSourceStream, public IKsPropertySet, public IAMStreamConfig {
public:
    static constexpr int kCamera = 4;

    CanvasCameraPin(HRESULT* result, CanvasCameraFilter* filter);
    ~CanvasCameraPin() override;

    // One routine answers QueryInterface for every interface of the pin.
    HRESULT QueryInterface(const GUID& riid, void** ppv) override;
    uint32_t AddRef() override { return GetOwner()->AddRef(); }
    uint32_t Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    // Negotiation.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    using CSourceStream::GetMediaType;  // the single-type form stays the stream's
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT buildMediaType(int index, CMediaType* type);
    bool isAcceptableType(const AM_MEDIA_TYPE* type) const;
    void completeMediaType(AM_MEDIA_TYPE& type) const { camera_complete_media_type(type); }

    // Paces the streaming thread by `clock` (not owned, must outlive the pin; null: the
    // system's). Called while the pin is stopped; tests check the deadlines asked for.
    void setFrameClock(FrameClock* clock) { timer_.setClock(clock); }

    // Takes the frame-ready event for the coming run before the streaming thread starts.
    HRESULT Active() override;

    // Delivery on the streaming thread.
    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              uint32_t flags) override;
    HRESULT Deliver(IMediaSample* sample) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;
    // IKsPropertySet
    HRESULT Set(const GUID& set, uint32_t id, void* instance, uint32_t instanceSize, void* data,
                uint32_t dataSize) override;
    HRESULT Get(const GUID& set, uint32_t id, void* instance, uint32_t instanceSize, void* data, uint32_t dataSize,
                uint32_t* returned) override;
    HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) override;
    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override;
    HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps) override;

    // Writes this pin's consumer-table entry with the current format; false when the
    // table could not be written.
    bool reportState(uint32_t state);
    // Counts and keeps a quality message (the filter's Notify fans out here too).
    void recordQuality(const Quality& quality);

    // Read callback: checks the published frame against the negotiated format and
    // converts it into the sample buffer, or sets deliverBlack.
    struct FrameContext {
        uint8_t* buffer;
        uint32_t code;
        CanvasCameraPin* pin;
    };
    static void onFrame(const CameraFrameLayout& layout, const uint8_t* pixels, void* context);

    void logEvent(const char* event, HRESULT hr, const std::string& detail, bool flush);
    void emitStatistics(HRESULT hr);
    void reportDownstream(IPin* receivePin);

    CanvasSize canvas() const { return canvas_; }
    const CMediaType& currentFormat() const { return current_; }
    // Format code of the current subtype (0 when it is not one of the five).
    uint32_t currentCode() const;
    bool deliverBlack() const { return deliverBlack_; }
    const CameraUsageMemory& consumer() const { return consumer_; }

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;
    HRESULT OnThreadDestroy() override;

private:
    const BITMAPINFOHEADER& bmi() const { return video_info(current_)->bmiHeader; }
    HRESULT reconnectOrRestore(bool connected, const CMediaType& requested, const CMediaType& old, bool oldFixed);
    void streamTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop);
    // Says once in the log why the camera gives black (the sample has no `content` after a
    // read that returned `read`) when the frame memory cannot be opened, when the launcher's
    // last frame found no room in it (whatever that frame's size and this pin's, and also
    // while the pin reads a frame it cannot show), or when no frame comes and the memory has
    // no room for a frame of `imageBytes` (a full /dev/shm, say, also one that filled after
    // the memory was opened); again only after a frame it could show, or, when it said the
    // launcher's shortage, once the launcher has taken that word back.
    void noteFrameMemory(int read, bool content, uint32_t imageBytes);

    CanvasCameraFilter* filter_;
    CMediaType current_;
    bool formatFixed_ = false;
    std::atomic<bool> deliverBlack_{false};
    CanvasSize canvas_;
    int32_t frameRate_ = 60;
    FrameTimer timer_;
    uint64_t sampleCount_ = 0;
    int64_t reassertDueNs_ = 0;  // when the streaming thread next checks that the table lists the pin
    int64_t streamBase_ = 0;
    int64_t avgTimePerFrame_ = kAvgTimePerFrame;
    SharedImageMemory frameSource_{kCamera};
    CameraUsageMemory consumer_{kCamera};
    // The consumer entry's frame-ready event as it was when the streaming thread started
    // (null: timer-only pacing for that run). A state report may create the event while
    // the thread runs; the thread never looks at the entry's event itself.
    IpcNamedEvent* pacingEvent_ = nullptr;
    // Streaming thread only: why the camera is black has been said for the outage under way,
    // and whether it was the launcher's shortage that was said.
    bool frameMemoryReported_ = false;
    bool reportedShortfall_ = false;
    SampleTiming timing_{};
    DeliveryStatistics statistics_;
    std::mutex qualityLock_;
    uint64_t qualityCount_ = 0;
    Quality lastQuality_{};
};

}  // namespace camera
