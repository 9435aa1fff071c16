/*
 * Drives one capture session through its states against a UsbTransport and a clock that can be
 * replaced. Run reads a stable baseline of the phone's descriptors and refuses a missing,
 * unreadable, busy or incompatible phone. It then sends the vendor activation, waits for the phone
 * to re-enumerate in a usable mode, opens it and streams. Every ending after activation goes
 * through Finish, which drains an opened stream, restores the baseline and publishes Released or
 * Failed; endings before activation only close the handle and publish Failed.
 * ParseUsbConfiguration separately checks and summarises a raw configuration descriptor.
 */
#include "sources/usb/usb_session.h"

#include <cerrno>
#include <ctime>

namespace orvenk {

namespace {

// Preflight spends at most 8 passes, each a stable read plus a 250 ms event wait. Re-enumeration
// allows 12 passes with 500 ms waits. Each stable read itself takes up to 8 tries.
constexpr int kPreflightPasses = 8;
constexpr int kStableReadTries = 8;
constexpr int kReenumerationPasses = 12;
constexpr std::chrono::milliseconds kSettleTime{250};
constexpr std::chrono::milliseconds kPreflightEventWait{250};
constexpr std::chrono::milliseconds kReenumerationEventWait{500};

}  // namespace

const char* UsbSessionStateName(UsbSessionState state)
{
    switch (state) {
        case Waiting:
            return "Waiting";
        case Preflight:
            return "Preflight";
        case Activating:
            return "Activating";
        case AwaitingReenumeration:
            return "AwaitingReenumeration";
        case Opening:
            return "Opening";
        case Streaming:
            return "Streaming";
        case Draining:
            return "Draining";
        case Restoring:
            return "Restoring";
        case Released:
            return "Released";
        default:
            return "Failed";
    }
}

// Ok and Stopped map to an empty word, so their Released line carries no detail; any result not
// listed becomes stream_failed.
const char* UsbTransportResultWord(UsbTransportResult result)
{
    switch (result) {
        case UsbTransportResult::Ok:
        case UsbTransportResult::Stopped:
            return "";
        case UsbTransportResult::DeviceMissing:
            return "device_missing";
        case UsbTransportResult::DeviceBusy:
            return "device_busy";
        case UsbTransportResult::DriverNotReady:
            return "driver_not_ready";
        case UsbTransportResult::DriverIncompatible:
            return "driver_incompatible";
        case UsbTransportResult::TransportTimeout:
            return "transport_timeout";
        default:
            return "stream_failed";
    }
}

void SystemUsbSessionClock::SleepFor(std::chrono::milliseconds time)
{
    if (time.count() <= 0) return;
    // For example, 1250 ms becomes 1 s and 250,000,000 ns. A sleep cut short by a signal goes on
    // with the time that was left.
    timespec request{time_t(time.count() / 1000), long(time.count() % 1000) * 1'000'000L};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

UsbSessionController::UsbSessionController(UsbTransport& transport, UsbSessionClock& clock, Publisher publisher)
    : transport_(transport), clock_(clock), publisher_(std::move(publisher))
{}

void UsbSessionController::Publish(UsbSessionState state, std::string detail)
{
    if (!publisher_) return;
    // Each status carries the current activation flag alongside the state and detail.
    publisher_(UsbSessionStatus{state, std::move(detail), activationIssued_});
}

// A reading counts only when two readings a quarter of a second apart agree: a phone
// that is re-enumerating answers differently from one moment to the next.
std::optional<UsbDescriptorSnapshot> UsbSessionController::StableRead()
{
    // Each handle is closed after its read. A stop request, or 8 pairs that disagree, give no
    // reading.
    for (int attempt = 0; attempt < kStableReadTries; ++attempt) {
        if (transport_.StopRequested()) return std::nullopt;
        UsbDescriptorSnapshot first = transport_.ReadDescriptorSnapshot();
        transport_.CloseHandle();
        clock_.SleepFor(kSettleTime);
        UsbDescriptorSnapshot second = transport_.ReadDescriptorSnapshot();
        transport_.CloseHandle();
        if (first == second) return second;
    }
    return std::nullopt;
}

UsbTransportResult UsbSessionController::EndBeforeActivation(UsbTransportResult result)
{
    transport_.CloseHandle();
    Publish(Failed, UsbTransportResultWord(result));
    return result;
}

UsbTransportResult UsbSessionController::Run()
{
    Publish(Preflight, {});

    for (int pass = 0; pass < kPreflightPasses; ++pass) {
        if (transport_.StopRequested()) break;
        // A pass without an agreed reading stores a default snapshot. The loop ends once the phone
        // is present, after the last pass, or on a stop request or a Stop event.
        baseline_ = StableRead().value_or(UsbDescriptorSnapshot{});
        if (baseline_.present) break;
        if (transport_.WaitForPnpEvent(kPreflightEventWait) == UsbPnpEvent::Stop) break;
    }

    // Nothing has been sent to the phone yet, so these endings neither drain nor restore.
    if (transport_.StopRequested()) return EndBeforeActivation(UsbTransportResult::Stopped);
    // The first failing test, in this order, picks the detail word: a missing phone, unread
    // descriptors, a busy mode, then an incompatible configuration.
    if (!baseline_.present) return EndBeforeActivation(UsbTransportResult::DeviceMissing);
    if (!baseline_.descriptorsRead) return EndBeforeActivation(UsbTransportResult::DriverNotReady);
    if (baseline_.mode == 2 || (baseline_.mode == 0 && baseline_.inQuickTimeConfiguration))
        return EndBeforeActivation(UsbTransportResult::DeviceBusy);
    if (!baseline_.compatible || !baseline_.activationAllowed || baseline_.active <= 0 || baseline_.mux < 0)
        return EndBeforeActivation(UsbTransportResult::DriverIncompatible);
    if (transport_.StopRequested()) return EndBeforeActivation(UsbTransportResult::Stopped);

    // The flag is set before publishing, so the Activating status already reports activation as
    // issued.
    activationIssued_ = true;
    Publish(Activating, {});
    UsbTransportResult activation = transport_.SendVendorActivation(baseline_);
    transport_.CloseHandle();
    switch (activation) {
        case UsbTransportResult::Ok:
            break;
        // Refusals decided before the request went out: the phone is untouched.
        case UsbTransportResult::DeviceMissing:
        case UsbTransportResult::DeviceBusy:
        case UsbTransportResult::DriverNotReady:
        case UsbTransportResult::DriverIncompatible:
            activationIssued_ = false;
            return Fail(activation);
        // Any other activation result may have reached the phone, so it goes through Finish, which
        // restores the baseline.
        default:
            return Finish(activation);
    }

    Publish(AwaitingReenumeration, {});
    bool ready = false;
    for (int pass = 0; pass < kReenumerationPasses; ++pass) {
        if (transport_.StopRequested()) break;
        std::optional<UsbDescriptorSnapshot> reading = StableRead();
        // The phone is ready only when a stable reading shows it present, with descriptors read,
        // qtAvailable set and a mode other than 1.
        if (reading && reading->present && reading->descriptorsRead && reading->qtAvailable && reading->mode != 1) {
            ready = true;
            break;
        }
        if (transport_.WaitForPnpEvent(kReenumerationEventWait) == UsbPnpEvent::Stop) break;
    }
    if (transport_.StopRequested()) return Finish(UsbTransportResult::Stopped);
    if (!ready) return Finish(UsbTransportResult::TransportTimeout);

    Publish(Opening, {});
    UsbTransportResult open = transport_.OpenForStreaming();
    if (open != UsbTransportResult::Ok) return Finish(open);
    // opened_ is set only after a successful open, so Finish drains only a transport that was
    // opened.
    opened_ = true;
    if (transport_.StopRequested()) return Finish(UsbTransportResult::Stopped);

    Publish(Streaming, {});
    return Finish(transport_.Stream());
}

UsbTransportResult UsbSessionController::Fail(UsbTransportResult result)
{
    transport_.CloseHandle();
    Publish(Failed, UsbTransportResultWord(result));
    return result;
}

UsbTransportResult UsbSessionController::Finish(UsbTransportResult result)
{
    if (opened_) {
        Publish(Draining, {});
        UsbTransportResult drain = transport_.Drain();
        // A failed drain replaces a plain stop, never an error that ended the stream.
        if (drain != UsbTransportResult::Ok && result == UsbTransportResult::Stopped)
            result = drain == UsbTransportResult::DeviceMissing ? UsbTransportResult::Stopped : drain;
    }
    transport_.CloseHandle();
    Publish(Restoring, {});
    UsbTransportResult restore = transport_.Restore(baseline_);
    transport_.CloseHandle();
    // A phone that is gone needs no restore.
    restored_ = restore == UsbTransportResult::Ok || restore == UsbTransportResult::DeviceMissing;
    // A failed restore returns the restore's own result and leaves activationIssued_ set, so the
    // Failed status reports activation as still issued.
    if (!restored_) {
        Publish(Failed, "restore_failed");
        return restore;
    }
    activationIssued_ = false;
    Publish(Released, UsbTransportResultWord(result));
    return result;
}

std::optional<UsbConfigurationSnapshot> ParseUsbConfiguration(std::span<const unsigned char> bytes)
{
    const size_t n = bytes.size();
    // Per the USB standard, a configuration descriptor starts with length 9 and type 2, and byte 5
    // is its configuration value, which must be nonzero. Bytes 2 and 3 hold the little-endian
    // total length, which must equal the span exactly.
    if (n < 9 || bytes[0] != 9 || bytes[1] != 2 || bytes[5] == 0) return std::nullopt;
    if (size_t(bytes[2] | (bytes[3] << 8)) != n) return std::nullopt;

    UsbConfigurationSnapshot snapshot;
    snapshot.configuration = bytes[5];
    unsigned expectedEndpoints = 0;
    unsigned seenEndpoints = 0;
    size_t offset = 9;
    while (offset < n) {
        const size_t remaining = n - offset;
        // One trailing byte cannot hold a length and a type. A length below 2 cannot cover its own
        // two header bytes, and a zero length would never advance the offset.
        if (remaining == 1) return std::nullopt;
        const size_t length = bytes[offset];
        const unsigned char type = bytes[offset + 1];
        if (length <= 1 || length > remaining) return std::nullopt;
        const unsigned char* d = bytes.data() + offset;
        // Type 4 is an interface descriptor. The previous interface must have had all its declared
        // endpoints, and a repeated pair of interface number and alternate setting is rejected.
        if (type == 4) {
            if (length < 9) return std::nullopt;
            if (!snapshot.interfaces.empty() && seenEndpoints != expectedEndpoints) return std::nullopt;
            for (const UsbInterfaceSnapshot& known : snapshot.interfaces)
                if (known.number == d[2] && known.alternate == d[3]) return std::nullopt;
            UsbInterfaceSnapshot entry;
            entry.number = d[2];
            entry.alternate = d[3];
            entry.interfaceClass = d[5];
            entry.subclass = d[6];
            entry.protocol = d[7];
            snapshot.interfaces.push_back(entry);
            expectedEndpoints = d[4];
            seenEndpoints = 0;
        } else if (type == 5) {
            // Type 5 is an endpoint descriptor. It must follow an interface and not exceed that
            // interface's declared count, and endpoint number 0 or a zero packet size from the low
            // 11 bits is rejected.
            if (length < 7 || snapshot.interfaces.empty() || seenEndpoints + 1 > expectedEndpoints) return std::nullopt;
            ++seenEndpoints;
            const unsigned char address = d[2];
            const uint16_t maxPacket = uint16_t((d[4] | (d[5] << 8)) & 0x7FF);
            if ((address & 0x0F) == 0 || maxPacket == 0) return std::nullopt;
            // Only bulk endpoints are recorded. For each direction, with bit 7 of the address
            // marking in, the endpoint with the larger packet size wins, and the first one wins on
            // a tie.
            if ((d[3] & 3) == 2) {
                UsbInterfaceSnapshot& entry = snapshot.interfaces.back();
                if (address & 0x80) {
                    if (maxPacket > entry.inMaxPacket) {
                        entry.inEndpoint = address;
                        entry.inMaxPacket = maxPacket;
                    }
                } else if (maxPacket > entry.outMaxPacket) {
                    entry.outEndpoint = address;
                    entry.outMaxPacket = maxPacket;
                }
            }
        }
        offset += length;
    }
    // The last interface must also be complete, so one declaring 2 endpoints followed by a single
    // endpoint descriptor is rejected.
    if (snapshot.interfaces.empty() || seenEndpoints != expectedEndpoints) return std::nullopt;
    return snapshot;
}

}  // namespace orvenk
