/*
 * Answers the libusb 0.1 calls from one global ScriptedPhone, so code under test talks to a
 * scripted device in place of a real bus. usb_get_busses exposes the single device, and the
 * control requests answer from whichever descriptor set visible_configs() picks. A successful
 * activation sets switched, and the capture set appears once usb_get_busses has counted
 * reenumerationReads down. Claiming resets the protocol state; bulk reads then hand out asked-for
 * video before the inbound script, and bulk writes are recorded and passed to the checks. Time
 * moves only when a time-out advances the manual clock by its full length.
 */
#include "tests/sources/usb/scripted_phone.h"

#include "sources/usb/qt_bytes.h"
#include "tests/sources/usb/host_transfer_check.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Created on first use by scripted_phone() and replaced whole by scripted_phone_reset().
ScriptedPhone* g_phone = nullptr;
// Static storage returned by usb_get_busses; it is rebuilt on each call, and the pointers handed
// out stay the same.
usb_bus g_bus;
struct usb_device g_device;
// Its address is the only handle; each call rejects any other pointer.
int g_handleToken;
// The text usb_strerror() returns; only usb_claim_interface sets it.
std::string g_lastError;

usb_dev_handle* token()
{
    return reinterpret_cast<usb_dev_handle*>(&g_handleToken);
}

std::vector<std::vector<uint8_t>>& visible_configs(ScriptedPhone& p)
{
    // The capture set shows only when switched is set and the re-enumeration countdown has reached
    // 0.
    return p.switched && p.reenumerationReads <= 0 ? p.captureConfigs : p.normalConfigs;
}

std::vector<uint8_t> device_descriptor(ScriptedPhone& p)
{
    // 18 bytes: vendor at bytes 8–9 and product at 10–11, low byte first, serial string index 3,
    // and the configuration count from the visible set, e.g. 2 before the switch and 3 after it.
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 1;
    d[8] = 0xAC;
    d[9] = 0x05;
    d[10] = uint8_t(p.product & 0xFF);
    d[11] = uint8_t(p.product >> 8);
    d[16] = 3;
    d[17] = uint8_t(visible_configs(p).size());
    return d;
}

void append_interface(std::vector<uint8_t>& c, uint8_t number, uint8_t cls, uint8_t sub, uint8_t proto, uint8_t inEp,
                      uint8_t outEp, bool interrupt)
{
    const uint8_t endpoints = uint8_t(2 + (interrupt ? 1 : 0));
    // A 9-byte interface descriptor: length, type 4, number, alternate setting 0, endpoint count,
    // class, subclass, protocol, no string.
    for (uint8_t b : {uint8_t(9), uint8_t(4), number, uint8_t(0), endpoints, cls, sub, proto, uint8_t(0)})
        c.push_back(b);
    // 7-byte bulk endpoint descriptors (type 5, attribute 2), with a maximum packet size of 512
    // stored low byte first.
    for (uint8_t b : {uint8_t(7), uint8_t(5), inEp, uint8_t(2), uint8_t(0), uint8_t(2), uint8_t(0)}) c.push_back(b);
    for (uint8_t b : {uint8_t(7), uint8_t(5), outEp, uint8_t(2), uint8_t(0), uint8_t(2), uint8_t(0)}) c.push_back(b);
    if (interrupt)
        for (uint8_t b : {uint8_t(7), uint8_t(5), uint8_t(inEp + 1), uint8_t(3), uint8_t(64), uint8_t(0), uint8_t(8)})
            c.push_back(b);
}

using qt_bytes::le32;

std::string hex_number(unsigned v)
{
    char b[16];
    // Prints at least two hex digits: 5 gives "0x05" and 0x85 gives "0x85".
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

void wait_out(ScriptedPhone& p, int timeoutMs)
{
    // A time-out costs its full length on the host clock and no real time; with no clock, or with
    // a time-out of 0 or less, nothing moves.
    if (p.clock && timeoutMs > 0) p.clock->advance(uint64_t(timeoutMs));
}

// The bulk endpoint of one direction of the claimed interface in the active
// configuration; 0 when there is none.
int claimed_endpoint(ScriptedPhone& p, bool in)
{
    // c[5] is the configuration value; only the active configuration is searched.
    for (const auto& c : visible_configs(p)) {
        if (c.size() < 9 || c[5] != p.active) continue;
        bool inInterface = false;
        // Walks the descriptors after the 9-byte header and stops at a length below 2, which would
        // otherwise never move forward.
        for (size_t at = 9; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
            // An interface descriptor opens or closes the match, which needs the claimed number at
            // alternate setting 0; with interface 2 claimed in configuration 5, this yields 0x85
            // for IN and 0x04 for OUT.
            if (c[at + 1] == 4 && at + 4 <= c.size()) inInterface = c[at + 2] == p.claimedInterface && c[at + 3] == 0;
            if (c[at + 1] == 5 && inInterface && at + 4 <= c.size() && (c[at + 3] & 3) == 2 &&
                bool(c[at + 2] & 0x80) == in)
                return c[at + 2];
        }
    }
    return 0;
}

bool right_endpoint(ScriptedPhone& p, int ep, bool in)
{
    const char* what = in ? "read" : "write";
    // A mismatch is listed as a violation and the caller returns -ENOENT, so the transfer never
    // reaches the phone's state.
    if (p.claimedInterface < 0) {
        p.violations.push_back(std::string("bulk ") + what + " on endpoint " + hex_number(unsigned(ep)) +
                               " without a claimed interface");
        return false;
    }
    const int want = claimed_endpoint(p, in);
    if (ep != want) {
        p.violations.push_back(std::string("bulk ") + what + " on endpoint " + hex_number(unsigned(ep)) +
                               "; the capture interface's " + (in ? "IN" : "OUT") + " endpoint is " +
                               hex_number(unsigned(want)));
        return false;
    }
    return true;
}

void reset_protocol(ScriptedPhone& p)
{
    // Video already asked for is dropped with the old stream; `video` and inboundStarted are left
    // as they are.
    p.protocol = ScriptedPhone::Protocol();
    p.outbox.clear();
    p.outboxStarted = false;
}

}  // namespace

int ScriptedPhone::countRequests(const std::string& name) const
{
    // Counts exact matches only, so "claim:2" does not count "claim:3".
    return int(std::count(requests.begin(), requests.end(), name));
}

void ScriptedPhone::queueVideo(std::vector<uint8_t> packet)
{
    video.push_back(std::move(packet));
    // A 'need' that came earlier and found nothing gets this packet at once.
    if (protocol.needCredit > 0) {
        --protocol.needCredit;
        releaseVideo();
    }
}

void ScriptedPhone::releaseVideo()
{
    // With nothing queued, the request is kept as credit for the next queueVideo().
    if (video.empty()) {
        ++protocol.needCredit;
        return;
    }
    outbox.push_back(std::move(video.front()));
    video.pop_front();
}

uint64_t ScriptedPhone::now() const
{
    // 0 without a clock, so stalledSince and drainStart are 0 then.
    return clock ? clock->TickMs() : 0;
}

std::mutex& scripted_phone_mutex()
{
    // A function-local static, built once on first use.
    static std::mutex mutex;
    return mutex;
}

ScriptedPhone& scripted_phone()
{
    // Creates the default phone on first use, so tests that never reset still get one.
    if (!g_phone) scripted_phone_reset();
    return *g_phone;
}

void scripted_phone_reset()
{
    std::lock_guard lock(scripted_phone_mutex());
    delete g_phone;
    g_phone = new ScriptedPhone();
    // Configurations 1 and 4 before the switch; the capture set adds 5, whose interfaces are
    // numbered in order: 0, 1, and 2 for capture.
    g_phone->normalConfigs = {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false)};
    g_phone->captureConfigs = {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false),
                               phone_configuration(5, true, true, true)};
}

std::vector<uint8_t> phone_configuration(uint8_t value, bool ptp, bool mux, bool capture)
{
    // A 9-byte configuration header: type 2, total length and interface count filled in below, the
    // value at byte 5, attributes 0xC0 and maximum power 250.
    std::vector<uint8_t> c = {9, 2, 0, 0, 0, value, 0, 0xC0, 250};
    uint8_t count = 0;
    if (ptp) append_interface(c, count++, 6, 1, 1, 0x81, 0x01, true);
    if (mux) append_interface(c, count++, 0xFF, 0xFE, 2, 0x83, 0x03, false);
    // The capture interface's two endpoints have different numbers, as a write that goes
    // to the IN endpoint's number then reaches no endpoint at all.
    if (capture) append_interface(c, count++, 0xFF, 0x2A, 0xFF, 0x85, 0x04, false);
    // Total length low byte first: 39 for configuration 1, 62 for 4 and 85 for 5 (9 + 30 + 23 +
    // 23).
    c[2] = uint8_t(c.size() & 0xFF);
    c[3] = uint8_t(c.size() >> 8);
    c[4] = count;
    return c;
}

namespace phone_packets {

using qt_bytes::put32;
using qt_bytes::put64;

std::vector<uint8_t> ping()
{
    std::vector<uint8_t> p;
    // 16 bytes: length, code, then the words 0 and 1.
    put32(p, 16);
    put32(p, 0x70696E67);
    put32(p, 0);
    put32(p, 1);
    return p;
}

std::vector<uint8_t> sync(uint32_t subtype, uint64_t clockRef, uint64_t correlation,
                          const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p;
    // A 28-byte header: length, code, 8-byte clock reference, subtype, 8-byte correlation.
    put32(p, uint32_t(28 + payload.size()));
    put32(p, 0x73796E63);
    put64(p, clockRef);
    put32(p, subtype);
    put64(p, correlation);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

std::vector<uint8_t> asyn(uint32_t subtype, uint64_t clockRef, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p;
    // The same header as sync() without the correlation: 20 bytes.
    put32(p, uint32_t(20 + payload.size()));
    put32(p, 0x6173796E);
    put64(p, clockRef);
    put32(p, subtype);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

std::vector<uint8_t> u64(uint64_t value)
{
    std::vector<uint8_t> p;
    put64(p, value);
    return p;
}

}  // namespace phone_packets

// --- the libusb 0.1 calls, answered by the scripted phone ---

extern "C" {

void usb_init(void) {}

int usb_find_busses(void)
{
    return 1;
}

int usb_find_devices(void)
{
    return 0;
}

struct usb_bus* usb_get_busses(void)
{
    ScriptedPhone& p = scripted_phone();
    // Each call counts as one enumeration; with reenumerationReads 2, the first call after the
    // switch still shows the old set and the second shows the new one.
    if (p.switched && p.reenumerationReads > 0) --p.reenumerationReads;
    std::memset(&g_bus, 0, sizeof g_bus);
    std::memset(&g_device, 0, sizeof g_device);
    // An absent phone leaves a bus with no devices.
    if (p.present) {
        std::vector<uint8_t> d = device_descriptor(p);
        g_device.descriptor.bLength = 18;
        g_device.descriptor.bDescriptorType = 1;
        g_device.descriptor.idVendor = 0x05AC;
        g_device.descriptor.idProduct = p.product;
        g_device.descriptor.iSerialNumber = 3;
        g_device.descriptor.bNumConfigurations = d[17];
        g_device.bus = &g_bus;
        g_bus.devices = &g_device;
    }
    return &g_bus;
}

usb_dev_handle* usb_open(struct usb_device* dev)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != &g_device || !p.present || p.openFails) return nullptr;
    // Counts this attempt as well: with unplugAtOpen 2, the first open succeeds and the second
    // unplugs the phone; failed opens do not raise `opens`.
    if (p.unplugAtOpen >= 0 && p.opens + 1 >= p.unplugAtOpen) {
        p.present = false;
        if (p.onUnplug) p.onUnplug();
        return nullptr;
    }
    ++p.opens;
    // Stalls once, at the first successful open numbered stallAtOpen or later.
    if (p.stallAtOpen >= 0 && p.opens >= p.stallAtOpen && !p.stalled) {
        p.stalled = true;  // opening is the host's own business; the requests then go unanswered
        p.stalledSince = p.now();
    }
    return token();
}

int usb_close(usb_dev_handle* dev)
{
    if (dev != token()) return -EINVAL;
    ++scripted_phone().closes;
    return 0;
}

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    if (p.stalled) {
        wait_out(p, 1000);  // the library's own time-out for this request
        return -ETIMEDOUT;
    }
    // Only the serial string, index 3, exists.
    if (index != 3) return -EPIPE;
    const size_t n = std::min(buflen, p.serialString.size());
    std::memcpy(buf, p.serialString.data(), n);
    // Truncates to buflen and adds a terminator only when there is room, e.g. not for a
    // 24-character serial in a 24-byte buffer.
    if (n < buflen) buf[n] = '\0';
    return int(n);
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size,
                    int timeout)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    // Checked before the stall, so requests sent to a stalled phone are still checked.
    phone_check_control(p, visible_configs(p), requesttype, request, value, index, size, timeout);
    if (p.stalled) {
        wait_out(p, timeout);
        return -ETIMEDOUT;
    }
    auto answer = [&](const std::vector<uint8_t>& data) {
        const int n = std::min(size, int(data.size()));
        if (n > 0) std::memcpy(bytes, data.data(), size_t(n));  // an empty answer may have no bytes at all
        return n;
    };
    if (requesttype == 0x80 && request == 6 && value == 0x0100) return answer(device_descriptor(p));
    // The low byte is an index into the visible set, not a configuration value: 2 reads the third
    // descriptor.
    if (requesttype == 0x80 && request == 6 && (value & 0xFF00) == 0x0200) {
        auto& configs = visible_configs(p);
        const size_t i = size_t(value & 0xFF);
        if (i >= configs.size()) return -EPIPE;
        return answer(configs[i]);
    }
    if (requesttype == 0x80 && request == 8) return answer({uint8_t(p.active)});
    if (requesttype == 0xC0 && request == 0x45) {
        if (p.modeByte < 0) return -EPIPE;
        return answer({uint8_t(p.modeByte), 0, 0, 0});
    }
    // Only a result of 0 flips switched; a fault value is returned as it is and leaves the phone
    // unswitched.
    if (requesttype == 0x40 && request == 0x52 && index == 2) {
        p.requests.push_back("activate");
        if (p.activationResult == 0) p.switched = true;
        return p.activationResult;
    }
    if (requesttype == 0x40 && request == 0x52 && index == 0) {
        p.requests.push_back("release");
        if (p.releaseResult == 0) {
            p.switched = false;
            // The phone comes back unswitched, in releaseActive when that is set and in
            // baselineActive otherwise.
            p.active = p.releaseActive >= 0 ? p.releaseActive : p.baselineActive;
        }
        return p.releaseResult;
    }
    return -EPIPE;
}

int usb_set_configuration(usb_dev_handle* dev, int configuration)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    // Recorded even when it fails; the value must match byte 5 of a visible descriptor, so 5 gives
    // -EINVAL until the capture set shows.
    p.requests.push_back("set:" + std::to_string(configuration));
    if (p.setConfigurationResult != 0) return p.setConfigurationResult;
    for (const auto& c : visible_configs(p)) {
        if (c[5] == configuration) {
            p.active = configuration;
            return 0;
        }
    }
    return -EINVAL;
}

int usb_get_driver_np(usb_dev_handle* dev, int interface, char* name, unsigned int namelen)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || p.kernelDriver.empty() || namelen == 0) return -ENODATA;
    (void)interface;
    // The name is cut to namelen - 1 bytes and always terminated.
    std::strncpy(name, p.kernelDriver.c_str(), namelen - 1);
    name[namelen - 1] = '\0';
    return 0;
}

int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -ENODEV;
    p.requests.push_back("detach:" + std::to_string(interface));
    // Clears the driver for any interface number.
    p.kernelDriver.clear();
    return 0;
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    p.requests.push_back("claim:" + std::to_string(interface));
    g_lastError.clear();
    // A driver still attached makes every claim busy, before any scripted failures are used up.
    if (!p.kernelDriver.empty()) {
        g_lastError = "could not claim interface: Device or resource busy";
        return -EBUSY;
    }
    // Each failing claim uses up one of claimFailures; the next claim after the last failure
    // succeeds.
    if (p.claimFailures > 0) {
        --p.claimFailures;
        g_lastError = p.claimError;
        return p.claimResult;
    }
    p.claimedInterface = interface;
    reset_protocol(p);  // a new stream begins
    return 0;
}

int usb_release_interface(usb_dev_handle* dev, int interface)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -ENODEV;
    p.requests.push_back("unclaim:" + std::to_string(interface));
    // Unclaims even when the phone is gone, and still reports -ENODEV then.
    p.claimedInterface = -1;
    return p.present ? 0 : -ENODEV;
}

int usb_clear_halt(usb_dev_handle* dev, unsigned int ep)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -ENODEV;
    // Recorded in decimal: endpoint 0x85 appears as "clear:133".
    p.requests.push_back("clear:" + std::to_string(ep));
    return p.clearHaltResult;
}

char* usb_strerror(void)
{
    // Empty after a successful claim.
    return g_lastError.data();
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -EINVAL;
    if (!right_endpoint(p, ep, true)) return -ENOENT;
    phone_check_read(p, timeout);
    // Hands out the front of one queue as one transfer; a transfer larger than the read
    // goes on at the next read before anything else.
    auto serve = [&](std::vector<uint8_t>& from, bool& started) {
        const int n = std::min(size, int(from.size()));
        if (n > 0) std::memcpy(bytes, from.data(), size_t(n));
        phone_note_sent(p, from.data(), size_t(n));
        from.erase(from.begin(), from.begin() + n);
        started = !from.empty();
        return n;
    };
    // Control chunks are used up without returning; only bytes, errors, time-outs and absence end
    // a read.
    for (;;) {
        if (!p.present) return -ENODEV;
        if (p.stalled) {
            wait_out(p, timeout);
            return -ETIMEDOUT;
        }
        // Video goes first unless an inbound transfer is part-way read; a part-read video packet
        // always continues first.
        if (p.outboxStarted || (!p.inboundStarted && !p.outbox.empty())) {
            const int n = serve(p.outbox.front(), p.outboxStarted);
            if (!p.outboxStarted) p.outbox.pop_front();
            return n;
        }
        if (p.inbound.empty()) {
            wait_out(p, timeout);
            return -ETIMEDOUT;
        }
        PhoneChunk& chunk = p.inbound.front();
        if (chunk.kind == PhoneChunk::Error) {
            const int error = chunk.error;
            p.inbound.pop_front();
            // The scripted error is returned once, and the chunk is gone.
            return error;
        }
        if (chunk.kind == PhoneChunk::Unplug) {
            p.inbound.pop_front();
            p.present = false;
            // The next turn of the loop then returns -ENODEV.
            if (p.onUnplug) p.onUnplug();
            continue;
        }
        if (chunk.kind == PhoneChunk::Stall) {
            p.inbound.pop_front();
            p.stalled = true;
            p.stalledSince = p.now();
            continue;
        }
        if (chunk.kind == PhoneChunk::Gate) {
            // Copied before the pop, which destroys the chunk that holds it.
            std::shared_future<void> gate = chunk.gate;
            p.inbound.pop_front();
            gate.wait();
            continue;
        }
        if (chunk.kind == PhoneChunk::Advance) {
            // The error field carries the milliseconds.
            if (p.clock) p.clock->advance(uint64_t(chunk.error));
            p.inbound.pop_front();
            continue;
        }
        if (chunk.kind == PhoneChunk::Hold) {
            wait_out(p, timeout);
            return -ETIMEDOUT;
        }
        const int n = serve(chunk.bytes, p.inboundStarted);
        if (!p.inboundStarted) p.inbound.pop_front();
        return n;
    }
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -EINVAL;
    if (!right_endpoint(p, ep, false)) return -ENOENT;
    if (!p.present) return -ENODEV;
    // Every write is recorded, including those that then time out or get a scripted result.
    std::vector<uint8_t> packet(bytes, bytes + size);
    p.written.push_back(packet);
    const int stopsBefore = p.protocol.streamStops;
    phone_check_write(p, packet, timeout);
    int result = size;
    if (p.stalled) {
        wait_out(p, timeout);
        result = -ETIMEDOUT;
    }
    if (p.onWrite) p.onWrite(p, packet);
    // The drain's reads count from the end of its first 'hpd0'.
    if (stopsBefore == 0 && p.protocol.streamStops == 1) p.protocol.drainStart = p.now();
    if (result < 0) return result;
    // Matches the 16-byte length and the code that ping() writes at offset 4.
    const bool isPing = size == 16 && le32(packet.data() + 4) == 0x70696E67;
    // A stall time-out wins first, then the ping override, then writeResult for any write.
    if (isPing && p.pingWriteResult != 0) return p.pingWriteResult;
    if (p.writeResult != 0) return p.writeResult;
    return size;
}

}  // extern "C"
