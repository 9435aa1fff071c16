// The device side of the screen-capture transport: finding the phone by its serial,
// reading its descriptors, switching it to its screen-capture configuration and back.
#include "sources/usb/quick_time.h"

#include <usb.h>

#include <algorithm>
#include <cstring>

using orvenk::UsbDescriptorSnapshot;
using orvenk::UsbTransportResult;

namespace {

// Vendor id checked against both the library's device list and the live device descriptor.
constexpr uint16_t kAppleVendor = 0x05AC;
// Time-out for the standard and mode queries; the vendor switch requests get the longer
// kVendorTimeoutMs.
constexpr int kControlTimeoutMs = 500;
constexpr int kVendorTimeoutMs = 1000;
// Seed and multiplier of the descriptor hash: each byte is XORed in, then the hash is multiplied
// modulo 2^64.
constexpr uint64_t kFingerprintBasis = 0x14650FB0739D0383ULL;
constexpr uint64_t kFingerprintPrime = 0x100000001B3ULL;
// Pause after each close in Restore before the descriptors are read again.
constexpr std::chrono::milliseconds kRestoreSettle{250};
// Once this much time on the injected clock has passed, Restore gives up with TransportTimeout.
constexpr uint64_t kRestoreDeadlineMs = 10'000;

bool is_phone_product(unsigned product)
{
    // Accepts products from 0x1290 to 0x1290+28. Bit (product - 0x1290) of the mask decides, so
    // the shift stays below 29, inside the 32-bit mask.
    if (product < 0x1290 || product > 0x1290 + 28) return false;
    return (0x1F7FF69FU >> (product - 0x1290)) & 1U;
}

bool is_phone(const struct usb_device* dev)
{
    // Reads the descriptor cached in the library's device list, not a live one.
    return dev->descriptor.idVendor == kAppleVendor && is_phone_product(dev->descriptor.idProduct);
}

bool is_capture(const orvenk::UsbInterfaceSnapshot& i)
{
    return i.interfaceClass == 0xFF && i.subclass == 0x2A;
}
bool is_mux(const orvenk::UsbInterfaceSnapshot& i)
{
    return i.interfaceClass == 0xFF && i.subclass == 0xFE;
}
bool is_ptp(const orvenk::UsbInterfaceSnapshot& i)
{
    return i.interfaceClass == 6 && i.subclass == 1 && i.protocol == 1;
}

// The serial as the session names it: a 24-character serial gets its dash after the
// eighth character and upper case, any other is lower-cased.
std::string normalised_serial(const char* text)
{
    std::string s(text);
    // For example, a 24-character serial without '&' or '-' becomes 8 characters, a dash and 16
    // upper-cased characters, 25 in all. A serial containing either character is only lower-cased.
    if (s.size() == 24 && s.find_first_of("&-") == std::string::npos) {
        s.insert(8, "-");
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    } else {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// Drops dashes and upper-cases, so a serial with or without the inserted dash, and in either case,
// gives the same key.
std::string presence_key(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '-') continue;
        out.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return out;
}

int mode_of(const char reply[4], int answered)
{
    // Any reply other than exactly 4 bytes, including a failed request's negative code, reads as
    // mode 0; otherwise only the first byte decides.
    if (answered != 4) return 0;
    if (static_cast<unsigned char>(reply[0]) == 3) return 1;
    if (static_cast<unsigned char>(reply[0]) == 5) return 2;
    return 0;
}

}  // namespace

int QuickTime::OpenDeviceBySerial(const std::string& wanted)
{
    // Rescans buses and devices on every call, so a phone that re-enumerated is found under its
    // new device entry.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            if (!is_phone(dev)) continue;
            usb_dev_handle* opened = usb_open(dev);
            if (!opened) continue;
            // An empty serial takes the first phone that opens.
            if (wanted.empty()) {
                device = dev;
                handle = opened;
                return 0;
            }
            char text[256] = {};
            // Reads the serial string descriptor, leaving one byte for the terminator. A phone
            // whose serial cannot be read is closed and skipped.
            const int got = usb_get_string_simple(opened, dev->descriptor.iSerialNumber, text, sizeof text - 1);
            if (got < 0) {
                usb_close(opened);
                continue;
            }
            // got may equal the space given, so the terminator is written no later than the last
            // byte.
            text[std::min(got, int(sizeof text - 1))] = '\0';
            // `wanted` must already be in normalised form, because only the phone's text is
            // normalised here.
            if (normalised_serial(text) == wanted) {
                device = dev;
                handle = opened;
                return 0;
            }
            // Phones that do not match are closed, so on success only the chosen handle stays
            // open.
            usb_close(opened);
        }
    }
    // 3 means no matching phone could be opened.
    return 3;
}

bool QuickTime::GetActiveConfiguration(int* configuration)
{
    *configuration = -1;
    if (!handle) return false;
    char value = 0;
    // Standard GET_CONFIGURATION request, which returns one byte: the active configuration value.
    // Any other count leaves -1 and returns false.
    if (usb_control_msg(handle, 0x80, 8, 0, 0, &value, 1, kControlTimeoutMs) != 1) return false;
    *configuration = static_cast<unsigned char>(value);
    return true;
}

int QuickTime::GetQuickTimeMode()
{
    if (!handle) return 0;
    char reply[4] = {};
    // Vendor request read back into 4 bytes; mode_of turns the byte count and the first byte into
    // 0, 1 or 2.
    return mode_of(reply, usb_control_msg(handle, 0xC0, 0x45, 0, 0, reply, 4, kControlTimeoutMs));
}

bool QuickTime::ReadCurrentConfigurations()
{
    // Both caches are emptied first, so any failure below leaves them empty.
    configurations.clear();
    rawDescriptors.clear();
    if (!handle) return false;
    unsigned char deviceDescriptor[18] = {};
    // Standard GET_DESCRIPTOR for the device descriptor, read live from the phone instead of the
    // library's cached copy.
    if (usb_control_msg(handle, 0x80, 6, 0x0100, 0, reinterpret_cast<char*>(deviceDescriptor), 18, kControlTimeoutMs) !=
        18)
        return false;
    const unsigned vendor = deviceDescriptor[8] | deviceDescriptor[9] << 8;
    const unsigned product = deviceDescriptor[10] | deviceDescriptor[11] << 8;
    // Byte 17 is the configuration count. A descriptor that is not 18 bytes of type 1, is not from
    // a listed phone, or lists 0 or more than 16 configurations is rejected.
    const unsigned count = deviceDescriptor[17];
    if (deviceDescriptor[0] != 18 || deviceDescriptor[1] != 1 || vendor != kAppleVendor || !is_phone_product(product) ||
        count < 1 || count > 16)
        return false;

    // The raw bytes start with the device descriptor; each configuration's full bytes are appended
    // in index order for the fingerprint.
    std::vector<uint8_t> bytes(deviceDescriptor, deviceDescriptor + 18);
    std::vector<orvenk::UsbConfigurationSnapshot> list;
    for (unsigned i = 0; i < count; ++i) {
        unsigned char head[9] = {};
        // The first 9 bytes of configuration index i carry the total length in bytes 2 and 3, read
        // before the whole block. For example, 0x20 0x00 asks for 32 bytes next.
        if (usb_control_msg(handle, 0x80, 6, int(0x0200 + i), 0, reinterpret_cast<char*>(head), 9, kControlTimeoutMs) !=
            9)
            return false;
        const unsigned total = head[2] | head[3] << 8;
        // A header that is not 9 bytes of type 2, or a total of 8 or less, fails the whole read.
        if (head[0] != 9 || head[1] != 2 || total <= 8) return false;
        std::vector<unsigned char> whole(total);
        if (usb_control_msg(handle, 0x80, 6, int(0x0200 + i), 0, reinterpret_cast<char*>(whole.data()), int(total),
                            kControlTimeoutMs) != int(total))
            return false;
        std::optional<orvenk::UsbConfigurationSnapshot> parsed = orvenk::ParseUsbConfiguration(whole);
        if (!parsed) return false;
        for (const orvenk::UsbInterfaceSnapshot& entry : parsed->interfaces) {
            if (is_capture(entry))
                mLog("QuickTime live interface config=%u number=%u alternate=%u protocol=%u in=0x%02x out=0x%02x",
                     unsigned(parsed->configuration), unsigned(entry.number), unsigned(entry.alternate),
                     unsigned(entry.protocol), unsigned(entry.inEndpoint), unsigned(entry.outEndpoint));
        }
        // Two indexes reporting the same configuration value fail the read, so a lookup by value
        // finds exactly one entry.
        for (const orvenk::UsbConfigurationSnapshot& known : list)
            if (known.configuration == parsed->configuration) return false;
        list.push_back(std::move(*parsed));
        bytes.insert(bytes.end(), whole.begin(), whole.end());
    }
    // The caches are replaced only after every configuration has parsed.
    configurations = std::move(list);
    rawDescriptors = std::move(bytes);
    mLog("QuickTime live descriptor configurations=%u cached=%u", count,
         device ? unsigned(device->descriptor.bNumConfigurations) : 0U);
    return true;
}

bool QuickTime::FindConfigurations(end_point_data& mux, end_point_data& qt, int preferred)
{
    mux = end_point_data();
    qt = end_point_data();
    auto take = [&](end_point_data& record, int configuration, const orvenk::UsbInterfaceSnapshot& entry) {
        // A filled record is replaced only when the new configuration is `preferred` and the held
        // one is not; otherwise the first match wins. For example, capture interfaces in
        // configurations 4 and 5 leave qt at 5 with preferred 5, and at 4 with preferred 1.
        if (record.configuration >= 0 && !(configuration == preferred && record.configuration != preferred)) return;
        record.configuration = configuration;
        record.interfaceNumber = entry.number;
        record.inEndpoint = entry.inEndpoint;
        record.inMaxPacket = entry.inMaxPacket;
        record.outEndpoint = entry.outEndpoint;
        record.outMaxPacket = entry.outMaxPacket;
    };
    for (const orvenk::UsbConfigurationSnapshot& k : configurations) {
        const orvenk::UsbInterfaceSnapshot* muxCandidate = nullptr;
        const orvenk::UsbInterfaceSnapshot* qtCandidate = nullptr;
        for (const orvenk::UsbInterfaceSnapshot& entry : k.interfaces) {
            // Only alternate setting 0 of vendor-class interfaces with both bulk endpoints counts.
            // Within one configuration, the last such interface of each subclass is kept.
            if (entry.alternate != 0 || entry.interfaceClass != 0xFF || !entry.inEndpoint || !entry.outEndpoint)
                continue;
            if (entry.subclass == 0xFE) muxCandidate = &entry;
            if (entry.subclass == 0x2A) qtCandidate = &entry;
        }
        // A configuration with a capture interface counts only for qt, even if it also has a mux
        // interface; mux comes only from configurations without capture.
        if (qtCandidate)
            take(qt, k.configuration, *qtCandidate);
        else if (muxCandidate)
            take(mux, k.configuration, *muxCandidate);
    }
    // True when either record was found; callers check qt themselves.
    return mux.configuration >= 0 || qt.configuration >= 0;
}

bool QuickTime::IsVendorActivationConfiguration(int configuration) const
{
    auto found = std::find_if(configurations.begin(), configurations.end(),
                              [&](const auto& k) { return k.configuration == configuration; });
    if (found == configurations.end() || found->interfaces.empty()) return false;
    bool switchable = false;
    for (const orvenk::UsbInterfaceSnapshot& entry : found->interfaces) {
        // A configuration qualifies only if it has no capture interface and at least one mux or
        // PTP interface; an unknown or empty configuration never qualifies.
        if (is_capture(entry)) return false;
        if (is_mux(entry) || is_ptp(entry)) switchable = true;
    }
    return switchable;
}

uint64_t QuickTime::DescriptorFingerprint() const
{
    // Returns 0 without a device. Otherwise the hash covers exactly the bytes cached by the last
    // ReadCurrentConfigurations, which are empty if that read failed.
    if (!device) return 0;
    uint64_t hash = kFingerprintBasis;
    for (uint8_t byte : rawDescriptors) {
        hash ^= byte;
        hash *= kFingerprintPrime;
    }
    return hash;
}

UsbDescriptorSnapshot QuickTime::ReadDescriptorSnapshot()
{
    // Clear closes any handle and resets protocol state, so each snapshot starts from a fresh
    // open.
    Clear();
    UsbDescriptorSnapshot s;
    s.compatible = true;
    if (OpenDeviceBySerial(serial) != 0) {
        devicePresent.store(false);
        return s;
    }
    devicePresent.store(true);
    s.present = true;
    int active = -1;
    if (GetActiveConfiguration(&active)) {
        s.active = active;
        s.descriptorsRead = ReadCurrentConfigurations();
    } else {
        s.active = -1;
        s.descriptorsRead = false;
    }
    s.mode = GetQuickTimeMode();
    // With active at -1 no configuration is preferred, so the first match wins.
    FindConfigurations(muxEndpoints, qtEndpoints, s.active);
    s.mux = muxEndpoints.configuration;
    s.qt = qtEndpoints.configuration;
    if (s.descriptorsRead) {
        // With descriptors read, activation is allowed from a mux or PTP configuration. It is also
        // allowed when the phone answers mode 1 while already in its capture configuration.
        s.activationAllowed = IsVendorActivationConfiguration(s.active);
        if (qtEndpoints.configuration >= 0 && qtEndpoints.interfaceNumber >= 0) {
            s.qtAvailable = true;
            s.inQuickTimeConfiguration = s.qt == s.active;
            if (s.mode == 1 && s.qt == s.active) s.activationAllowed = true;
        }
    }
    s.fingerprint = DescriptorFingerprint();
    mLog("QuickTime preflight active=%d mux=%d qt=%d qtAvailable=%d activationAllowed=%d compatible=%d mode=%d",
         s.active, s.mux, s.qt, s.qtAvailable ? 1 : 0, s.activationAllowed ? 1 : 0, s.compatible ? 1 : 0, s.mode);
    return s;
}

orvenk::UsbDescriptorSnapshot QuickTime::ReadOnlyPreflightSnapshot()
{
    UsbDescriptorSnapshot s = ReadDescriptorSnapshot();
    // ReadDescriptorSnapshot leaves the handle open on success; this variant closes it.
    CloseHandle();
    return s;
}

UsbTransportResult QuickTime::SendVendorActivation(const UsbDescriptorSnapshot& baseline)
{
    // Reopens from scratch and rereads the descriptors, so the checks use the phone's current
    // state rather than the baseline's.
    CloseHandle();
    if (OpenDeviceBySerial(serial) != 0) return UsbTransportResult::DeviceMissing;
    int active = -1;
    if (!handle || !GetActiveConfiguration(&active)) return UsbTransportResult::DriverNotReady;
    if (!ReadCurrentConfigurations()) return UsbTransportResult::DriverNotReady;
    FindConfigurations(muxEndpoints, qtEndpoints, active);
    char reply[4] = {};
    const int answered = usb_control_msg(handle, 0xC0, 0x45, 0, 0, reply, 4, kControlTimeoutMs);
    const int mode = mode_of(reply, answered);
    // Mode 2 is refused as busy before any other check.
    if (mode == 2) return UsbTransportResult::DeviceBusy;
    const bool modeOne = mode == 1;
    // A phone whose active configuration has moved since the baseline is also treated as busy.
    if (active != baseline.active) return UsbTransportResult::DeviceBusy;
    // Activation needs a mux interface somewhere in the descriptors.
    if (muxEndpoints.configuration < 0) return UsbTransportResult::DriverIncompatible;
    if (!IsVendorActivationConfiguration(active) && !(modeOne && qtEndpoints.configuration == active))
        return UsbTransportResult::DriverIncompatible;
    // Marked before the request, so Restore tries to switch back even when the request itself
    // fails.
    activationIssued = true;
    // Vendor request with index 2 and no data; Restore sends the same request with index 0.
    const int result = usb_control_msg(handle, 0x40, 0x52, 0, 2, nullptr, 0, kVendorTimeoutMs);
    mLog("EnableQTConfig vendor request result=%d", result);
    return result == 0 ? UsbTransportResult::Ok : UsbTransportResult::StreamFailed;
}

bool QuickTime::EnableQTConfig()
{
    if (!handle) return false;
    // Sets activationIssued too, but skips the checks of SendVendorActivation.
    activationIssued = true;
    const int result = usb_control_msg(handle, 0x40, 0x52, 0, 2, nullptr, 0, kVendorTimeoutMs);
    mLog("EnableQTConfig vendor request result=%d", result);
    return result == 0;
}

bool QuickTime::HasQuickTimeConfigurationDescriptor()
{
    int active = -1;
    // Rereads the descriptors and replaces both caches, but fills local records, so muxEndpoints
    // and qtEndpoints are left as they were.
    if (!GetActiveConfiguration(&active) || !ReadCurrentConfigurations()) return false;
    end_point_data mux, qt;
    FindConfigurations(mux, qt, active);
    return qt.configuration >= 0 && qt.interfaceNumber >= 0;
}

bool QuickTime::ReleaseClaimedInterface()
{
    if (!handle) return false;
    // Nothing claimed counts as success. A failed release is logged, and the claim is forgotten
    // anyway.
    if (claimedInterface < 0) return true;
    const int number = claimedInterface;
    claimedInterface = -1;
    const int result = usb_release_interface(handle, number);
    if (result != 0) mLog("usb_release_interface failed: interface=%d result=%d", number, result);
    return result == 0;
}

UsbTransportResult QuickTime::OpenForStreaming()
{
    // Stop is checked after the close, so a stop between sessions leaves no handle open.
    CloseHandle();
    if (StopRequested()) return UsbTransportResult::Stopped;
    if (OpenDeviceBySerial(serial) != 0) return UsbTransportResult::DeviceMissing;
    int active = -1;
    if (!handle || !GetActiveConfiguration(&active) || !ReadCurrentConfigurations())
        return UsbTransportResult::DriverIncompatible;
    FindConfigurations(muxEndpoints, qtEndpoints, active);
    if (qtEndpoints.configuration < 0 || qtEndpoints.interfaceNumber < 0) return UsbTransportResult::DriverIncompatible;
    if (!SetQTConfigAndInterface()) return UsbTransportResult::StreamFailed;
    abortStreaming.store(false);
    // Marked present because the phone was just found and opened.
    devicePresent.store(true);
    return UsbTransportResult::Ok;
}

bool QuickTime::SetQTConfigAndInterface()
{
    if (!handle || qtEndpoints.configuration < 0 || qtEndpoints.interfaceNumber < 0) return false;
    // A previous claim is released first. If that release fails, the whole setup fails with
    // claimedInterface already at -1.
    if (claimedInterface >= 0) {
        const int number = claimedInterface;
        claimedInterface = -1;
        const int result = usb_release_interface(handle, number);
        if (result != 0) {
            mLog("usb_release_interface failed: interface=%d result=%d", number, result);
            return false;
        }
    }
    const int wanted = qtEndpoints.configuration;
    const int number = qtEndpoints.interfaceNumber;
    int active = -1;
    if (!GetActiveConfiguration(&active)) return false;
    bool selectedHere = false;
    // The configuration is set only when it differs, then read back to confirm the phone took it.
    // configurationChanged is marked before the attempt, so Restore runs even if the attempt
    // fails.
    if (active != wanted) {
        configurationChanged = true;
        const int result = usb_set_configuration(handle, wanted);
        mLog("USB select video configuration=%d result=%d", wanted, result);
        if (result != 0) return false;
        if (!GetActiveConfiguration(&active) || active != wanted) return false;
        selectedHere = true;
    }
    // A kernel driver bound to the interface makes the claim fail; the driver lease has
    // normally taken it off already, this covers a driver that came back since.
    char driver[64] = {};
    // A driver named usbfs is left alone. Any other driver is detached, the detach result is only
    // logged, and the claim goes ahead either way.
    if (usb_get_driver_np(handle, number, driver, sizeof driver) == 0 && std::strcmp(driver, "usbfs") != 0)
        mLog("USB detach kernel driver=%s interface=%d result=%d", driver, number,
             usb_detach_kernel_driver_np(handle, number));
    int claim = usb_claim_interface(handle, number);
    // The error text is read right after the claim, before another library call can replace it.
    const char* error = usb_strerror();
    std::string detail = error ? error : "";
    mLog("USB claim video interface=%d result=%d detail=%s", number, claim, detail.c_str());
    // Retries once by setting the configuration when the claim fails with -22 and the library text
    // names configuration 0, but only if this call did not just select it.
    if (claim == -22 && !selectedHere && detail.find("invalid configuration 0") != std::string::npos) {
        configurationChanged = true;
        const int result = usb_set_configuration(handle, wanted);
        mLog("USB select video configuration=%d result=%d", wanted, result);
        if (result == 0 && GetActiveConfiguration(&active) && active == wanted)
            claim = usb_claim_interface(handle, number);
    }
    if (claim != 0) return false;
    // Recorded before the halts are cleared, so CloseHandle releases the interface even when a
    // halt clear fails and this returns false.
    claimedInterface = number;
    const int clearIn = usb_clear_halt(handle, qtEndpoints.inEndpoint);
    const int clearOut = usb_clear_halt(handle, qtEndpoints.outEndpoint);
    return clearIn == 0 && clearOut == 0;
}

bool QuickTime::PhoneStillPresent()
{
    // Compared by presence_key, so the dashed form from Start matches a listing without dashes or
    // in the other case.
    const std::string wanted = presence_key(serial);
    for (const PhoneDevice& phone : listPhones()) {
        std::string narrow;
        // Each wide character is cut to its low byte before comparison.
        for (wchar_t c : phone.serial) narrow.push_back(char(uint32_t(c) & 0xFF));
        if (presence_key(narrow) == wanted) return true;
    }
    return false;
}

UsbTransportResult QuickTime::Restore(const UsbDescriptorSnapshot& baseline)
{
    CloseHandle();
    // Nothing was switched, so there is nothing to restore.
    if (!activationIssued && !configurationChanged) return UsbTransportResult::Ok;
    // The phone is first looked for in the phone list, which sees it with any driver, before any
    // open is tried.
    if (!PhoneStillPresent()) return UsbTransportResult::DeviceMissing;
    const uint64_t deadline = Tick() + kRestoreDeadlineMs;
    // Without an activation, no release request is due, and the loop goes straight to checking the
    // configuration.
    bool releaseSent = !activationIssued;
    bool configurationRequested = false;
    for (;;) {
        if (Tick() >= deadline) {
            CloseHandle();
            return UsbTransportResult::TransportTimeout;
        }
        // Each pass reads a snapshot, closes, waits kRestoreSettle and reads a second one; the
        // phone must look the same in both before anything counts.
        UsbDescriptorSnapshot a = ReadDescriptorSnapshot();
        // The release request is sent once, on the first pass that finds the phone. Its result is
        // only logged, and the pass starts over after the pause.
        if (a.present && !releaseSent) {
            const int result = handle ? usb_control_msg(handle, 0x40, 0x52, 0, 0, nullptr, 0, kVendorTimeoutMs) : -22;
            mLog("USB release mode request result=%d baseline_configuration=%d", result, baseline.active);
            CloseHandle();
            clock->SleepFor(kRestoreSettle);
            releaseSent = true;
            continue;
        }
        CloseHandle();
        clock->SleepFor(kRestoreSettle);
        UsbDescriptorSnapshot b = ReadDescriptorSnapshot();
        if (releaseSent) {
            // Mode 2 never passes, and a baseline in mode 1 also needs mode 1 back. For example,
            // baseline mode 1 with current mode 0 keeps waiting.
            const bool modeAcceptable = b.mode != 2 && (baseline.mode != 1 || b.mode == 1);
            // Success needs two equal, readable snapshots in the baseline configuration. The flags
            // are then cleared, so a second Restore returns Ok at once.
            if (a == b && b.present && b.descriptorsRead && b.active == baseline.active && modeAcceptable) {
                CloseHandle();
                activationIssued = false;
                configurationChanged = false;
                mLog("USB released: original configuration=%d verified", baseline.active);
                return UsbTransportResult::Ok;
            }
            // A stable phone in another configuration gets one set-configuration request for the
            // baseline value, but only if that value exists in the cached descriptors; otherwise
            // Restore fails.
            if (!configurationRequested && a == b && b.present && modeAcceptable && b.active != baseline.active) {
                const bool known = std::any_of(configurations.begin(), configurations.end(),
                                               [&](const auto& k) { return k.configuration == baseline.active; });
                if (!known) {
                    CloseHandle();
                    return UsbTransportResult::StreamFailed;
                }
                // Sent on the handle left open by the second snapshot. Its result is only logged,
                // and later passes check whether it took.
                const int result = handle ? usb_set_configuration(handle, baseline.active) : -22;
                mLog("USB release original configuration=%d result=%d", baseline.active, result);
                configurationRequested = true;
            }
        }
        CloseHandle();
        // Each pass ends with the handle closed and the phone rechecked, so a phone unplugged
        // mid-restore ends with DeviceMissing rather than the time-out.
        if (!PhoneStillPresent()) return UsbTransportResult::DeviceMissing;
    }
}
