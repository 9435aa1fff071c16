#pragma once

// What the host must send to an iPhone, written out from the protocol's description and
// kept apart from the code under test: every packet the host writes on the bulk OUT
// endpoint, field by field, with the time-out of its transfer, the time-outs of its
// reads, and the requests it makes on the control pipe. The scripted phone checks every
// transfer of the host against these tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host_reference {

// Where the value of one field comes from.
enum class Source {
    Number,            // the number `value`
    Bytes,             // the bytes `bytes`
    Correlation,       // the correlation id of the request answered
    RequestClockPlus,  // the request's clock reference (offset 8) plus `value`
    RequestValuePlus,  // the request's 64-bit payload (offset 28) plus `value`
    VideoClock,        // the video clock reference the phone gave in its 'cvrp'
    AudioClock,        // the audio clock reference the phone gave in its 'cwpa'
    HostClockMs,       // milliseconds on the host clock since the host answered 'clok'
    Rate,              // a 64-bit float, finite and above 0
    PhonePing,         // the phone's own ping, byte for byte
};

struct Field {
    size_t offset;
    size_t size;
    Source source;
    uint64_t value = 0;
    std::vector<uint8_t> bytes = {};
};

// Which part of a stream a packet belongs to: the drain begins with the first 'hpd0'.
enum class Phase { Streaming, Draining, Any };

struct HostPacket {
    const char* name;
    uint32_t type;     // 'ping', 'asyn' or 'rply'
    uint32_t subtype;  // the 'asyn' subtype, or for a 'rply' the subtype of the request
    Phase phase;
    size_t length;
    int timeoutMs;
    std::vector<Field> fields;  // together they cover every byte
};

const std::vector<HostPacket>& host_packets();

// The host's reads: 250 ms each while streaming; in the drain of 1500 ms, the time left,
// at most 100 ms and at least 1 ms.
constexpr int kStreamReadMs = 250;
constexpr int kDrainMs = 1500;
constexpr int kDrainReadMostMs = 100;

// One request on the control pipe. `value` is compared after masking with `valueMask`;
// a `length` of -1 stands for the configuration's whole length (wTotalLength).
struct ControlRequest {
    const char* name;
    int requestType;
    int request;
    int value;
    int valueMask;
    int index;
    int length;
    int timeoutMs;
};

const std::vector<ControlRequest>& control_requests();

// Four-character codes as numbers ('sync' is 0x73796E63).
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

}  // namespace host_reference
