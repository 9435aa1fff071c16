// Timing replies as the bytes of the datagrams a sender returns, through the timing thread's
// receive step: a request goes out, a datagram (whole, short, or none) comes back and is
// decoded into a sample, and the published offset is read as the streams read it.
//
// Input: one byte of timing protocol (low two bits), then records of a flag byte, a length
// byte and that many datagram bytes. Flag bit 0 writes the request's send time into the
// datagram's origin field (a sender that echoes it, as a real one does); bit 1: nothing came
// back; the upper six bits: how many quarter milliseconds the answer took. The published
// round trip must stay a finite time.
#include "airplay/raop_ntp.h"
#include "tests/fuzz/quiet_logger.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kSecond = 1'000'000'000ULL;
constexpr uint64_t kSeconds1900To1970 = 2208988800ULL;

uint64_t ntp_form(uint64_t ns)
{
    return (((ns / kSecond) + kSeconds1900To1970) << 32) + (((ns % kSecond) << 32) / kSecond);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int initialized = ntp_global_init();
    (void)initialized;
    if (size == 0) return 0;
    const int protocol = data[0] & 3;
    raop_ntp_s* ntp = raop_ntp_init(fuzz_quiet_logger(), nullptr, "127.0.0.1", 4, 9, &protocol);
    if (!ntp) std::abort();
    unsigned char request[RAOP_NTP_PACKET_SIZE] = {0x80, 0xd2, 0x00, 0x07};
    uint64_t send_ns = 1'765'000'000ULL * kSecond;
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        std::vector<unsigned char> datagram(data + at, data + at + length);
        at += length;

        send_ns += kSecond / 4;
        const uint64_t send_time = ntp_form(send_ns);
        raop_ntp_note_request(ntp, send_time);
        if ((flags & 1) && datagram.size() >= 16)
            for (int i = 0; i < 8; ++i) datagram[8 + i] = static_cast<unsigned char>(send_time >> (56 - 8 * i));
        const uint64_t t4_ns = send_ns + (flags >> 2) * 250'000ULL;
        raop_ntp_take_reply(ntp, request, send_ns, datagram.data(), (flags & 2) ? -1 : static_cast<int>(length), t4_ns);

        // What the streams read of it.
        int64_t offset = 0;
        double delay = 0;
        raop_ntp_get_sync_params(ntp, &offset, &delay);
        if (!std::isfinite(delay) || delay < 0) std::abort();
        const uint64_t remote =
            raop_ntp_timestamp_to_nano_seconds(ntp, raop_ntp_adjust_remote_timestamp_offset(ntp, send_time, 1));
        raop_ntp_convert_remote_time(ntp, remote);
        raop_ntp_convert_local_time(ntp, send_ns);
    }
    raop_ntp_destroy(ntp);
    return 0;
}
