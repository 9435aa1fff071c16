/*
 * Checks a host's traffic from the phone's side against the reference tables. phone_note_sent
 * follows the bytes the phone hands the host, keeping whole requests and pings in the shared
 * Protocol state. phone_check_write matches each host packet to a reference row and checks its
 * time-out, length and fields against that state. It then updates the state, marking requests
 * answered and recording clocks. phone_check_read and phone_check_control check bulk-read
 * time-outs and control requests, and every mismatch is appended to violations without stopping.
 */
#include "tests/sources/usb/host_transfer_check.h"

#include "sources/usb/qt_bytes.h"
#include "tests/sources/usb/host_packet_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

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

size_t minimum_sync_size(uint32_t subtype)
{
    // Requests with a 64-bit value at offset 28 need 28 + 8 = 36 bytes; the others end with the
    // correlation id at bytes 20 to 27, so they need 28.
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
    std::vector<std::vector<uint8_t>>& pings = p.protocol.pings;
    // A ping is recorded once however often it repeats, since an echo is checked only for
    // membership.
    if (type == code("ping") && packet.size() >= 16 && std::find(pings.begin(), pings.end(), packet) == pings.end())
        pings.push_back(packet);
    if (type != code("sync") || packet.size() < 20) return;
    const uint32_t subtype = le32(packet.data() + 16);
    const size_t minimum = minimum_sync_size(subtype);
    // Unknown subtypes and short requests are not recorded, so the host has no open request to
    // answer for them.
    if (minimum == 0 || packet.size() < minimum) return;
    // Once the host stops the streams, a request to start one gets no answer.
    if (p.protocol.streamStops > 0 && (subtype == code("cwpa") || subtype == code("cvrp"))) return;
    ScriptedPhone::Request r;
    r.correlation = le64(packet.data() + 20);
    r.subtype = subtype;
    r.clockRef = le64(packet.data() + 8);
    if (minimum == 36) r.value = le64(packet.data() + 28);
    p.protocol.requests.push_back(r);
}

ScriptedPhone::Request* open_request(ScriptedPhone& p, uint32_t subtype)
{
    // Requests are scanned in the order the phone sent them, so this returns the oldest unanswered
    // one of that subtype.
    for (ScriptedPhone::Request& r : p.protocol.requests)
        if (!r.answered && r.subtype == subtype) return &r;
    return nullptr;
}

// Whether one field of a host packet holds what the reference says.
bool field_matches(ScriptedPhone& p, const Field& f, const uint8_t* at, const ScriptedPhone::Request* request,
                   std::string& expected)
{
    // Reads f.size bytes little-endian and leaves the expected value in hex for the report.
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
            // Only reply rows use this source, and phone_check_write reaches the field checks for
            // a reply only after finding its request, so request is set here.
            return number(request->correlation);
        case Source::RequestClockPlus:
            return number(request->clockRef + f.value);
        case Source::RequestValuePlus:
            return number(request->value + f.value);
        case Source::VideoClock: {
            // The host may still be at a 'feed' before a new 'cvrp', or at that 'cvrp'.
            const ScriptedPhone::Request* announcing = open_request(p, code("cvrp"));
            // An open 'cvrp' value is tried first, then the last answered video clock. If an open
            // 'cvrp' exists and neither matches, expected keeps that 'cvrp' value from the first
            // comparison.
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
            // The 'time' reply must carry exactly the time since the 'clok' reply was written.
            return number(p.now() - p.protocol.hostClockStart);
        case Source::Rate: {
            double rate;
            std::memcpy(&rate, at, sizeof rate);
            expected = "a finite rate above 0";
            return std::isfinite(rate) && rate > 0;
        }
        case Source::PhonePing:  // checked whole in phone_check_write
            expected = "a ping the phone sent";
            // Never reached for an echo: phone_check_write returns before the field loop when a
            // row's only field is PhonePing.
            return false;
    }
    return false;
}

}  // namespace

// The bytes of one read, followed as the host frames them: a length it refuses drops
// what it holds, and framing begins anew with the next transfer. Only requests and pings
// are kept whole; the bodies of media packets are skipped.
void phone_note_sent(ScriptedPhone& p, const uint8_t* bytes, size_t n)
{
    // The framing state spans calls. skip counts body bytes still to pass over, unframed holds the
    // current packet's bytes, and keep is the length of a packet being kept whole, or 0.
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
        // First the 4-byte length is gathered, then the whole packet if it is kept, else up to 8
        // bytes to learn its type. A 1000-byte media packet gathers 8 and sets skip to 992. A
        // 36-byte 'sync' gathers 8, sets keep to 36, then gathers 28 more.
        if (s.unframed.size() >= 4) want = s.keep ? s.keep : std::min<size_t>(8, le32(s.unframed.data()));
        const size_t take = std::min(want - s.unframed.size(), n - at);
        s.unframed.insert(s.unframed.end(), bytes + at, bytes + at + take);
        at += take;
        if (s.unframed.size() < 4) continue;
        const uint32_t length = le32(s.unframed.data());
        // skip is 0 whenever this point is reached, so the next call starts on a fresh length
        // field.
        if (length < 4 || length > 0x500000) {
            s.unframed.clear();
            s.keep = 0;
            return;
        }
        // A length of 4 to 8 completes here at once, since want never exceeds the length.
        // note_sent_packet then ignores anything under 8 bytes.
        if (s.unframed.size() == length) {
            note_sent_packet(p, s.unframed);
            s.unframed.clear();
            s.keep = 0;
        } else if (s.keep == 0 && s.unframed.size() == 8) {
            const uint32_t type = le32(s.unframed.data() + 4);
            // Pings and requests up to 4096 bytes are kept whole. Any other packet has its body
            // skipped, even across later reads.
            if ((type == code("sync") || type == code("ping")) && length <= 4096) {
                s.keep = length;
            } else {
                s.skip = length - 8;
                s.unframed.clear();
            }
        }
    }
}

// Checks one packet the host writes against the reference and follows its effect on the
// stream: what it answers, and which video it asks for.
void phone_check_write(ScriptedPhone& p, const std::vector<uint8_t>& packet, int timeoutMs)
{
    if (packet.size() < 8) {
        violation(p, "host packet of " + std::to_string(packet.size()) + " bytes");
        return;
    }
    const uint32_t type = le32(packet.data() + 4);
    const bool draining = p.protocol.streamStops > 0;
    ScriptedPhone::Request* request = nullptr;
    uint32_t subtype = 0;
    // The reply is tied to its request by the correlation id at offset 8 and takes the request's
    // subtype.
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
    // The loop never stops early, so the last matching row wins. A Streaming or Draining row
    // matches only in its own phase; an Any row matches in both.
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
    if (row->fields.size() == 1 && row->fields[0].source == Source::PhonePing) {
        // The host echoes each ping in the order it reads them while it stops, and a ping it
        // read before went unanswered: any ping the phone sent may come back, whole.
        const std::vector<std::vector<uint8_t>>& pings = p.protocol.pings;
        if (std::find(pings.begin(), pings.end(), packet) == pings.end())
            violation(p, std::string(row->name) + " of " + hex(packet.data(), packet.size()) +
                             ", which is no ping the phone sent");
        return;
    }
    const size_t length = row->length;
    // Returning here keeps every field offset inside the packet, because the fields cover exactly
    // row->length bytes.
    if (packet.size() != length) {
        violation(p, std::string(row->name) + " of " + std::to_string(packet.size()) + " bytes, not " +
                         std::to_string(length));
        return;
    }
    bool matches = true;
    // Every field is checked, so one packet can report several mismatches.
    for (const Field& f : row->fields) {
        std::string expected;
        if (field_matches(p, f, packet.data() + f.offset, request, expected)) continue;
        matches = false;
        violation(p, std::string(row->name) + ": bytes " + std::to_string(f.offset) + ".." +
                         std::to_string(f.offset + f.size - 1) + " are " + hex(packet.data() + f.offset, f.size) +
                         ", expected " + expected);
    }

    ScriptedPhone::Protocol& s = p.protocol;
    // Each 'hpd1' counts toward the oldest open 'cwpa', whose reply must follow exactly two of
    // them.
    if (subtype == code("hpd1")) {
        if (ScriptedPhone::Request* cwpa = open_request(p, code("cwpa")))
            ++cwpa->displayDescriptions;
        else
            violation(p, "hpd1 without a 'cwpa' to answer");
        s.displayAnnounced = true;
    } else if (subtype == code("need")) {
        if (ScriptedPhone::Request* cvrp = open_request(p, code("cvrp"))) cvrp->needWritten = true;
        // A 'need' for another clock asks for nothing this phone sends.
        if (matches) {
            // Only a 'need' whose fields all matched is counted, and it calls releaseVideo unless
            // the phone is stalled.
            ++p.needs;
            if (!p.stalled) p.releaseVideo();
        }
    } else if (subtype == code("hpa0")) {
        if (s.streamStops > 0) violation(p, "hpa0 after hpd0");
    } else if (subtype == code("hpd0")) {
        if (!s.displayAnnounced) violation(p, "hpd0 before the display was announced");
        // From here on the drain phase applies: rows are chosen by it, reads get the drain
        // time-outs, and a later 'hpa0' is reported.
        ++s.streamStops;
        // The host handles the packets of a transfer one at a time, so a request to start a
        // stream that it has read but not yet handled now stays unanswered.
        std::deque<ScriptedPhone::Request>& requests = s.requests;
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const ScriptedPhone::Request& r) {
                                          return !r.answered &&
                                                 (r.subtype == code("cwpa") || r.subtype == code("cvrp"));
                                      }),
                       requests.end());
    }
    if (!request) return;
    // The request is marked answered only after the field checks have used its correlation, clock
    // and value.
    request->answered = true;
    if (subtype == code("cwpa")) {
        if (request->displayDescriptions != 2)
            violation(p, "reply to cwpa after " + std::to_string(request->displayDescriptions) +
                             " display descriptions, not 2");
        // This value becomes the audio clock that later 'hpa0' packets must carry.
        s.audioClock = request->value;
        s.audioClockAnswered = true;
    } else if (subtype == code("cvrp")) {
        if (!request->needWritten) violation(p, "reply to cvrp before its 'need'");
        // Later 'need' packets must carry this clock once no 'cvrp' is open.
        s.videoClock = request->value;
        s.videoClockAnswered = true;
    } else if (subtype == code("clok")) {
        s.hostClockStart = p.now();
        s.hostClockKnown = true;
    }
}

void phone_check_read(ScriptedPhone& p, int timeoutMs)
{
    int want = host_reference::kStreamReadMs;
    if (p.protocol.streamStops > 0) {
        // The time-out is the drain time left, clamped to 1..100 ms. At 200 ms it is 1300, clamped
        // to 100; at 1450 ms it is 50; past 1500 ms it is negative and becomes 1.
        const int64_t left = host_reference::kDrainMs - int64_t(p.now() - p.protocol.drainStart);
        want = int(std::clamp<int64_t>(left, 1, host_reference::kDrainReadMostMs));
    }
    if (timeoutMs != want)
        violation(p, "bulk read with a time-out of " + std::to_string(timeoutMs) + " ms, not " + std::to_string(want));
}

void phone_check_control(ScriptedPhone& p, const std::vector<std::vector<uint8_t>>& configurations, int requestType,
                         int request, int value, int index, int size, int timeoutMs)
{
    for (const host_reference::ControlRequest& r : host_reference::control_requests()) {
        // value is masked before comparing, so a descriptor request for any configuration index
        // matches value 0x0200 under mask 0xFF00.
        if (r.requestType != requestType || r.request != request || (value & r.valueMask) != r.value ||
            r.index != index)
            continue;
        if (r.length >= 0 && r.length != size) continue;
        if (r.length < 0) {
            // The configuration index is the low byte of value, and the size must equal that
            // stored configuration's size. An index beyond the stored list accepts any size.
            const size_t i = size_t(value & 0xFF);
            if (i < configurations.size() && size_t(size) != configurations[i].size()) continue;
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
