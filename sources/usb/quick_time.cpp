/*
 * Runs one screen-capture session per Start on its own thread, gives the session controller this
 * object as its transport, and forwards protocol output to a process-wide table of host callbacks.
 * Host threads reach the capture thread through atomics (runningState, abortStreaming,
 * devicePresent) and through an event queue guarded by eventMutex and woken by eventSignal; Stop
 * and NotifyPnpEvent both push onto that queue. runningState becomes 1 on Start, 2 when Stop
 * catches a running session, and 0 when the thread finishes. A shared ThreadEnd record lets host
 * threads wait for the thread's end within a limit before joining it. ReadQTBulk rebuilds
 * length-prefixed packets from raw bulk reads.
 */
#include "sources/usb/quick_time.h"

#include "platform/clock/monotonic_clock.h"

#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

using orvenk::UsbPnpEvent;
using orvenk::UsbTransportResult;

// Shared by every QuickTime object. It is written once under g_initMutex and read afterwards
// without a lock, with g_isInit as the flag that publishes it.
quick_time_callbacks_t QuickTime::g_FuncCallback{};
std::atomic<bool> QuickTime::g_isInit{false};

namespace {

// Size of one bulk read into readBuffer; a packet larger than this is built from several reads.
constexpr size_t kReadBufferBytes = 65536;
// Largest length a framed packet may declare. A larger length, or one under 4, drops the whole
// reassembly buffer.
constexpr uint32_t kMaxPacketBytes = 0x500000;
// Cap on unconsumed bytes held in reassembly, at twice the packet cap, so a stream that never
// completes a packet cannot grow without bound.
constexpr size_t kMaxBacklogBytes = 0xA00000;
// Size of the formatting buffer for log and message text; vsnprintf cuts longer text to one byte
// less than this.
constexpr size_t kLogBytes = 2048;
// libusb 0.1 on Linux reports an expired transfer as -ETIMEDOUT; the session compares
// the one read time-out code of its protocol.
constexpr int kLibraryTimeout = -ETIMEDOUT;

// Serialises Init so that only the first table is copied in.
std::mutex g_initMutex;

}  // namespace

void SystemQuickTimeClock::SleepFor(std::chrono::milliseconds time)
{
    orvenk::SystemUsbSessionClock().SleepFor(time);
}

uint64_t SystemQuickTimeClock::TickMs()
{
    return clock_tick_ms();
}

void SystemQuickTimeClock::WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                                   std::chrono::milliseconds time)
{
    signal.wait_for(lock, time);
}

// Falls back to the system clock, and to a phone list that calls connectedPhones(true), when the
// environment leaves either one empty. readBuffer is sized once here and reused by every read.
QuickTime::QuickTime(QuickTimeEnvironment environment)
    : clock(environment.clock ? std::move(environment.clock) : std::make_shared<SystemQuickTimeClock>()),
      listPhones(environment.connectedPhones
                     ? std::move(environment.connectedPhones)
                     : std::function<std::vector<PhoneDevice>()>([] { return connectedPhones(true); })),
      readBuffer(kReadBufferBytes)
{}

QuickTime::~QuickTime()
{
    // Stop comes first so a running thread sees the stop request and leaves its waits. The join
    // then blocks until the thread returns, with no time limit.
    Stop();
    std::lock_guard lock(threadMutex);
    if (threadHandle.joinable()) threadHandle.join();
}

bool QuickTime::Init(const quick_time_callbacks_t* callbacks)
{
    if (!callbacks) return false;
    std::lock_guard lock(g_initMutex);
    // A later Init with another table still returns true but keeps the first table; only a null
    // pointer is refused.
    if (!g_isInit.load()) {
        g_FuncCallback = *callbacks;
        g_isInit.store(true);
    }
    return true;
}

bool QuickTime::isInit()
{
    return g_isInit.load();
}

int QuickTime::Start(const char* serialText)
{
    std::lock_guard lock(threadMutex);
    // A joinable handle means an earlier thread was started. Start is refused only while that
    // thread has not ended and still reports a non-zero state.
    if (threadHandle.joinable()) {
        {
            // A session that has reported idle is past its last step; joining it waits
            // only for the thread's own return.
            std::lock_guard end(threadEnded->mutex);
            if (!threadEnded->ended && runningState.load() != 0) return 4;
        }
        // Reaps the finished thread so threadHandle can be reassigned; assigning to a joinable
        // std::thread would call std::terminate.
        threadHandle.join();
    }
    // The serial buffer holds 63 characters and the terminator; a longer serial would
    // match no phone anyway, so it is refused instead of being cut or overrunning.
    const char* text = serialText ? serialText : "";
    // strnlen stops at kSerialBytes, so a result of 64 means no terminator was found in the first
    // 64 bytes. For example, a 63-character serial gives 63 and is copied with its terminator into
    // the 64-byte buffer.
    const size_t length = ::strnlen(text, kSerialBytes);
    if (length >= kSerialBytes) {
        mLog("USB session refused: serial longer than %zu characters", kSerialBytes - 1);
        return 4;
    }
    std::memcpy(serial, text, length);
    serial[length] = '\0';
    {
        // Drops events left over from an earlier session, such as its Stop, so the new thread does
        // not see them at once.
        std::lock_guard events_lock(eventMutex);
        events.clear();
    }
    abortStreaming.store(false);
    lastRestoreSucceeded.store(false);
    // These are set before the thread exists, so CheckStatus and StopRequested already report
    // running when the thread starts.
    runningState.store(1);
    auto ended = std::make_shared<ThreadEnd>();
    try {
        // The thread holds its own copy of `ended`, so the record stays alive even after
        // threadEnded is replaced. As its last act, the thread marks the record ended under its
        // mutex and wakes WaitForStop.
        threadHandle = std::thread([this, ended] {
            cast_screen_thread();
            std::lock_guard end(ended->mutex);
            ended->ended = true;
            ended->signal.notify_all();
        });
    } catch (const std::system_error&) {
        // Thread creation failed: the state goes back to idle and lastRestoreSucceeded is set
        // true, as no session ran.
        lastRestoreSucceeded.store(true);
        runningState.store(0);
        return 4;
    }
    // Stored only after the thread was created, so a failed start keeps the earlier record.
    threadEnded = std::move(ended);
    return 0;
}

void QuickTime::Stop()
{
    int running = 1;
    // Only 1 becomes 2. An idle (0) or already stopping (2) state is left as it is, so a Stop on
    // an idle object keeps it at 0.
    runningState.compare_exchange_strong(running, 2);
    abortStreaming.store(true);
    {
        std::lock_guard lock(eventMutex);
        // The Stop event is queued even when nothing runs; Start clears the queue before the next
        // session.
        events.push_back(UsbPnpEvent::Stop);
    }
    eventSignal.notify_all();
}

bool QuickTime::WaitForStop(unsigned long milliseconds)
{
    std::lock_guard lock(threadMutex);
    // With no thread to wait for, success means the state is already idle.
    if (!threadHandle.joinable()) return runningState.load() == 0;
    {
        std::unique_lock end(threadEnded->mutex);
        auto ended = [&] { return threadEnded->ended; };
        // kWaitForever waits on the predicate with no limit. Any other value is a bounded wait
        // that returns false on expiry, without joining.
        if (milliseconds >= kWaitForever)
            threadEnded->signal.wait(end, ended);
        else if (!threadEnded->signal.wait_for(end, std::chrono::milliseconds(milliseconds), ended))
            return false;
    }
    // The thread sets ended as its last act, so this join waits only for its return.
    threadHandle.join();
    return true;
}

void QuickTime::NotifyPnpEvent(UsbPnpEvent event)
{
    // None is never queued.
    if (event == UsbPnpEvent::None) return;
    if (event == UsbPnpEvent::Removed) {
        // Removal clears presence and aborts streaming before the event is queued, so the capture
        // thread's polls see it without draining the queue.
        devicePresent.store(false);
        abortStreaming.store(true);
    } else if (event == UsbPnpEvent::Arrived) {
        devicePresent.store(true);
    }
    {
        std::lock_guard lock(eventMutex);
        events.push_back(event);
    }
    eventSignal.notify_all();
}

void QuickTime::cast_screen_thread()
{
    std::srand(unsigned(std::time(nullptr)));
    try {
        SyncExec();
    } catch (...) {
        mLog("USB controller exception; device release could not be verified");
        CloseHandle();
        Clear();
        lastRestoreSucceeded.store(false);
        runningState.store(0);
    }
}

void QuickTime::SyncExec()
{
    lastRestoreSucceeded.store(false);
    // Resets the per-session flags that Restore reads to decide whether the device must be
    // switched back.
    activationIssued = false;
    configurationChanged = false;
    abortStreaming.store(false);
    orvenk::UsbSessionController controller(*this, *clock,
                                            [this](const orvenk::UsbSessionStatus& s) { PublishUsbStatus(s); });
    // Run drives this object through its UsbTransport methods on this thread and returns when the
    // session ends.
    UsbTransportResult result = controller.Run();
    mLog("USB session finished result=%d restored=%d", int(result), controller.restored() ? 1 : 0);
    // Clear runs and lastRestoreSucceeded is stored before runningState goes to 0, so a host that
    // sees idle also sees the handle closed and the final restore result.
    Clear();
    lastRestoreSucceeded.store(controller.restored());
    runningState.store(0);
}

void QuickTime::PublishUsbStatus(const orvenk::UsbSessionStatus& status)
{
    // Skipped when no table is installed or the table has no usb_status member.
    if (!g_isInit.load() || !g_FuncCallback.usb_status) return;
    g_FuncCallback.usb_status(userData, orvenk::UsbSessionStateName(status.state), status.detail.c_str());
}

UsbPnpEvent QuickTime::WaitForPnpEvent(std::chrono::milliseconds timeout)
{
    // Stop-aware: a Stop event or a stop request ends the wait with Stop.
    return WaitForPnpEventInternal(timeout, true);
}

UsbPnpEvent QuickTime::WaitForPnpEventInternal(std::chrono::milliseconds timeout, bool stopAware)
{
    // A negative timeout counts as zero, so the loop checks the queue and the stop request once
    // and returns None if neither is set. The deadline uses the injected clock, so tests decide
    // how long the wait lasts.
    const uint64_t deadline = Tick() + uint64_t(std::max<int64_t>(timeout.count(), 0));
    std::unique_lock lock(eventMutex);
    for (;;) {
        while (!events.empty()) {
            UsbPnpEvent event = events.front();
            events.pop_front();
            // When the wait is not stop-aware, Stop events are taken off and dropped so they do
            // not end it.
            if (stopAware || event != UsbPnpEvent::Stop) return event;
        }
        if (stopAware && StopRequested()) return UsbPnpEvent::Stop;
        const uint64_t now = Tick();
        if (now >= deadline) break;
        // The wait may return early or spuriously; the loop rechecks the queue and recomputes the
        // remaining time.
        clock->WaitFor(eventSignal, lock, std::chrono::milliseconds(deadline - now));
    }
    if (stopAware && StopRequested()) return UsbPnpEvent::Stop;
    return UsbPnpEvent::None;
}

void QuickTime::CloseHandle()
{
    if (handle) {
        if (claimedInterface >= 0) {
            const int number = claimedInterface;
            // claimedInterface is cleared before the release call so a failed release is never
            // tried again. The failure is only logged, and the handle is closed anyway.
            claimedInterface = -1;
            const int result = usb_release_interface(handle, number);
            if (result != 0) mLog("usb_release_interface failed: interface=%d result=%d", number, result);
        }
        usb_close(handle);
        handle = nullptr;
    }
    // device is cleared even without a handle, so DescriptorFingerprint returns 0 after any close.
    device = nullptr;
}

void QuickTime::Clear()
{
    // CloseHandle releases the interface while claimedInterface still names it; the later reset to
    // -1 covers only the case with no handle.
    CloseHandle();
    needClockRef = 0;
    needPacket.clear();
    firstAudioSeen = false;
    firstAudioPtsMs = firstAudioLocalMs = lastAudioPtsMs = lastAudioLocalMs = 0;
    localClock.SetID(0, Tick());
    audioClock.SetID(0, Tick());
    deviceAudioClockRef = 0;
    audioHeadMissing = true;
    bFirstProcessVideo = true;
    videoHeadSet = false;
    videoConnectSignalled = false;
    streamsStarted = false;
    claimedInterface = -1;
    muxEndpoints = end_point_data();
    qtEndpoints = end_point_data();
    // Unread framing bytes from a previous session are dropped so the next session starts at a
    // packet boundary.
    reassembly.clear();
    consumed = 0;
}

UsbTransportResult QuickTime::Stream()
{
    return ReceiveLoop();
}

UsbTransportResult QuickTime::Drain()
{
    if (devicePresent.load()) {
        // With the phone present, the streams get up to 1500 ms to stop. If the phone vanishes
        // meanwhile, the result is DeviceMissing whatever the stop returned.
        const bool ok = StopStreamsGracefully(1500);
        if (devicePresent.load()) return ok ? UsbTransportResult::Ok : UsbTransportResult::StreamFailed;
        return UsbTransportResult::DeviceMissing;
    }
    // Without the phone nothing can be sent, so the streams are only marked as stopped.
    streamsStarted = false;
    return UsbTransportResult::DeviceMissing;
}

int QuickTime::ReadBulk(uint8_t* buffer, int size, int timeoutMs)
{
    // Returns kRefused without an open handle or a chosen IN endpoint.
    if (!handle || qtEndpoints.inEndpoint == 0) return kRefused;
    int result = usb_bulk_read(handle, qtEndpoints.inEndpoint, reinterpret_cast<char*>(buffer), size, timeoutMs);
    // The library's time-out code is mapped to kReadTimeout so callers compare one constant; other
    // negative codes and byte counts pass through unchanged.
    return result == kLibraryTimeout ? kReadTimeout : result;
}

int QuickTime::WriteBulk(const std::vector<uint8_t>& bytes, int timeoutMs)
{
    if (!handle || bytes.empty()) return kRefused;
    std::vector<uint8_t> copy(bytes);  // the library takes a writable buffer
    int result = usb_bulk_write(handle, qtEndpoints.outEndpoint, reinterpret_cast<char*>(copy.data()), int(copy.size()),
                                timeoutMs);
    return result == kLibraryTimeout ? kReadTimeout : result;
}

int QuickTime::ReadQTBulk(std::vector<uint8_t>& packet, int timeoutMs)
{
    // packet is emptied first, so on any non-positive return it holds nothing.
    packet.clear();
    for (;;) {
        // Bytes before `consumed` were already handed out; only the rest are scanned for the next
        // frame.
        const size_t waiting = reassembly.size() - consumed;
        if (waiting >= 4) {
            const uint8_t* p = reassembly.data() + consumed;
            // The first four bytes hold the frame's little-endian length, which counts the prefix
            // itself. For example, bytes 10 00 00 00 give 16, so a 16-byte frame is returned once
            // at least 16 bytes are waiting.
            const uint32_t length = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            // A length below 4 cannot cover its own prefix, and one above the cap is refused. The
            // buffer is dropped because no later frame boundary can be found from it.
            if (length < 4 || length > kMaxPacketBytes) {
                reassembly.clear();
                consumed = 0;
                mLog("QuickTime stream rejected malformed packet framing");
                return kRefused;
            }
            if (waiting >= length) {
                packet.assign(p, p + length);
                consumed += length;
                // Once every byte is consumed the buffer is emptied, so the next read starts at
                // offset zero without an erase.
                if (consumed == reassembly.size()) {
                    reassembly.clear();
                    consumed = 0;
                }
                return int(length);
            }
        }
        const int read = ReadBulk(readBuffer.data(), int(readBuffer.size()), timeoutMs);
        // A time-out, an error or a zero-length read is returned as is, and any partial frame is
        // kept for the next call.
        if (read <= 0) return read;
        // Consumed bytes are erased only before new data is appended, so several frames from one
        // read are handed out without moving memory.
        reassembly.erase(reassembly.begin(), reassembly.begin() + ptrdiff_t(consumed));
        consumed = 0;
        // For example, 0x9F0000 waiting bytes plus a 0x10000-byte read make exactly 0xA00000 and
        // are kept; one more byte would be refused.
        if (reassembly.size() + size_t(read) > kMaxBacklogBytes) {
            reassembly.clear();
            mLog("QuickTime stream exceeded framing buffer limit");
            return kRefused;
        }
        reassembly.insert(reassembly.end(), readBuffer.begin(), readBuffer.begin() + read);
    }
}

int QuickTime::SendQTBulk(const std::vector<uint8_t>& bytes, int timeoutMs)
{
    if (!handle || bytes.empty()) return kRefused;
    // Clamps the time-out to 1000..5000 ms: zero or a negative value gives 1000, and 8000 gives
    // 5000.
    const int timeout = timeoutMs <= 0 ? 1000 : (timeoutMs > 5000 ? 5000 : timeoutMs);
    return WriteBulk(bytes, timeout);
}

namespace {

// Formats a host message into a bounded buffer and hands it to `sink` (when the host gave one).
template <class Sink>
void formatTo(Sink sink, void* userData, const char* format, va_list args)
{
    // A null sink drops the message without formatting it.
    if (!sink) return;
    char text[kLogBytes] = {};
    if (std::vsnprintf(text, sizeof text, format, args) < 0) return;
    sink(userData, text);
}

}  // namespace

void QuickTime::mLog(const char* format, ...)
{
    // With no table installed there is no sink, and the arguments are never read.
    if (!g_isInit.load()) return;
    va_list args;
    va_start(args, format);
    formatTo(g_FuncCallback.log, userData, format, args);
    va_end(args);
}

void QuickTime::mMessage(const char* format, ...)
{
    if (!g_isInit.load()) return;
    va_list args;
    va_start(args, format);
    formatTo(g_FuncCallback.message, userData, format, args);
    va_end(args);
}

// The do/while wrapper makes the macro act as one statement, even after an if without braces.
#define QT_FORWARD(member, ...)                                                           \
    do {                                                                                  \
        if (g_isInit.load() && g_FuncCallback.member) g_FuncCallback.member(__VA_ARGS__); \
    } while (0)

void QuickTime::mAudioInit(int bits, int channels, int rate, int always1)
{
    QT_FORWARD(audio_init, userData, bits, channels, rate, always1);
}
void QuickTime::mAudioProcess(const uint8_t* bytes, int length)
{
    QT_FORWARD(audio_process, userData, bytes, length);
}
void QuickTime::mVideoConnect()
{
    QT_FORWARD(video_connect, userData);
}
void QuickTime::mVideoDisConnect()
{
    QT_FORWARD(video_disconnect, userData);
}
void QuickTime::mVideoFormat(unsigned int width, unsigned int height)
{
    QT_FORWARD(video_format, userData, width, height);
}
void QuickTime::mVideoParameterSets(const uint8_t* sps, unsigned int spsLength, const uint8_t* pps,
                                    unsigned int ppsLength)
{
    QT_FORWARD(video_parameter_sets, userData, sps, spsLength, pps, ppsLength);
}
void QuickTime::mVideoH264Sample(const uint8_t* bytes, unsigned int length, int64_t pts100ns)
{
    QT_FORWARD(video_h264_sample, userData, bytes, length, pts100ns);
}
void QuickTime::mVideoH264Slice(const uint8_t* bytes, unsigned int length)
{
    QT_FORWARD(video_h264_slice, userData, bytes, length);
}
