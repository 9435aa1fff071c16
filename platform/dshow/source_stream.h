#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

namespace dshow {

// An output pin of a CSource with its own streaming thread: while the filter is
// paused or running the thread repeats GetDeliveryBuffer, FillBuffer and Deliver.
class CSourceStream : public CBaseOutputPin {
public:
    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // Adds itself to the filter's pins.
    CSourceStream(const char16_t* name, HRESULT* result, CSource* filter);
    ~CSourceStream() override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    bool ThreadExists() const { return worker_.joinable(); }

protected:
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return com::S_OK; }
    virtual HRESULT OnThreadDestroy() { return com::S_OK; }
    virtual HRESULT OnThreadStartPlay() { return com::S_OK; }
    virtual HRESULT DoBufferProcessingLoop();
    // Media types by position; the single-type form is unused.
    virtual HRESULT GetMediaType(CMediaType*) { return com::E_UNEXPECTED; }
    using CBasePin::GetMediaType;

    // A command is waiting for the thread (without taking it).
    bool CheckRequest(Command* command);

    CSource* source_;

private:
    void ThreadProc();
    HRESULT CallWorker(Command command);
    Command GetRequest();
    void Reply(HRESULT result);

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Command> request_;
    std::optional<HRESULT> reply_;
};

}  // namespace dshow
