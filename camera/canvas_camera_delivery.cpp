// The pin's streaming thread: pacing to 1/60 s slots, sample times, reading and
// converting the published canvas, black when there is nothing usable.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "camera/camera_log.h"
#include "camera/camera_subtypes.h"
#include "camera/canvas_camera_filter.h"
#include "camera/canvas_camera_pin.h"
#include "camera/pixel_conversion.h"
#include "camera/published_frame.h"
#include "platform/ipc/ipc_error.h"

namespace camera {

namespace {

constexpr int64_t kStatisticsWindowNs = 5'000'000'000;
// How often the pin makes sure that the consumer table still lists it: once a second of
// its clock, at whatever frame rate it runs.
constexpr int64_t kReassertEveryNs = 1'000'000'000;

}  // namespace

HRESULT CanvasCameraPin::OnThreadStartPlay()
{
    sampleCount_ = 0;
    streamBase_ = CameraClockNs();
    const int64_t rate = camera_frame_rate(avgTimePerFrame_);
    timer_.periodNs = 1'000'000'000 / (rate > 0 ? rate : frameRate_);
    timer_.deadlineNs = timer_.nowNs();
    reassertDueNs_ = timer_.deadlineNs;
    statistics_.reset();
    logEvent(pacingEvent_ ? "frame-notification-pacing" : "timer-only-pacing", S_OK, "", true);

    IReferenceClock* clock = nullptr;
    const HRESULT clockResult = filter_->GetSyncSource(&clock);
    HRESULT timeResult = E_NOINTERFACE;
    REFERENCE_TIME clockTime = 0;
    if (clock) {
        timeResult = clock->GetTime(&clockTime);
        if (FAILED(timeResult)) clockTime = 0;
    }
    char detail[320];
    std::snprintf(detail, sizeof detail,
                  "pin=%p enabled=%d clock_hr=0x%08lx time_hr=0x%08lx clock_time_100ns=%lld qpc_ns=%lld "
                  "qpc_frequency=%lld",
                  static_cast<void*>(this), clock ? 1 : 0,
                  static_cast<unsigned long>(static_cast<uint32_t>(clockResult)),
                  static_cast<unsigned long>(static_cast<uint32_t>(timeResult)), static_cast<long long>(clockTime),
                  static_cast<long long>(CameraClockNs()), 1'000'000'000LL);
    logEvent("camera-clock-v2", S_OK, detail, true);
    if (clock) clock->Release();
    return S_OK;
}

void CanvasCameraPin::streamTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    FILTER_STATE state = State_Stopped;
    REFERENCE_TIME streamTime = 0;
    if (SUCCEEDED(filter_->GetState(0, &state)) && state == State_Running &&
        SUCCEEDED(filter_->StreamTime(streamTime))) {
        *start = streamTime < 0 ? 0 : streamTime;
    } else {
        *start = (CameraClockNs() - streamBase_) / 100;
    }
    *stop = *start + avgTimePerFrame_;
}

HRESULT CanvasCameraPin::FillBuffer(IMediaSample* sample)
{
    const int64_t t0 = CameraClockNs();
    const int64_t now = timer_.nowNs();
    const bool late = timer_.deadlineNs + timer_.periodNs < now;
    if (late) timer_.deadlineNs = now;
    timer_.waitUntil(timer_.deadlineNs, nullptr);
    timer_.deadlineNs += timer_.periodNs;

    IpcNamedEvent* frameReady = pacingEvent_;
    if (frameReady && !late) {
        // A signal from before this slot no longer wakes the pin. But a publication that
        // came before the slot and was never read is delivered now: waiting for the next
        // signal would hold it back up to a whole period whenever the publisher runs a
        // little early.
        frameReady->waitMs(0);
        if (!frameSource_.HasUnreadFrame() && timer_.deadlineNs - timer_.nowNs() > 0)
            timer_.waitUntil(timer_.deadlineNs, frameReady);
    }
    timing_.pacingNs = CameraClockNs() - t0;
    // Another program may have emptied the consumer table; a camera missing from it would
    // get no more frames from the launcher.
    if (const int64_t now = timer_.nowNs(); now >= reassertDueNs_) {
        consumer_.Reassert();
        reassertDueNs_ = now + kReassertEveryNs;
    }

    REFERENCE_TIME start = 0, stop = 0;
    streamTimes(&start, &stop);
    int64_t mediaStart = static_cast<int64_t>(sampleCount_), mediaStop = mediaStart + 1;
    timing_.sample = sampleCount_++;

    const uint32_t imageBytes = bmi().biSizeImage;
    if (sample->GetSize() < static_cast<int32_t>(imageBytes)) {
        logEvent("sample-buffer-too-small", VFW_E_BUFFER_OVERFLOW, "", true);
        return VFW_E_BUFFER_OVERFLOW;
    }
    uint8_t* buffer = nullptr;
    HRESULT result = sample->GetPointer(&buffer);
    if (FAILED(result)) return result;
    if (FAILED(result = sample->SetActualDataLength(static_cast<int32_t>(imageBytes)))) return result;
    if (FAILED(result = sample->SetTime(&start, &stop))) return result;
    if (FAILED(result = sample->SetMediaTime(&mediaStart, &mediaStop))) return result;
    if (FAILED(result = sample->SetSyncPoint(true))) return result;

    const uint32_t code = currentCode();
    FrameContext context{buffer, code, this};
    // Converted straight out of the frame memory: no copy, and no wait for the publisher.
    const int read = frameSource_.ReadInPlace(&CanvasCameraPin::onFrame, &context, &timing_.read, code);
    timing_.content = read != SharedImageMemory::kNoFrame && !deliverBlack_;
    timing_.fresh = read == SharedImageMemory::kFresh;
    noteFrameMemory(read, timing_.content, imageBytes);
    if (!timing_.content) fillBlackFrame(code, buffer, imageBytes, bmi().biWidth, bmi().biHeight);
    return S_OK;
}

void CanvasCameraPin::noteFrameMemory(int read, bool content, uint32_t imageBytes)
{
    if (content) {
        frameMemoryReported_ = false;
        return;
    }
    uint32_t error = frameSource_.OpenError();
    // Opened fine, but the launcher left word that its last frame found no room in /dev/shm:
    // whatever it renders, it cannot publish it, also when this pin's own frame would fit. So
    // the pin says so whether it got no frame or one it cannot show, such as the last frame
    // from before it joined, which lacks the plane of its format that the launcher could not add.
    const uint64_t needed = error == 0 ? frameSource_.PublisherShortfall() : 0;
    // The launcher took its word back: the shortage said is over, even while this pin still
    // gets nothing it can show.
    if (needed == 0 && reportedShortfall_) frameMemoryReported_ = false;
    if (needed != 0) {
        error = kIpcErrorNotEnoughMemory;
    } else if (read != SharedImageMemory::kNoFrame) {
        // A frame came, of a size or format this pin cannot show: nothing to do with memory.
        frameMemoryReported_ = false;
        return;
    }
    if (frameMemoryReported_) return;
    // A launcher that leaves no such word: /dev/shm has no room for a frame of this pin's size.
    if (error == 0 && !frameSource_.RoomFor(imageBytes)) error = kIpcErrorNotEnoughMemory;
    if (error == 0) return;
    frameMemoryReported_ = true;
    reportedShortfall_ = needed != 0;
    char detail[192];
    int length = std::snprintf(detail, sizeof detail, "pin=%p error=%u%s", static_cast<void*>(this), error,
                               error == kIpcErrorNotEnoughMemory ? " shared_memory_full" : "");
    if (needed != 0 && length > 0 && size_t(length) < sizeof detail) {
        const uint64_t freeBytes = frameSource_.FreeBytes();
        char free[24] = "unknown";
        if (freeBytes != UINT64_MAX)
            std::snprintf(free, sizeof free, "%llu", static_cast<unsigned long long>(freeBytes));
        std::snprintf(detail + length, sizeof detail - size_t(length), " needed_bytes=%llu free_bytes=%s",
                      static_cast<unsigned long long>(needed), free);
    }
    logEvent("frame-memory-unavailable", hresult_from_win32(error), detail, true);
}

void CanvasCameraPin::onFrame(const CameraFrameLayout& layout, const uint8_t* pixels, void* opaque)
{
    auto* context = static_cast<FrameContext*>(opaque);
    CanvasCameraPin* pin = context->pin;
    const uint32_t code = context->code;
    const int32_t width = CameraSubtypeTable::alignedWidth(code, layout.width);
    const int32_t height = CameraSubtypeTable::alignedHeight(code, layout.height);
    if (width != pin->bmi().biWidth || height != pin->bmi().biHeight) {
        if (!pin->deliverBlack_) pin->logEvent("source-size-changed-reopen-camera", VFW_E_INVALIDMEDIATYPE, "", true);
        pin->deliverBlack_ = true;
        return;
    }
    pin->deliverBlack_ = false;
    const int64_t started = CameraClockNs();
    pin->deliverBlack_ = !convertPublishedFrame(code, layout, pixels, context->buffer);
    pin->timing_.conversionNs = CameraClockNs() - started;
}

HRESULT CanvasCameraPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                           uint32_t flags)
{
    timing_ = SampleTiming{};
    const int64_t t = CameraClockNs();
    const HRESULT result = CSourceStream::GetDeliveryBuffer(sample, start, stop, flags);
    timing_.allocatorNs = CameraClockNs() - t;
    return result;
}

HRESULT CanvasCameraPin::Deliver(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    timing_.ptsValid = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timing_.ptsValid) {
        timing_.ptsStart = start;
        timing_.ptsEnd = stop;
    }
    FILTER_STATE state = State_Stopped;
    REFERENCE_TIME clock = 0;
    timing_.clocked = timing_.ptsValid && SUCCEEDED(filter_->GetState(0, &state)) && state == State_Running &&
                      SUCCEEDED(filter_->StreamTime(clock));
    if (timing_.clocked) {
        timing_.graphClock = clock;
        timing_.clockMinusPtsNs = (clock - start) * 100;
    }
    timing_.deliverNs = CameraClockNs();
    IMemInputPin* input = ConnectedInput();
    const HRESULT result = input ? input->Receive(sample) : VFW_E_NOT_CONNECTED;
    timing_.returnedNs = CameraClockNs();
    statistics_.record(timing_);
    if (result != S_OK || CameraClockNs() - statistics_.windowStart() >= kStatisticsWindowNs) emitStatistics(result);
    return result;
}

HRESULT CanvasCameraPin::OnThreadDestroy()
{
    frameSource_.ResetReader();
    emitStatistics(S_OK);
    CameraLog::instance().flushQueued();
    return S_OK;
}

}  // namespace camera
