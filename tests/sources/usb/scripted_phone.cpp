#include "tests/sources/usb/scripted_phone.h"

#include "sources/usb/qt_bytes.h"
#include "tests/sources/usb/host_packet_reference.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

ScriptedPhone* g_phone = nullptr;
usb_bus g_bus;
struct usb_device g_device;
int g_handleToken;
std::string g_lastError;

usb_dev_handle* token()
{
    return reinterpret_cast<usb_dev_handle*>(&g_handleToken);
}

std::vector<std::vector<uint8_t>>& visible_configs(ScriptedPhone& p)
{
    return p.switched && p.reenumerationReads <= 0 ? p.captureConfigs : p.normalConfigs;
}

std::vector<uint8_t> device_descriptor(ScriptedPhone& p)
{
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
    for (uint8_t b : {uint8_t(9), uint8_t(4), number, uint8_t(0), endpoints, cls, sub, proto, uint8_t(0)})
        c.push_back(b);
    for (uint8_t b : {uint8_t(7), uint8_t(5), inEp, uint8_t(2), uint8_t(0), uint8_t(2), uint8_t(0)}) c.push_back(b);
    for (uint8_t b : {uint8_t(7), uint8_t(5), outEp, uint8_t(2), uint8_t(0), uint8_t(2), uint8_t(0)}) c.push_back(b);
    if (interrupt)
        for (uint8_t b : {uint8_t(7), uint8_t(5), uint8_t(inEp + 1), uint8_t(3), uint8_t(64), uint8_t(0), uint8_t(8)})
            c.push_back(b);
}

using host_reference::code;
using host_reference::Field;
using host_reference::HostPacket;
using host_reference::Source;
using qt_bytes::le32;
using qt_bytes::le64;

std::string hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string hex_number(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

void violation(ScriptedPhone& p, const std::string& text)
{
    p.violations.push_back(text);
}

uint64_t now(ScriptedPhone& p)
{
    return p.clock ? p.clock->TickMs() : 0;
}

void wait_out(ScriptedPhone& p, int timeoutMs)
{
    if (p.clock && timeoutMs > 0) p.clock->advance(uint64_t(timeoutMs));
}

// The bulk endpoint of one direction of the claimed interface in the active
// configuration; 0 when there is none.
int claimed_endpoint(ScriptedPhone& p, bool in)
{
    for (const auto& c : visible_configs(p)) {
        if (c.size() < 9 || c[5] != p.active) continue;
        bool inInterface = false;
        for (size_t at = 9; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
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
    if (p.claimedInterface < 0) {
        violation(p, std::string("bulk ") + what + " on endpoint " + hex_number(unsigned(ep)) +
                         " without a claimed interface");
        return false;
    }
    const int want = claimed_endpoint(p, in);
    if (ep != want) {
        violation(p, std::string("bulk ") + what + " on endpoint " + hex_number(unsigned(ep)) +
                         "; the capture interface's " + (in ? "IN" : "OUT") + " endpoint is " +
                         hex_number(unsigned(want)));
        return false;
    }
    return true;
}

void reset_protocol(ScriptedPhone& p)
{
    p.protocol = ScriptedPhone::Protocol();
    p.outbox.clear();
    p.outboxStarted = false;
}

size_t minimum_sync_size(uint32_t subtype)
{
    if (subtype == code("cwpa") || subtype == code("cvrp")) return 36;
    for (uint32_t s : {code("afmt"), code("clok"), code("time"), code("go! "), code("skew"), code("stop")})
        if (subtype == s) return 28;
    return 0;  // not a request the host answers
}

// One whole packet the phone sent, as the host will read it.
void note_sent_packet(ScriptedPhone& p, const std::vector<uint8_t>& packet)
{
    if (packet.size() < 8) return;
    const uint32_t type = le32(packet.data() + 4);
    if (type == code("ping") && packet.size() >= 16) p.protocol.lastPing = packet;
    if (type != code("sync") || packet.size() < 20) return;
    const uint32_t subtype = le32(packet.data() + 16);
    const size_t minimum = minimum_sync_size(subtype);
    if (minimum == 0 || packet.size() < minimum) return;
    ScriptedPhone::Request r;
    r.correlation = le64(packet.data() + 20);
    r.subtype = subtype;
    r.clockRef = le64(packet.data() + 8);
    if (minimum == 36) r.value = le64(packet.data() + 28);
    p.protocol.requests.push_back(r);
}

// The bytes of one read, followed as the host frames them: a length it refuses drops
// what it holds, and framing begins anew with the next transfer. Only requests and pings
// are kept whole; the bodies of media packets are skipped.
void note_sent(ScriptedPhone& p, const uint8_t* bytes, size_t n)
{
    ScriptedPhone::Protocol& s = p.protocol;
    size_t at = 0;
    while (at < n) {
        if (s.skip > 0) {
            const size_t take = std::min(s.skip, n - at);
            s.skip -= take;
            at += take;
            continue;
        }
        size_t want = 4;
        if (s.unframed.size() >= 4) want = s.keep ? s.keep : std::min<size_t>(8, le32(s.unframed.data()));
        const size_t take = std::min(want - s.unframed.size(), n - at);
        s.unframed.insert(s.unframed.end(), bytes + at, bytes + at + take);
        at += take;
        if (s.unframed.size() < 4) continue;
        const uint32_t length = le32(s.unframed.data());
        if (length < 4 || length > 0x500000) {
            s.unframed.clear();
            s.keep = 0;
            return;
        }
        if (s.unframed.size() == length) {
            note_sent_packet(p, s.unframed);
            s.unframed.clear();
            s.keep = 0;
        } else if (s.keep == 0 && s.unframed.size() == 8) {
            const uint32_t type = le32(s.unframed.data() + 4);
            if ((type == code("sync") || type == code("ping")) && length <= 4096) {
                s.keep = length;
            } else {
                s.skip = length - 8;
                s.unframed.clear();
            }
        }
    }
}

ScriptedPhone::Request* open_request(ScriptedPhone& p, uint32_t subtype)
{
    for (ScriptedPhone::Request& r : p.protocol.requests)
        if (!r.answered && r.subtype == subtype) return &r;
    return nullptr;
}

void release_video(ScriptedPhone& p)
{
    if (p.video.empty()) {
        ++p.protocol.needCredit;
        return;
    }
    p.outbox.push_back(std::move(p.video.front()));
    p.video.pop_front();
}

// Whether one field of a host packet holds what the reference says.
bool field_matches(ScriptedPhone& p, const Field& f, const uint8_t* at, const ScriptedPhone::Request* request,
                   std::string& expected)
{
    auto number = [&](uint64_t v) {
        expected = hex_number(v);
        uint64_t got = 0;
        for (size_t i = 0; i < f.size; ++i) got |= uint64_t(at[i]) << (8 * i);
        return got == v;
    };
    switch (f.source) {
        case Source::Number:
            return number(f.value);
        case Source::Bytes:
            expected = hex(f.bytes.data(), f.bytes.size());
            return std::equal(f.bytes.begin(), f.bytes.end(), at);
        case Source::Correlation:
            return number(request->correlation);
        case Source::RequestClockPlus:
            return number(request->clockRef + f.value);
        case Source::RequestValuePlus:
            return number(request->value + f.value);
        case Source::VideoClock: {
            // The host may still be at a 'feed' before a new 'cvrp', or at that 'cvrp'.
            const ScriptedPhone::Request* announcing = open_request(p, code("cvrp"));
            if (announcing && number(announcing->value)) return true;
            if (p.protocol.videoClockAnswered) return number(p.protocol.videoClock);
            if (!announcing) expected = "a video clock announced by 'cvrp'";
            return false;
        }
        case Source::AudioClock:
            if (p.protocol.audioClockAnswered) return number(p.protocol.audioClock);
            expected = "an audio clock announced by 'cwpa'";
            return false;
        case Source::HostClockMs:
            if (!p.protocol.hostClockKnown) return true;  // the clock the host started on its own
            return number(now(p) - p.protocol.hostClockStart);
        case Source::Rate: {
            double rate;
            std::memcpy(&rate, at, sizeof rate);
            expected = "a finite rate above 0";
            return std::isfinite(rate) && rate > 0;
        }
        case Source::PhonePing:
            expected = hex(p.protocol.lastPing.data(), p.protocol.lastPing.size());
            return !p.protocol.lastPing.empty() &&
                   std::equal(p.protocol.lastPing.begin(), p.protocol.lastPing.end(), at);
    }
    return false;
}

// Checks one packet the host writes against the reference and follows its effect on the
// stream: what it answers, and which video it asks for.
void check_host_packet(ScriptedPhone& p, const std::vector<uint8_t>& packet, int timeoutMs)
{
    if (packet.size() < 8) {
        violation(p, "host packet of " + std::to_string(packet.size()) + " bytes");
        return;
    }
    const uint32_t type = le32(packet.data() + 4);
    const bool draining = p.protocol.streamStops > 0;
    ScriptedPhone::Request* request = nullptr;
    uint32_t subtype = 0;
    if (type == code("rply") && packet.size() >= 16) {
        const uint64_t correlation = le64(packet.data() + 8);
        for (ScriptedPhone::Request& r : p.protocol.requests)
            if (!r.answered && r.correlation == correlation) {
                request = &r;
                break;
            }
        if (!request) {
            violation(p, "reply to no open request (correlation " + hex_number(correlation) + ")");
            return;
        }
        subtype = request->subtype;
    } else if (type == code("asyn") && packet.size() >= 20) {
        subtype = le32(packet.data() + 16);
    }
    const HostPacket* row = nullptr;
    for (const HostPacket& candidate : host_reference::host_packets()) {
        const bool phase = candidate.phase == host_reference::Phase::Any ||
                           (candidate.phase == host_reference::Phase::Draining) == draining;
        if (candidate.type == type && candidate.subtype == subtype && phase) row = &candidate;
    }
    if (!row) {
        violation(p, "unexpected host packet: type " + hex_number(type) + " subtype " + hex_number(subtype) + ", " +
                         std::to_string(packet.size()) + " bytes");
        return;
    }
    if (timeoutMs != row->timeoutMs)
        violation(p, std::string(row->name) + " written with a time-out of " + std::to_string(timeoutMs) + " ms, not " +
                         std::to_string(row->timeoutMs));
    const bool echo = row->fields.size() == 1 && row->fields[0].source == Source::PhonePing;
    const size_t length = echo ? p.protocol.lastPing.size() : row->length;
    if (packet.size() != length) {
        violation(p, std::string(row->name) + " of " + std::to_string(packet.size()) + " bytes, not " +
                         std::to_string(length));
        return;
    }
    for (const Field& f : row->fields) {
        std::string expected;
        if (!field_matches(p, f, packet.data() + f.offset, request, expected))
            violation(p, std::string(row->name) + ": bytes " + std::to_string(f.offset) + ".." +
                             std::to_string(f.offset + f.size - 1) + " are " + hex(packet.data() + f.offset, f.size) +
                             ", expected " + expected);
    }

    ScriptedPhone::Protocol& s = p.protocol;
    if (subtype == code("hpd1")) {
        if (ScriptedPhone::Request* cwpa = open_request(p, code("cwpa")))
            ++cwpa->displayDescriptions;
        else
            violation(p, "hpd1 without a 'cwpa' to answer");
        s.displayAnnounced = true;
    } else if (subtype == code("need")) {
        if (ScriptedPhone::Request* cvrp = open_request(p, code("cvrp"))) cvrp->needWritten = true;
        ++p.needs;
        if (!p.stalled) release_video(p);
    } else if (subtype == code("hpa0")) {
        if (s.streamStops > 0) violation(p, "hpa0 after hpd0");
    } else if (subtype == code("hpd0")) {
        if (!s.displayAnnounced) violation(p, "hpd0 before the display was announced");
        ++s.streamStops;
    }
    if (!request) return;
    request->answered = true;
    if (subtype == code("cwpa")) {
        if (request->displayDescriptions != 2)
            violation(p, "reply to cwpa after " + std::to_string(request->displayDescriptions) +
                             " display descriptions, not 2");
        s.audioClock = request->value;
        s.audioClockAnswered = true;
    } else if (subtype == code("cvrp")) {
        if (!request->needWritten) violation(p, "reply to cvrp before its 'need'");
        s.videoClock = request->value;
        s.videoClockAnswered = true;
    } else if (subtype == code("clok")) {
        s.hostClockStart = now(p);
        s.hostClockKnown = true;
    }
}

void check_read_timeout(ScriptedPhone& p, int timeoutMs)
{
    int want = host_reference::kStreamReadMs;
    if (p.protocol.streamStops > 0) {
        const int64_t left = host_reference::kDrainMs - int64_t(now(p) - p.protocol.drainStart);
        want = int(std::clamp<int64_t>(left, 1, host_reference::kDrainReadMostMs));
    }
    if (timeoutMs != want)
        violation(p, "bulk read with a time-out of " + std::to_string(timeoutMs) + " ms, not " + std::to_string(want));
}

void check_control(ScriptedPhone& p, int requestType, int request, int value, int index, int size, int timeoutMs)
{
    for (const host_reference::ControlRequest& r : host_reference::control_requests()) {
        if (r.requestType != requestType || r.request != request || (value & r.valueMask) != r.value ||
            r.index != index)
            continue;
        if (r.length >= 0 && r.length != size) continue;
        if (r.length < 0) {
            const auto& configs = visible_configs(p);
            const size_t i = size_t(value & 0xFF);
            if (i < configs.size() && size_t(size) != configs[i].size()) continue;
        }
        if (timeoutMs != r.timeoutMs)
            violation(p, std::string(r.name) + " with a time-out of " + std::to_string(timeoutMs) + " ms, not " +
                             std::to_string(r.timeoutMs));
        return;
    }
    violation(p, "unknown control request type " + hex_number(unsigned(requestType)) + " request " +
                     hex_number(unsigned(request)) + " value " + hex_number(unsigned(value)) + " index " +
                     std::to_string(index) + " length " + std::to_string(size));
}

}  // namespace

int ScriptedPhone::countRequests(const std::string& name) const
{
    return int(std::count(requests.begin(), requests.end(), name));
}

void ScriptedPhone::queueVideo(std::vector<uint8_t> packet)
{
    video.push_back(std::move(packet));
    if (protocol.needCredit > 0) {
        --protocol.needCredit;
        release_video(*this);
    }
}

std::mutex& scripted_phone_mutex()
{
    static std::mutex mutex;
    return mutex;
}

ScriptedPhone& scripted_phone()
{
    if (!g_phone) scripted_phone_reset();
    return *g_phone;
}

void scripted_phone_reset()
{
    std::lock_guard lock(scripted_phone_mutex());
    delete g_phone;
    g_phone = new ScriptedPhone();
    g_phone->normalConfigs = {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false)};
    g_phone->captureConfigs = {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false),
                               phone_configuration(5, true, true, true)};
}

std::vector<uint8_t> phone_configuration(uint8_t value, bool ptp, bool mux, bool capture)
{
    std::vector<uint8_t> c = {9, 2, 0, 0, 0, value, 0, 0xC0, 250};
    uint8_t count = 0;
    if (ptp) append_interface(c, count++, 6, 1, 1, 0x81, 0x01, true);
    if (mux) append_interface(c, count++, 0xFF, 0xFE, 2, 0x83, 0x03, false);
    // The capture interface's two endpoints have different numbers, as a write that goes
    // to the IN endpoint's number then reaches no endpoint at all.
    if (capture) append_interface(c, count++, 0xFF, 0x2A, 0xFF, 0x85, 0x04, false);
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
    if (p.switched && p.reenumerationReads > 0) --p.reenumerationReads;
    std::memset(&g_bus, 0, sizeof g_bus);
    std::memset(&g_device, 0, sizeof g_device);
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
    if (p.unplugAtOpen >= 0 && p.opens + 1 >= p.unplugAtOpen) {
        p.present = false;
        if (p.onUnplug) p.onUnplug();
        return nullptr;
    }
    ++p.opens;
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
    if (index != 3) return -EPIPE;
    const size_t n = std::min(buflen, p.serialString.size());
    std::memcpy(buf, p.serialString.data(), n);
    if (n < buflen) buf[n] = '\0';
    return int(n);
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size,
                    int timeout)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    check_control(p, requesttype, request, value, index, size, timeout);
    if (p.stalled) {
        wait_out(p, timeout);
        return -ETIMEDOUT;
    }
    auto answer = [&](const std::vector<uint8_t>& data) {
        const int n = std::min(size, int(data.size()));
        std::memcpy(bytes, data.data(), size_t(n));
        return n;
    };
    if (requesttype == 0x80 && request == 6 && value == 0x0100) return answer(device_descriptor(p));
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
    if (requesttype == 0x40 && request == 0x52 && index == 2) {
        p.requests.push_back("activate");
        if (p.activationResult == 0) p.switched = true;
        return p.activationResult;
    }
    if (requesttype == 0x40 && request == 0x52 && index == 0) {
        p.requests.push_back("release");
        if (p.releaseResult == 0) {
            p.switched = false;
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
    std::strncpy(name, p.kernelDriver.c_str(), namelen - 1);
    name[namelen - 1] = '\0';
    return 0;
}

int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -ENODEV;
    p.requests.push_back("detach:" + std::to_string(interface));
    p.kernelDriver.clear();
    return 0;
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token() || !p.present) return -ENODEV;
    p.requests.push_back("claim:" + std::to_string(interface));
    g_lastError.clear();
    if (!p.kernelDriver.empty()) {
        g_lastError = "could not claim interface: Device or resource busy";
        return -EBUSY;
    }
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
    p.claimedInterface = -1;
    return p.present ? 0 : -ENODEV;
}

int usb_clear_halt(usb_dev_handle* dev, unsigned int ep)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -ENODEV;
    p.requests.push_back("clear:" + std::to_string(ep));
    return p.clearHaltResult;
}

char* usb_strerror(void)
{
    return g_lastError.data();
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    ScriptedPhone& p = scripted_phone();
    if (dev != token()) return -EINVAL;
    if (!right_endpoint(p, ep, true)) return -ENOENT;
    check_read_timeout(p, timeout);
    // Hands out the front of one queue as one transfer; a transfer larger than the read
    // goes on at the next read before anything else.
    auto serve = [&](std::vector<uint8_t>& from, bool& started) {
        const int n = std::min(size, int(from.size()));
        if (n > 0) std::memcpy(bytes, from.data(), size_t(n));
        note_sent(p, from.data(), size_t(n));
        from.erase(from.begin(), from.begin() + n);
        started = !from.empty();
        return n;
    };
    for (;;) {
        if (!p.present) return -ENODEV;
        if (p.stalled) {
            wait_out(p, timeout);
            return -ETIMEDOUT;
        }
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
            return error;
        }
        if (chunk.kind == PhoneChunk::Unplug) {
            p.inbound.pop_front();
            p.present = false;
            if (p.onUnplug) p.onUnplug();
            continue;
        }
        if (chunk.kind == PhoneChunk::Stall) {
            p.inbound.pop_front();
            p.stalled = true;
            p.stalledSince = now(p);
            continue;
        }
        if (chunk.kind == PhoneChunk::Gate) {
            std::shared_future<void> gate = chunk.gate;
            p.inbound.pop_front();
            gate.wait();
            continue;
        }
        if (chunk.kind == PhoneChunk::Advance) {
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
    std::vector<uint8_t> packet(bytes, bytes + size);
    p.written.push_back(packet);
    const int stopsBefore = p.protocol.streamStops;
    check_host_packet(p, packet, timeout);
    int result = size;
    if (p.stalled) {
        wait_out(p, timeout);
        result = -ETIMEDOUT;
    }
    if (p.onWrite) p.onWrite(p, packet);
    // The drain's reads count from the end of its first 'hpd0'.
    if (stopsBefore == 0 && p.protocol.streamStops == 1) p.protocol.drainStart = now(p);
    if (result < 0) return result;
    const bool isPing = size == 16 && le32(packet.data() + 4) == 0x70696E67;
    if (isPing && p.pingWriteResult != 0) return p.pingWriteResult;
    if (p.writeResult != 0) return p.writeResult;
    return size;
}

}  // extern "C"
