/*
 * Builds the reference tables declared in the header: the byte layout of each host packet,
 * including two serialized dictionaries, and the control-pipe requests with their time-outs. Small
 * helpers turn letters into wire bytes and numbers into little-endian bytes, and join runs of
 * bytes, so each table row reads as a list of fields at fixed offsets. Both tables are static
 * locals, built on first use and returned by reference.
 */
#include "tests/sources/usb/host_packet_reference.h"

#include <initializer_list>

namespace host_reference {

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes as they stand on the wire: a code's letters come backwards ('asyn' is "nysa").
Bytes wire(const char* text)
{
    Bytes out;
    // The letters are pushed in the order written, so the text must already be reversed. A
    // little-endian 32-bit read of "gnip" then gives the same number as code("ping").
    for (const char* p = text; *p; ++p) out.push_back(uint8_t(*p));
    return out;
}

Bytes le(uint64_t value, size_t size)
{
    Bytes out;
    // Lowest byte first: le(152, 4) gives 0x98, 0, 0, 0. Bits beyond size bytes are dropped.
    for (size_t i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Field number(size_t offset, size_t size, uint64_t value)
{
    return {offset, size, Source::Number, value};
}

Field text(size_t offset, const char* wireText)
{
    Bytes b = wire(wireText);
    // The field spans exactly the text's bytes, so four letters at offset 4 cover bytes 4 to 7.
    const size_t size = b.size();
    return {offset, size, Source::Bytes, 0, std::move(b)};
}

// The display description: {"Rozovar": true, "DisplaySize": {"Width": 2160.0, "Height": 3840.0}}.
// 2160.0 and 3840.0 as 64-bit floats are 0x40A0E00000000000 and 0x40AE000000000000.
Bytes display_description()
{
    // Each node opens with a 4-byte length that counts itself and its 4-byte tag, and the lengths
    // nest. The Width pair is 8 + 13 (key node 4+4+5) + 17 (value node 4+4+1+8) = 38. The inner
    // dictionary is 8 + 38 + 39 = 85, the DisplaySize pair is 8 + 19 + 85 = 112, and the whole is
    // 8 + 32 + 112 = 152, the size of its field in 'hpd1'.
    return cat({le(152, 4),
                wire("tcid"),  //
                le(32, 4),
                wire("vyek"),
                le(15, 4),
                wire("krts"),
                wire("Rozovar"),  //
                le(9, 4),
                wire("vlub"),
                {1},  //
                le(112, 4),
                wire("vyek"),
                le(19, 4),
                wire("krts"),
                wire("DisplaySize"),  //
                le(85, 4),
                wire("tcid"),  //
                le(38, 4),
                wire("vyek"),
                le(13, 4),
                wire("krts"),
                wire("Width"),  //
                le(17, 4),
                wire("vbmn"),
                {6},
                le(0x40A0E00000000000ULL, 8),  //
                le(39, 4),
                wire("vyek"),
                le(14, 4),
                wire("krts"),
                wire("Height"),  //
                le(17, 4),
                wire("vbmn"),
                {6},
                le(0x40AE000000000000ULL, 8)});
}

// {"Error": 0 as a 32-bit integer}.
Bytes error_dictionary()
{
    // The same nesting applies: the pair is 8 + 13 (key) + 13 (value node 4+4+1+4) = 34, and the
    // dictionary is 8 + 34 = 42. It fills bytes 20 to 61 of the 62-byte reply to 'afmt'.
    return cat({le(42, 4),
                wire("tcid"),
                le(34, 4),
                wire("vyek"),
                le(13, 4),
                wire("krts"),
                wire("Error"),
                le(13, 4),
                wire("vbmn"),
                {3},
                le(0, 4)});
}

// The head of a reply: length, 'rply', the request's correlation id, 0.
std::vector<Field> reply(size_t length, std::initializer_list<Field> payload)
{
    // The header ends at offset 20, where the payload begins; a reply of length 28 holds one
    // 8-byte payload.
    std::vector<Field> f = {number(0, 4, length), text(4, "ylpr"), {8, 8, Source::Correlation}, number(16, 4, 0)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

}  // namespace

const std::vector<HostPacket>& host_packets()
{
    // The checker takes the last row matching type, subtype and phase. The two ping rows differ by
    // phase: a streaming ping is checked field by field, while a draining ping must only equal one
    // the phone sent.
    static const std::vector<HostPacket> table = {
        {"host ping",
         code("ping"),
         0,
         Phase::Streaming,
         16,
         1000,
         {number(0, 4, 16), text(4, "gnip"), number(8, 4, 0), number(12, 4, 1)}},
        {"ping echo", code("ping"), 0, Phase::Draining, 16, 500, {{0, 16, Source::PhonePing}}},
        {"need",
         code("asyn"),
         code("need"),
         Phase::Streaming,
         20,
         1000,
         {number(0, 4, 20), text(4, "nysa"), {8, 8, Source::VideoClock}, text(16, "deen")}},
        {"hpd1",
         code("asyn"),
         code("hpd1"),
         Phase::Streaming,
         172,
         1000,
         {number(0, 4, 172),
          text(4, "nysa"),
          number(8, 8, 1),
          text(16, "1dph"),
          {20, 152, Source::Bytes, 0, display_description()}}},
        {"hpa0",
         code("asyn"),
         code("hpa0"),
         Phase::Any,
         20,
         500,
         {number(0, 4, 20), text(4, "nysa"), {8, 8, Source::AudioClock}, text(16, "0aph")}},
        {"hpd0",
         code("asyn"),
         code("hpd0"),
         Phase::Any,
         20,
         500,
         {number(0, 4, 20), text(4, "nysa"), number(8, 8, 1), text(16, "0dph")}},
        {"reply to cwpa", code("rply"), code("cwpa"), Phase::Any, 28, 1000,
         reply(28, {{20, 8, Source::RequestValuePlus, 1000}})},
        {"reply to afmt", code("rply"), code("afmt"), Phase::Any, 62, 1000,
         reply(62, {{20, 42, Source::Bytes, 0, error_dictionary()}})},
        {"reply to cvrp", code("rply"), code("cvrp"), Phase::Any, 28, 1000,
         reply(28, {{20, 8, Source::RequestValuePlus, 0x1000AF}})},
        {"reply to clok", code("rply"), code("clok"), Phase::Any, 28, 1000,
         reply(28, {{20, 8, Source::RequestClockPlus, 0x10000}})},
        // A CMTime: value, timescale 1000, flags 1 (valid), epoch 0.
        {"reply to time", code("rply"), code("time"), Phase::Any, 44, 1000,
         reply(44, {{20, 8, Source::HostClockMs}, number(28, 4, 1000), number(32, 4, 1), number(36, 8, 0)})},
        {"reply to skew", code("rply"), code("skew"), Phase::Any, 28, 1000, reply(28, {{20, 8, Source::Rate}})},
        {"reply to go!", code("rply"), code("go! "), Phase::Any, 20, 1000, reply(20, {})},
        {"reply to stop", code("rply"), code("stop"), Phase::Any, 20, 1000, reply(20, {})},
    };
    return table;
}

const std::vector<ControlRequest>& control_requests()
{
    // Fields follow ControlRequest: request type, request, value, mask, index, length, time-out.
    // The 0xFF00 mask lets any configuration index in the low byte match. The checker takes the
    // first row that fits, so the 9-byte head is tried before the whole configuration.
    static const std::vector<ControlRequest> table = {
        {"device descriptor", 0x80, 6, 0x0100, 0xFFFF, 0, 18, 500},
        {"configuration descriptor head", 0x80, 6, 0x0200, 0xFF00, 0, 9, 500},
        {"configuration descriptor", 0x80, 6, 0x0200, 0xFF00, 0, -1, 500},
        {"active configuration", 0x80, 8, 0, 0xFFFF, 0, 1, 500},
        {"mode query", 0xC0, 0x45, 0, 0xFFFF, 0, 4, 500},
        {"activation", 0x40, 0x52, 0, 0xFFFF, 2, 0, 1000},
        {"release", 0x40, 0x52, 0, 0xFFFF, 0, 0, 1000},
    };
    return table;
}

}  // namespace host_reference
