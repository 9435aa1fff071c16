// The audio stream's datagrams as the audio thread takes them: control packets (sync, resent
// audio, anything else) and data packets in any order. Each record of the input is one byte
// (bit 0: control or data), a length byte and the datagram, so that a run can sync, open
// gaps, fill them with resent packets and have the ring deliver.
#include "airplay/raop.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp.h"
#include "tests/fuzz/quiet_logger.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned char KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr unsigned char IV[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Reads every delivered byte, so that a delivery past its buffer is caught.
void audio_output(void*, raop_ntp_s*, audio_decode_struct* audio)
{
    unsigned sum = 0;
    for (int i = 0; i < audio->data_len; ++i) sum += audio->data[i];
    if (audio->data_len < 0 || sum == 0xFFFFFFFFu) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    logger_t* logger = fuzz_quiet_logger();
    static raop_ntp_s* ntp = [logger] {
        int protocol = 0;
        raop_ntp_s* made = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
        if (!made) std::abort();
        return made;
    }();
    raop_host_callbacks_t callbacks{};
    callbacks.audio_output = audio_output;
    raop_rtp_t* rtp = raop_rtp_init(logger, &callbacks, ntp, "127.0.0.1", 4, KEY, IV);
    if (!rtp) std::abort();
    size_t at = 0;
    while (at + 2 <= size) {
        bool control = data[at] & 1;
        size_t length = data[at + 1] * 8u + (data[at] >> 1 & 7);
        at += 2;
        if (length > size - at) length = size - at;
        // A copy of exactly the datagram's size, so that any read past it is caught.
        std::vector<unsigned char> packet(data + at, data + at + length);
        at += length;
        if (control)
            raop_rtp_take_control_packet(rtp, packet.data(), static_cast<int>(packet.size()));
        else
            raop_rtp_take_data_packet(rtp, packet.data(), static_cast<int>(packet.size()));
    }
    raop_rtp_destroy(rtp);
    return 0;
}
