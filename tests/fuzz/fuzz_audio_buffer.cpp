// A run of audio packets, resends, reads and flushes on the audio ring, as the input orders.
#include "airplay/raop_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
// Resend hook for the ring: returns 0 when at least one packet is asked for and −1 for a request
// of zero.
int count_resends(void*, unsigned short, unsigned short count)
{
    return count > 0 ? 0 : -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Only the first three bytes of each array are set; the other thirteen are zero.
    const unsigned char key[16] = {1, 2, 3}, iv[16] = {4, 5, 6};
    raop_buffer_t* buffer = raop_buffer_init(nullptr, key, iv);
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t op = data[at];
        // Lengths are capped at 2047 and then at the bytes left, so the last record may be short.
        size_t length = (size_t(data[at + 1]) << 8 | data[at + 2]) % 2048;
        at += 3;
        if (length > size - at) length = size - at;
        std::vector<unsigned char> packet(data + at, data + at + length);
        at += length;
        // 0 and 1 enqueue with op % 2 as the last argument, 2 dequeues, 3 flushes.
        switch (op % 4) {
            case 0:
            case 1:
                raop_buffer_enqueue(buffer, packet.data(), static_cast<unsigned short>(packet.size()), op % 2);
                break;
            case 2: {
                unsigned int got = 0;
                uint32_t timestamp = 0;
                unsigned short seqnum = 0;
                // Drains every packet the ring will hand out, passing op & 4 as the last argument;
                // each payload returned here is freed by this loop.
                while (void* payload = raop_buffer_dequeue(buffer, &got, &timestamp, &seqnum, op & 4)) {
                    if (got > RAOP_PACKET_MAX) std::abort();
                    std::free(payload);
                }
                raop_buffer_handle_resends(buffer, count_resends, nullptr);
                break;
            }
            default:
                // Two or more bytes give a sequence number from the first two; with op & 4 set it
                // goes negative: 0x00 0x05 gives 5 − 65536 = −65531. Shorter records flush with
                // −1.
                raop_buffer_flush(buffer, length > 1 ? int(packet[0] << 8 | packet[1]) - (op & 4 ? 0x10000 : 0) : -1);
        }
    }
    raop_buffer_destroy(buffer);
    return 0;
}
