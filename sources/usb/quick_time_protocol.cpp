// The screen-capture protocol: answers to the phone's requests, the receive loop and
// the graceful stop of the streams.
#include "sources/usb/quick_time.h"

#include "sources/usb/gcdict.h"
#include "sources/usb/qt_bytes.h"

#include <usb.h>

using orvenk::UsbTransportResult;
using qt_bytes::le32;
using qt_bytes::le64;
using qt_bytes::put32;
using qt_bytes::put64;

namespace {

// Packet type and subtype codes, compared with the little-endian 32-bit fields read at offset 4
// (type) and offset 16 (subtype).
constexpr uint32_t kPing = 0x70696E67, kSync = 0x73796E63, kAsyn = 0x6173796E, kRply = 0x72706C79;
constexpr uint32_t kCwpa = 0x63777061, kAfmt = 0x61666D74, kCvrp = 0x63767270, kClok = 0x636C6F6B, kTime = 0x74696D65,
                   kSkew = 0x736B6577, kGo = 0x676F2120, kStop = 0x73746F70;
constexpr uint32_t kEat = 0x65617421, kFeed = 0x66656564, kRels = 0x72656C73, kNeed = 0x6E656564, kHpd1 = 0x68706431,
                   kHpa1 = 0x68706131, kHpd0 = 0x68706430, kHpa0 = 0x68706130;
constexpr uint32_t kSoun = 0x736F756E, kVide = 0x76696465;
// Write timeout for replies and data, write timeout for the stop-time stream controls, and the
// length of one read turn of the receive loop, all in ms.
constexpr int kReplyTimeoutMs = 1000;
constexpr int kControlTimeoutMs = 500;
constexpr int kReadTurnMs = 250;

// The ping is 16 bytes: length, kPing, then two 32-bit fields 0 and 1. Callers treat a write
// result of exactly 16 as a complete send.
std::vector<uint8_t> host_ping()
{
    std::vector<uint8_t> p;
    put32(p, 16);
    put32(p, kPing);
    put32(p, 0);
    put32(p, 1);
    return p;
}

// The smallest size a received packet of this type and subtype may have.
size_t minimum_size(const std::vector<uint8_t>& packet)
{
    // The caller must guarantee at least 8 bytes, since the type is read at offset 4.
    const uint32_t type = le32(packet.data() + 4);
    if (type == kPing) return 16;
    if (type != kSync && type != kAsyn) return 8;
    // Sync and asyn packets carry a subtype at offset 16. A shorter one gets 20 here, so it fails
    // the caller's size check.
    if (packet.size() < 20) return 20;
    if (type == kSync) {
        const uint32_t subtype = le32(packet.data() + 16);
        // A correlation ID at 20 makes most sync requests 28 bytes; kCvrp and kCwpa add an 8-byte
        // clock at 28, giving 36.
        if (subtype == kCvrp || subtype == kCwpa) return 36;
        if (subtype == kAfmt || subtype == kClok || subtype == kTime || subtype == kGo || subtype == kSkew ||
            subtype == kStop)
            return 28;
    }
    return 20;
}

}  // namespace

// The timescale is read as unsigned 32-bit. For example, value 90000 with timescale 90000 gives
// 90000000/90000 = 1000 ms. A zero timescale returns false and leaves the output untouched.
bool MyClock::CMTimeToMilliSecond(const CMTime& time, uint64_t* milliseconds)
{
    if (time.timescale == 0) return false;
    *milliseconds = (uint64_t(time.value) * 1000U) / uint64_t(uint32_t(time.timescale));
    return true;
}

// Reply layout: total length (20 plus payload), kRply, the request's correlation ID, a zero 32-bit
// field, then the payload. A null payload of length 0 sends the bare 20-byte header.
void QuickTime::SendReply(uint64_t correlation, const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> reply;
    put32(reply, uint32_t(20 + length));
    put32(reply, kRply);
    put64(reply, correlation);
    put32(reply, 0);
    reply.insert(reply.end(), payload, payload + length);
    WriteBulk(reply, kReplyTimeoutMs);
}

void QuickTime::ReceiveSyncPacket(const std::vector<uint8_t>& packet)
{
    // The receive loop has checked these sizes already; a packet from anywhere else is
    // checked here again before a field is read.
    if (packet.size() < 28) return;
    // 28 bytes cover the correlation ID at offset 20 that every handler reads, and the two
    // clock-bearing subtypes need 36. Unknown subtypes are dropped with no reply.
    const uint32_t subtype = le32(packet.data() + 16);
    if ((subtype == kCwpa || subtype == kCvrp) && packet.size() < 36) return;
    switch (le32(packet.data() + 16)) {
        case kCwpa:
            return ReceiveSyncPacket_CWPA(packet);
        case kAfmt:
            return ReceiveSyncPacket_AFMT(packet);
        case kCvrp:
            return ReceiveSyncPacket_CVRP(packet);
        case kClok:
            return ReceiveSyncPacket_CLOK(packet);
        case kTime:
            return ReceiveSyncPacket_TIME(packet);
        case kSkew:
            return ReceiveSyncPacket_SKEW(packet);
        case kGo:
            return ReceiveSyncPacket_OG(packet);
        case kStop:
            return ReceiveSyncPacket_STOP(packet);
        default:
            return;
    }
}

void QuickTime::ReceiveSyncPacket_CWPA(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    const uint64_t deviceClock = le64(packet.data() + 28);
    if (clockRef != 1)
        mLog("warning CWPA packet should have empty CFTypeID for ClockRef but has:0x%016llx\n",
             (unsigned long long)clockRef);
    mLog("RECV : SYNC_CWPA {ClockRef:0x%016llx, CorrelationID:0x%016llx, DeviceClockRef:0x%016llx}",
         (unsigned long long)clockRef, (unsigned long long)correlation, (unsigned long long)deviceClock);
    // The audio clock takes the device clock plus 1000 as its ID, the same value returned in the
    // reply. The raw device clock is kept for the HPA0 sent at stop. HPD1 is written before this
    // request is answered.
    audioClock.SetID(deviceClock + 1000, Tick());
    deviceAudioClockRef = deviceClock;
    SendHPD1();
    std::vector<uint8_t> payload;
    put64(payload, deviceClock + 1000);
    SendReply(correlation, payload.data(), payload.size());
}

void QuickTime::ReceiveSyncPacket_AFMT(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    mLog("RECV : SYNC_AFMT : {ClockRef:0x%016llx, CorrelationID:0x%016llx}", (unsigned long long)clockRef,
         (unsigned long long)correlation);
    gcdict answer;
    answer.add_item_int32("Error", 0);
    SendReply(correlation, answer.bytes().data(), answer.bytes().size());
}

void QuickTime::ReceiveSyncPacket_CVRP(const std::vector<uint8_t>& packet)
{
    const uint64_t correlation = le64(packet.data() + 20);
    const uint64_t videoClock = le64(packet.data() + 28);
    // The NEED packet is built here and kept. ReceiveAsynPacket resends it after every feed packet
    // once it has been filled.
    needClockRef = videoClock;
    needPacket.clear();
    put32(needPacket, 20);
    put32(needPacket, kAsyn);
    put64(needPacket, videoClock);
    put32(needPacket, kNeed);
    mLog("Send NEED 0x%016llx", (unsigned long long)videoClock);
    WriteBulk(needPacket, kReplyTimeoutMs);
    mLog("Send CVRP-RPLY {correlation:0x%016llx, clockRef:0x%016llx}", (unsigned long long)correlation,
         (unsigned long long)(videoClock + 0x1000AF));
    std::vector<uint8_t> payload;
    // The reply carries videoClock + 0x1000AF rather than the clock itself.
    put64(payload, videoClock + 0x1000AF);
    SendReply(correlation, payload.data(), payload.size());
}

void QuickTime::ReceiveSyncPacket_CLOK(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    mLog("RECV : SYNC_CLOK : {ClockRef:0x%016llx, CorrelationID:0x%016llx}", (unsigned long long)clockRef,
         (unsigned long long)correlation);
    // localClock takes the phone's clock ref as its ID, and later TIME replies read this clock.
    // The reply returns clockRef + 0x10000.
    localClock.SetID(clockRef, Tick());
    mLog("Send SYNC_CLOK {correlation:0x%016llx, clockRef:0x%016llx}", (unsigned long long)correlation,
         (unsigned long long)(clockRef + 0x10000));
    std::vector<uint8_t> payload;
    put64(payload, clockRef + 0x10000);
    SendReply(correlation, payload.data(), payload.size());
}

void QuickTime::ReceiveSyncPacket_TIME(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    mLog("RECV : SYNC_TIME : {ClockRef:0x%016llx, CorrelationID:0x%016llx}", (unsigned long long)clockRef,
         (unsigned long long)correlation);
    const uint64_t t = localClock.GetTime(Tick());
    mLog("Send TIME-REPLY {CorrelationID:0x%016llx, qwID: %llu, time:%llu}", (unsigned long long)correlation,
         (unsigned long long)localClock.id, (unsigned long long)t);
    // The payload is 24 bytes: the 64-bit time, two 32-bit fields 1000 and 1, and a zero 64-bit
    // field, making a 44-byte reply.
    std::vector<uint8_t> payload;
    put64(payload, t);
    put32(payload, 1000);
    put32(payload, 1);
    put64(payload, 0);
    SendReply(correlation, payload.data(), payload.size());
}

void QuickTime::ReceiveSyncPacket_SKEW(const std::vector<uint8_t>& packet)
{
    const uint64_t correlation = le64(packet.data() + 20);
    // The phone span comes from presentation times and the host span from audioClock, both since
    // the first audio buffer after the last STOP. The rate moves 1 per 48 units of difference: a
    // host span of 10048 against a phone span of 10000 gives 48000 - 48/48 = 47999. Equal spans,
    // including all-zero ones, leave 48000.
    const uint64_t phone = lastAudioPtsMs - firstAudioPtsMs;
    const uint64_t host = lastAudioLocalMs - firstAudioLocalMs;
    double rate = 48000.0;
    if (phone < host)
        rate = 48000.0 - double(host - phone) / 48.0;
    else if (host < phone)
        rate = 48000.0 + double(phone - host) / 48.0;
    std::vector<uint8_t> payload;
    qt_bytes::putDouble(payload, rate);
    SendReply(correlation, payload.data(), payload.size());
}

void QuickTime::ReceiveSyncPacket_OG(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    mLog("RECV : SYNC_OG : {ClockRef:0x%016llx, CorrelationID:0x%016llx}", (unsigned long long)clockRef,
         (unsigned long long)correlation);
    SendReply(correlation, nullptr, 0);
}

void QuickTime::ReceiveSyncPacket_STOP(const std::vector<uint8_t>& packet)
{
    const uint64_t clockRef = le64(packet.data() + 8);
    const uint64_t correlation = le64(packet.data() + 20);
    mLog("RECV : SYNC_STOP : {ClockRef:0x%016llx, CorrelationID:0x%016llx}", (unsigned long long)clockRef,
         (unsigned long long)correlation);
    // After this reset, the next audio buffer starts a new first pair, so the next SKEW measures
    // from there.
    firstAudioSeen = false;
    firstAudioPtsMs = firstAudioLocalMs = lastAudioPtsMs = lastAudioLocalMs = 0;
    SendReply(correlation, nullptr, 0);
}

void QuickTime::ReceiveAsynPacket(const std::vector<uint8_t>& packet, bool& error)
{
    if (packet.size() < 20) {
        error = true;
        return;
    }
    const uint32_t subtype = le32(packet.data() + 16);
    // kEat carries audio and kFeed carries video. Other asyn subtypes, kRels among them, are
    // ignored without error.
    if (subtype == kEat) {
        ReceiveAsynPacket_CMSampleBuffer(packet, kSoun, error);
    } else if (subtype == kFeed) {
        ReceiveAsynPacket_CMSampleBuffer(packet, kVide, error);
        if (!needPacket.empty()) WriteBulk(needPacket, kReplyTimeoutMs);
    }
}

void QuickTime::SendHPD1()
{
    gcdict size;
    size.add_item_uint("Width", uint64_t(displayWidth));
    size.add_item_uint("Height", uint64_t(displayHeight));
    gcdict description;
    description.add_item_bool("Rozovar", true);
    description.add_item_dict("DisplaySize", size);
    std::vector<uint8_t> packet;
    put32(packet, uint32_t(20 + description.bytes().size()));
    put32(packet, kAsyn);
    // The clock ref field is 1, the same value the HPD0 packets at stop use.
    put64(packet, 1);
    put32(packet, kHpd1);
    packet.insert(packet.end(), description.bytes().begin(), description.bytes().end());
    // The description is written twice. streamsStarted is set when either write returns
    // non-negative, and that flag is what lets StopStreamsGracefully run its stop exchange.
    const int first = WriteBulk(packet, kReplyTimeoutMs);
    const int second = WriteBulk(packet, kReplyTimeoutMs);
    if (first >= 0 || second >= 0) streamsStarted = true;
    mLog("SendHPD1 Rozovar[%d] w[%u] h[%u]", 1, unsigned(displayWidth), unsigned(displayHeight));
}

void QuickTime::SendHPA1(uint64_t clockRef)
{
    std::vector<uint8_t> formats;
    qt_bytes::putDouble(formats, 48000.0);
    // formats is one raw data item: a double, eight 32-bit fields and two more doubles, 56 bytes
    // in all.
    for (uint32_t v : {0x6C70636DU, 12U, 4U, 1U, 4U, 2U, 16U, 0U}) put32(formats, v);
    qt_bytes::putDouble(formats, 48000.0);
    qt_bytes::putDouble(formats, 48000.0);
    gcdict description;
    description.add_item_double("BufferAheadInterval", 0.073);
    description.add_item_string("deviceUID", "Rozovar");
    description.add_item_double("ScreenLatency", 0.04);
    description.add_item_data("formats", formats);
    description.add_item_int32("EDIDAC3Support", 0);
    description.add_item_string("deviceName", "Rozovar");
    std::vector<uint8_t> packet;
    put32(packet, uint32_t(20 + description.bytes().size()));
    put32(packet, kAsyn);
    put64(packet, clockRef);
    put32(packet, kHpa1);
    packet.insert(packet.end(), description.bytes().begin(), description.bytes().end());
    WriteBulk(packet, kReplyTimeoutMs);
    mLog("SendHPA1");
}

int QuickTime::SendAsyncStreamControl(uint64_t clockRef, uint32_t code)
{
    // Without an open handle nothing is written and kRefused is returned; otherwise the WriteBulk
    // result is passed back unchanged.
    if (!handle) return kRefused;
    std::vector<uint8_t> packet;
    put32(packet, 20);
    put32(packet, kAsyn);
    put64(packet, clockRef);
    put32(packet, code);
    return WriteBulk(packet, kControlTimeoutMs);
}

UsbTransportResult QuickTime::ReceiveLoop()
{
    unsigned timeouts = 0;
    bool hostPingAttempted = false;
    bool pingExchanged = false;
    // finish gives a missing device precedence over a requested stop, and both over the reason the
    // loop found. The returns after a failed ping write bypass it.
    auto finish = [&](UsbTransportResult result) {
        if (!devicePresent.load()) return UsbTransportResult::DeviceMissing;
        if (StopRequested()) return UsbTransportResult::Stopped;
        return result;
    };
    std::vector<uint8_t> packet;
    for (;;) {
        if (runningState.load() != 1 || abortStreaming.load()) return finish(UsbTransportResult::Stopped);
        const int r = ReadQTBulk(packet, kReadTurnMs);
        if (r == kReadTimeout) {
            // The first read timeout before any ping exchange makes the host send its own ping. A
            // write that itself times out still counts as attempted; any other short result ends
            // the loop.
            if (!hostPingAttempted && !pingExchanged) {
                const int result = WriteBulk(host_ping(), kReplyTimeoutMs);
                mLog("QuickTime initial host PING result=%d", result);
                if (result != 16 && result != kReadTimeout) return UsbTransportResult::StreamFailed;
                hostPingAttempted = true;
                if (result == 16) pingExchanged = true;
            }
            ++timeouts;
            // With 250 ms turns, 60 consecutive timeouts is about 15 s before a ping exchange and
            // 20 is about 5 s after one. Each handled packet resets the count.
            const unsigned limit = pingExchanged ? 20 : 60;
            if (timeouts == 1 || timeouts % 20 == 0) mLog("QuickTime read timeout (%u/%u)", timeouts, limit);
            if (timeouts >= limit) {
                mLog("QuickTime handshake stalled; automatic reopen is disabled");
                return finish(UsbTransportResult::TransportTimeout);
            }
            continue;
        }
        if (r < 0) {
            mLog("\xEF\xBF\xBD\xE8\xB1\xB8\xEF\xBF\xBD\xD1\xB6\xCF\xBF\xEF\xBF\xBD[%d]", r);
            mVideoDisConnect();
            return finish(UsbTransportResult::StreamFailed);
        }
        const size_t n = packet.size();
        int validation = 0;
        // Validation 1 means too short for its type, and 2 means the length declared at offset 0
        // differs from the bytes read. For example, a sync kCvrp packet must declare and hold at
        // least 36 bytes.
        if (n < 4)
            validation = 1;
        else if (le32(packet.data()) != n)
            validation = 2;
        else if (n < 8 || n < minimum_size(packet))
            validation = 1;
        if (validation != 0) {
            mLog("QuickTime packet rejected before dispatch: validation=%d size=%zu", validation, n);
            mLog("ReceiveAsynPacket error");
            return finish(UsbTransportResult::StreamFailed);
        }
        const uint32_t type = le32(packet.data() + 4);
        if (type == kPing) {
            // Only a phone ping arriving before any exchange is answered; later pings are accepted
            // silently.
            if (!pingExchanged) {
                mLog("PING received reserved=%u marker=%u", le32(packet.data() + 8), le32(packet.data() + 12));
                const int result = WriteBulk(host_ping(), kReplyTimeoutMs);
                mLog("PING reply endpoint=0x%02x result=%d", unsigned(qtEndpoints.outEndpoint), result);
                if (result != 16) return UsbTransportResult::StreamFailed;
            }
            pingExchanged = true;
        } else if (type == kSync) {
            ReceiveSyncPacket(packet);
        } else if (type == kAsyn) {
            bool error = false;
            ReceiveAsynPacket(packet, error);
            if (error) {
                mLog("ReceiveAsynPacket error");
                return finish(UsbTransportResult::StreamFailed);
            }
        } else {
            mLog("ReceiveLoop unknown magic type:(0x%x)", type);
        }
        timeouts = 0;
    }
}

bool QuickTime::StopStreamsGracefully(unsigned long timeoutMs)
{
    // With nothing to stop this returns true, so a device whose HPD1 writes both failed is
    // released with no stop exchange.
    if (!handle || claimedInterface < 0 || !streamsStarted) return true;
    mLog("Stopping QuickTime streams before releasing the USB interface");
    // HPA0 uses the device audio clock saved at CWPA and is skipped when none was seen. Its result
    // does not affect the return value.
    if (deviceAudioClockRef != 0) SendAsyncStreamControl(deviceAudioClockRef, kHpa0);
    const int e = SendAsyncStreamControl(1, kHpd0);
    const uint64_t start = Tick();
    bool stopReply = false;
    unsigned releases = 0;
    if (e >= 0) {
        std::vector<uint8_t> packet;
        for (;;) {
            const uint64_t elapsed = Tick() - start;
            if (elapsed >= timeoutMs) break;
            const uint64_t left = timeoutMs - elapsed;
            // Each read waits at most 100 ms: 250 ms left waits 100, and 40 left waits 40.
            const int wait = int(left > 100 ? 100 : (left < 1 ? 1 : left));
            const int r = ReadQTBulk(packet, wait);
            if (r == kReadTimeout) continue;
            if (r < 0) break;
            // Malformed packets are skipped rather than ending the stop, because only the
            // deadline, a read error or two kRels end this loop.
            if (packet.size() < 8 || le32(packet.data()) != packet.size() || packet.size() < minimum_size(packet))
                continue;
            const uint32_t type = le32(packet.data() + 4);
            if (type == kPing) {
                // Pings are echoed back byte for byte.
                WriteBulk(packet, kControlTimeoutMs);
            } else if (type == kSync) {
                const uint32_t subtype = le32(packet.data() + 16);
                // A request to start a stream is left unanswered: its answer would announce
                // a display or ask for video after the host has stopped both.
                if (subtype == kCwpa || subtype == kCvrp) {
                    mLog("QuickTime stop ignores a request to start a stream");
                    continue;
                }
                // Other sync requests still get their normal replies; stopReply only feeds the
                // final log line.
                if (subtype == kStop) stopReply = true;
                ReceiveSyncPacket(packet);
            } else if (type == kAsyn && le32(packet.data() + 16) == kRels) {
                if (++releases >= 2) break;
            }
        }
    }
    // HPD0 is sent a second time whatever happened during the wait. The result is true only if
    // both HPD0 writes returned non-negative.
    const int g = SendAsyncStreamControl(1, kHpd0);
    streamsStarted = false;
    mLog("QuickTime stream stop complete: stopReply=%d releases=%u", stopReply ? 1 : 0, releases);
    return e >= 0 && g >= 0;
}
