/*
 * Implements an output pin whose worker thread produces and delivers samples. The pin talks to the
 * thread through a one-slot mailbox: CallWorker posts a command and blocks until it gets a reply,
 * while the thread reads commands with GetRequest or CheckRequest and answers with Reply. Active
 * starts the thread and sends INIT and then PAUSE; Inactive sends STOP and then EXIT. While paused
 * or running, the thread fills and delivers buffers until a command is waiting.
 */
#include "platform/dshow/source_stream.h"

#include <chrono>

namespace dshow {

using namespace com;

CSourceStream::CSourceStream(const char16_t* name, HRESULT* result, CSource* filter)
    : CBaseOutputPin(name, filter, filter->pStateLock()), source_(filter)
{
    // AddPin's result is the only failure the constructor can report through `result`.
    const HRESULT added = filter->AddPin(this);
    if (result) *result = added;
}

CSourceStream::~CSourceStream()
{
    // The thread is stopped before the pin leaves the filter, so the thread never runs against a
    // pin that has been removed.
    if (ThreadExists()) {
        CallWorker(CMD_EXIT);
        worker_.join();
    }
    source_->RemovePin(this);
}

HRESULT CSourceStream::Active()
{
    CAutoLock guard(lock_->native());
    if (source_->IsActive()) return S_FALSE;
    // A pin with no connection has nowhere to deliver, so no thread is started.
    if (!IsConnected()) return S_OK;
    HRESULT result = CBaseOutputPin::Active();
    if (FAILED(result)) return result;
    if (ThreadExists()) return E_UNEXPECTED;
    worker_ = std::thread([this] { ThreadProc(); });
    result = CallWorker(CMD_INIT);
    if (FAILED(result)) {
        // After a failed INIT, ThreadProc still waits for one more command, which is why EXIT is
        // sent here before the join.
        CallWorker(CMD_EXIT);
        worker_.join();
        return result;
    }
    return CallWorker(CMD_PAUSE);
}

HRESULT CSourceStream::Inactive()
{
    CAutoLock guard(lock_->native());
    if (!IsConnected()) return S_OK;
    // Decommitting first releases a thread that waits for a buffer.
    const HRESULT result = CBaseOutputPin::Inactive();
    if (FAILED(result)) return result;
    if (ThreadExists()) {
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        worker_.join();
    }
    return S_OK;
}

HRESULT CSourceStream::CallWorker(Command command)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // This first wait keeps only one command in flight, so a second caller waits until the first
    // has taken its reply.
    changed_.wait(lock, [this] { return !request_.has_value(); });
    request_ = command;
    reply_.reset();
    changed_.notify_all();
    changed_.wait(lock, [this] { return reply_.has_value(); });
    const HRESULT result = *reply_;
    // Clearing the reply and notifying lets the next caller, who is blocked in the first wait,
    // proceed.
    reply_.reset();
    changed_.notify_all();
    return result;
}

CSourceStream::Command CSourceStream::GetRequest()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return request_.has_value(); });
    // The request is not cleared here; it stays pending until Reply, which is why CheckRequest
    // inside the buffer loop still sees it.
    return *request_;
}

bool CSourceStream::CheckRequest(Command* command)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!request_) return false;
    if (command) *command = *request_;
    return true;
}

void CSourceStream::Reply(HRESULT result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    request_.reset();
    reply_ = result;
    changed_.notify_all();
}

void CSourceStream::ThreadProc()
{
    // The first command must be INIT, matching the order that Active uses.
    if (GetRequest() != CMD_INIT) {
        Reply(E_UNEXPECTED);
        return;
    }
    const HRESULT created = OnThreadCreate();
    Reply(created);
    if (FAILED(created)) {
        // The caller now asks the thread to exit.
        GetRequest();
        OnThreadDestroy();
        Reply(S_OK);
        return;
    }
    for (;;) {
        const Command command = GetRequest();
        if (command == CMD_EXIT) break;
        Reply(S_OK);
        // STOP is acknowledged and the thread simply waits for the next command, while PAUSE and
        // RUN start producing buffers.
        if (command == CMD_PAUSE || command == CMD_RUN) DoBufferProcessingLoop();
    }
    OnThreadDestroy();
    Reply(S_OK);
}

HRESULT CSourceStream::DoBufferProcessingLoop()
{
    OnThreadStartPlay();
    for (;;) {
        Command command;
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            // A buffer that cannot be fetched, for example from a decommitted allocator, is
            // retried every millisecond until a command arrives.
            if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            HRESULT result = FillBuffer(sample);
            // FillBuffer returns S_OK to deliver the sample, S_FALSE to end the stream, and any
            // other value to abort with an error event.
            if (result == S_OK) {
                result = Deliver(sample);
                sample->Release();
                if (result != S_OK) return S_OK;  // downstream wants no more
            } else if (result == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                source_->NotifyEvent(EC_ERRORABORT, result, 0);
                return result;
            }
        }
        // Run and pause change nothing for the thread; stop and exit end the loop.
        if (command == CMD_RUN || command == CMD_PAUSE) {
            Reply(S_OK);
            continue;
        }
        // STOP or EXIT stays pending, so the GetRequest in ThreadProc picks it up at once: STOP is
        // acknowledged there, and EXIT ends the thread.
        return S_FALSE;
    }
}

}  // namespace dshow
