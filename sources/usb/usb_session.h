#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One USB screen-capture session of one iPhone, as a policy over an abstract transport
// and clock: preflight, activation, re-enumeration, opening, streaming, draining and
// restoring. Everything here runs on the capture thread that owns the controller; only
// UsbTransport::StopRequested and UsbTransport::WaitForPnpEvent look across threads.
namespace orvenk {

enum UsbSessionState : int32_t {
    Waiting = 0,
    Preflight = 1,
    Activating = 2,
    AwaitingReenumeration = 3,
    Opening = 4,
    Streaming = 5,
    Draining = 6,
    Restoring = 7,
    Released = 8,
    Failed = 9,
};

enum class UsbTransportResult : int32_t {
    Ok = 0,
    Stopped = 1,
    DeviceMissing = 2,
    DeviceBusy = 3,
    DriverNotReady = 4,
    DriverIncompatible = 5,
    TransportTimeout = 6,
    StreamFailed = 7,
};

enum class UsbPnpEvent : int32_t {
    None = 0,
    Arrived = 1,
    Removed = 2,
    Stop = 3,
};

// The name the host receives with a status; every value above 8 is "Failed".
const char* UsbSessionStateName(UsbSessionState state);
// The word published with Failed and Released; empty for Ok and Stopped, the word of
// StreamFailed for any value above 7.
const char* UsbTransportResultWord(UsbTransportResult result);

struct UsbSessionStatus {
    UsbSessionState state = Waiting;
    std::string detail;
    bool activationIssued = false;
};

struct UsbDescriptorSnapshot {
    bool present = false;
    bool descriptorsRead = false;
    bool compatible = false;
    bool activationAllowed = false;
    bool qtAvailable = false;
    bool inQuickTimeConfiguration = false;
    int32_t mode = 0;
    int32_t active = -1;
    int32_t mux = -1;
    int32_t qt = -1;
    uint64_t fingerprint = 0;

    bool operator==(const UsbDescriptorSnapshot&) const = default;
};

struct UsbInterfaceSnapshot {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    uint8_t inEndpoint = 0;
    uint8_t outEndpoint = 0;
    uint16_t inMaxPacket = 0;
    uint16_t outMaxPacket = 0;
};

struct UsbConfigurationSnapshot {
    uint8_t configuration = 0;
    std::vector<UsbInterfaceSnapshot> interfaces;
};

// One raw configuration descriptor with everything below it; nothing when any length,
// count or endpoint in it does not add up.
std::optional<UsbConfigurationSnapshot> ParseUsbConfiguration(std::span<const unsigned char> bytes);

// The device side of a session. Every operation but StopRequested runs on the capture
// thread; StopRequested may turn true at any moment from another thread.
class UsbTransport {
public:
    virtual ~UsbTransport() = default;
    virtual UsbDescriptorSnapshot ReadDescriptorSnapshot() = 0;
    virtual void CloseHandle() = 0;
    virtual UsbTransportResult SendVendorActivation(const UsbDescriptorSnapshot& baseline) = 0;
    virtual UsbPnpEvent WaitForPnpEvent(std::chrono::milliseconds timeout) = 0;
    virtual UsbTransportResult OpenForStreaming() = 0;
    virtual UsbTransportResult Stream() = 0;
    virtual UsbTransportResult Drain() = 0;
    virtual UsbTransportResult Restore(const UsbDescriptorSnapshot& baseline) = 0;
    virtual bool StopRequested() const = 0;
};

class UsbSessionClock {
public:
    virtual ~UsbSessionClock() = default;
    virtual void SleepFor(std::chrono::milliseconds time) = 0;
};

// Sleeps the calling thread for the whole time, resuming after signals.
class SystemUsbSessionClock : public UsbSessionClock {
public:
    void SleepFor(std::chrono::milliseconds time) override;
};

class UsbSessionController {
public:
    using Publisher = std::function<void(const UsbSessionStatus&)>;

    // Neither the transport nor the clock is owned; both outlive the controller.
    UsbSessionController(UsbTransport& transport, UsbSessionClock& clock, Publisher publisher);

    // The whole session; call once, then read restored().
    UsbTransportResult Run();
    UsbTransportResult Fail(UsbTransportResult result);
    UsbTransportResult Finish(UsbTransportResult result);
    void Publish(UsbSessionState state, std::string detail);

    // False only when the phone may have been left switched (a restore that failed).
    bool restored() const { return restored_; }
    bool activationIssued() const { return activationIssued_; }
    const UsbDescriptorSnapshot& baseline() const { return baseline_; }

private:
    std::optional<UsbDescriptorSnapshot> StableRead();
    UsbTransportResult EndBeforeActivation(UsbTransportResult result);

    UsbTransport& transport_;
    UsbSessionClock& clock_;
    Publisher publisher_;
    UsbDescriptorSnapshot baseline_;
    bool activationIssued_ = false;
    bool opened_ = false;
    bool restored_ = true;
};

}  // namespace orvenk
