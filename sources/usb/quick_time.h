#pragma once

#include "sources/usb/my_clock.h"
#include "sources/usb/phone_device.h"
#include "sources/usb/quick_time_callbacks.h"
#include "sources/usb/usb_session.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct usb_device;
struct usb_dev_handle;

// One interface the transport found: configuration and interface number with the
// chosen bulk endpoints; -1 and 0 stand for none.
struct end_point_data {
    int configuration = -1;
    int interfaceNumber = -1;
    uint8_t inEndpoint = 0;
    int inMaxPacket = -1;
    uint8_t outEndpoint = 0;
    int outMaxPacket = -1;
};

// The clock of a capture session: the controller's waits and the millisecond tick of
// the protocol clocks, the restore deadline and the drain. Tests drive their own.
class QuickTimeClock : public orvenk::UsbSessionClock {
public:
    virtual uint64_t TickMs() = 0;
    // Waits on `signal` (with `lock` held) for at most `time`; may return early.
    virtual void WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                         std::chrono::milliseconds time) = 0;
};

class SystemQuickTimeClock : public QuickTimeClock {
public:
    void SleepFor(std::chrono::milliseconds time) override;
    uint64_t TickMs() override;
    void WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds time) override;
};

// What the transport asks of the machine besides USB; empty members take the system's.
struct QuickTimeEnvironment {
    std::shared_ptr<QuickTimeClock> clock;
    // The phones on the bus with any driver, for the presence check of the restore.
    std::function<std::vector<PhoneDevice>()> connectedPhones;
};

class CMSampleBuffer;

// The iPhone screen-capture source on USB for one channel: one capture thread per
// Start, on which the session controller drives this object as its transport, the
// protocol runs and every table callback is made.
//
// Threads: Init, SetUserData, Start, Stop, WaitForStop, GetRunningState,
// LastRestoreSucceeded and destruction on the host's thread; NotifyPnpEvent on any
// thread; everything else on the capture thread.
class QuickTime : public orvenk::UsbTransport {
public:
    explicit QuickTime(QuickTimeEnvironment environment = {});
    ~QuickTime() override;
    QuickTime(const QuickTime&) = delete;
    QuickTime& operator=(const QuickTime&) = delete;

    // Installs the process-wide table; the first one stays for the life of the process.
    static bool Init(const quick_time_callbacks_t* callbacks);
    static bool isInit();
    void SetUserData(void* user) { userData = user; }

    // 0 started, 4 refused (a thread still runs, the serial does not fit, or no thread).
    int Start(const char* serialText);
    void Stop();
    // kWaitForever waits without a limit.
    bool WaitForStop(unsigned long milliseconds);
    static constexpr unsigned long kWaitForever = 0xFFFFFFFFUL;
    int GetRunningState() const { return runningState.load(); }
    bool LastRestoreSucceeded() const { return lastRestoreSucceeded.load(); }
    void NotifyPnpEvent(orvenk::UsbPnpEvent event);

    bool CheckStatus() const { return runningState.load() == 1; }
    bool CheckStreamStatus() const { return runningState.load() == 1 && !abortStreaming.load(); }
    void PublishUsbStatus(const orvenk::UsbSessionStatus& status);
    void Close() { CloseHandle(); }
    int SendQTBulk(const std::vector<uint8_t>& bytes, int timeoutMs);

    void mAudioInit(int bits, int channels, int rate, int always1);
    void mAudioProcess(const uint8_t* bytes, int length);
    void mVideoConnect();
    void mVideoDisConnect();
    void mVideoFormat(unsigned int width, unsigned int height);
    void mVideoParameterSets(const uint8_t* sps, unsigned int spsLength, const uint8_t* pps, unsigned int ppsLength);
    void mVideoH264Sample(const uint8_t* bytes, unsigned int length, int64_t pts100ns);
    void mVideoH264Slice(const uint8_t* bytes, unsigned int length);

    // orvenk::UsbTransport, on the capture thread.
    orvenk::UsbDescriptorSnapshot ReadDescriptorSnapshot() override;
    void CloseHandle() override;
    orvenk::UsbTransportResult SendVendorActivation(const orvenk::UsbDescriptorSnapshot& baseline) override;
    orvenk::UsbPnpEvent WaitForPnpEvent(std::chrono::milliseconds timeout) override;
    orvenk::UsbTransportResult OpenForStreaming() override;
    orvenk::UsbTransportResult Stream() override;
    orvenk::UsbTransportResult Drain() override;
    orvenk::UsbTransportResult Restore(const orvenk::UsbDescriptorSnapshot& baseline) override;
    bool StopRequested() const override { return runningState.load() != 1; }

    // Device side, also offered on their own.
    int OpenDeviceBySerial(const std::string& wanted);
    bool ReadCurrentConfigurations();
    bool FindConfigurations(end_point_data& mux, end_point_data& qt, int preferred);
    bool IsVendorActivationConfiguration(int configuration) const;
    bool SetQTConfigAndInterface();
    bool GetActiveConfiguration(int* configuration);
    int GetQuickTimeMode();
    uint64_t DescriptorFingerprint() const;
    bool HasQuickTimeConfigurationDescriptor();
    bool EnableQTConfig();
    bool ReleaseClaimedInterface();
    orvenk::UsbDescriptorSnapshot ReadOnlyPreflightSnapshot();

    // Protocol, on the capture thread.
    orvenk::UsbTransportResult ReceiveLoop();
    bool StopStreamsGracefully(unsigned long timeoutMs);
    void ReceiveSyncPacket(const std::vector<uint8_t>& packet);
    void ReceiveAsynPacket(const std::vector<uint8_t>& packet, bool& error);
    void SendHPD1();
    void SendHPA1(uint64_t clockRef);
    int SendAsyncStreamControl(uint64_t clockRef, uint32_t code);

    static constexpr int kReadTimeout = -116;
    static constexpr int kRefused = -22;
    static constexpr size_t kSerialBytes = 64;

private:
    friend class QuickTimeTestAccess;

    void ReceiveSyncPacket_CWPA(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_AFMT(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_CVRP(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_CLOK(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_TIME(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_SKEW(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_OG(const std::vector<uint8_t>& packet);
    void ReceiveSyncPacket_STOP(const std::vector<uint8_t>& packet);
    void ReceiveAsynPacket_CMSampleBuffer(const std::vector<uint8_t>& packet, uint32_t mediaType, bool& error);
    void DeliverAudio(const CMSampleBuffer& buffer, bool& error);
    void DeliverVideo(const CMSampleBuffer& buffer, bool& error);
    void SendReply(uint64_t correlation, const uint8_t* payload, size_t length);
    int WriteBulk(const std::vector<uint8_t>& bytes, int timeoutMs);
    int ReadBulk(uint8_t* buffer, int size, int timeoutMs);

    void SyncExec();
    void cast_screen_thread();
    orvenk::UsbPnpEvent WaitForPnpEventInternal(std::chrono::milliseconds timeout, bool stopAware);
    void Clear();
    int ReadQTBulk(std::vector<uint8_t>& packet, int timeoutMs);
    void mLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void mMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool PhoneStillPresent();
    uint64_t Tick() { return clock->TickMs(); }

    static quick_time_callbacks_t g_FuncCallback;
    static std::atomic<bool> g_isInit;

    int displayWidth = 2160;
    int displayHeight = 3840;
    std::vector<orvenk::UsbConfigurationSnapshot> configurations;
    std::vector<uint8_t> rawDescriptors;
    std::atomic<int> runningState{0};
    std::atomic<bool> lastRestoreSucceeded{true};
    std::thread threadHandle;
    // Told by the capture thread as its last act, so that a bounded wait for its end is
    // possible; shared because the thread may outlive a forgotten handle.
    struct ThreadEnd {
        std::mutex mutex;
        std::condition_variable signal;
        bool ended = false;
    };
    std::shared_ptr<ThreadEnd> threadEnded;
    std::mutex threadMutex;
    bool activationIssued = false;
    bool configurationChanged = false;
    bool streamsStarted = false;
    int claimedInterface = -1;
    // Set by Stop and NotifyPnpEvent on other threads, polled by the capture thread.
    std::atomic<bool> abortStreaming{false};
    std::atomic<bool> devicePresent{false};
    std::mutex eventMutex;
    std::condition_variable eventSignal;
    std::deque<orvenk::UsbPnpEvent> events;
    std::shared_ptr<QuickTimeClock> clock;
    std::function<std::vector<PhoneDevice>()> listPhones;
    void* userData = nullptr;
    char serial[kSerialBytes] = {};
    struct usb_device* device = nullptr;
    usb_dev_handle* handle = nullptr;
    end_point_data muxEndpoints;
    end_point_data qtEndpoints;

    // Protocol state, reset by Clear.
    uint64_t needClockRef = 0;
    std::vector<uint8_t> needPacket;
    bool firstAudioSeen = false;
    uint64_t firstAudioPtsMs = 0, firstAudioLocalMs = 0;
    uint64_t lastAudioPtsMs = 0, lastAudioLocalMs = 0;
    MyClock localClock;
    MyClock audioClock;
    uint64_t deviceAudioClockRef = 0;
    bool audioHeadMissing = true;
    bool bFirstProcessVideo = true;
    bool videoHeadSet = false;
    bool videoConnectSignalled = false;

    std::vector<uint8_t> readBuffer;
    std::vector<uint8_t> reassembly;
    size_t consumed = 0;
};
