// Timing replies as a hostile sender may write them: the request times (t1) and arrival
// times (t4) are the receiver's own, rising by the input's small steps; the sender's
// origin echo, t2 and t3 come from the input. The published values must stay finite and
// within the integer types they are stored in.
#include "airplay/raop_ntp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t take(const uint8_t*& data, size_t& size)
{
    uint64_t value = 0;
    size_t n = size < 8 ? size : 8;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    raop_ntp_sample_t samples[RAOP_NTP_SAMPLE_COUNT];
    raop_ntp_reset_samples(samples);
    int index = 0;
    uint64_t now = 0xE9A0000000000000ULL;  // 2024 in 32.32 units
    bool have_previous = false;
    double previous = 0.0;
    while (size >= 17) {
        uint8_t how = *data++;
        --size;
        now += (take(data, size) & 0xFFFFFFFFFULL) + 1;  // up to 16 s later
        samples[index].t1 = now;
        uint64_t t2 = take(data, size);
        uint64_t t3 = size >= 8 ? take(data, size) : t2;
        // The echo is most often of the request just sent, else of anything.
        uint64_t origin = how & 1 ? samples[index].t1 : (how & 2 ? samples[(index + 7) % 8].t1 : t2 ^ t3);
        uint64_t t4 = now + ((how >> 2) << 20);
        raop_ntp_record_reply(samples, &index, origin, t2, t3, t4);
        if (index < 0 || index >= RAOP_NTP_SAMPLE_COUNT) std::abort();
        raop_ntp_estimate_t estimate{};
        if (!raop_ntp_filter(samples, t4, have_previous, previous, &estimate)) continue;
        if (!std::isfinite(estimate.offset) || !std::isfinite(estimate.root_distance) || estimate.root_distance < 0 ||
            std::fabs(estimate.offset) > 9.2e9 || estimate.root_distance > 1.8e10)
            std::abort();
        // As the timing thread stores them.
        previous = static_cast<double>(static_cast<int64_t>(estimate.offset * 1e9)) / 1e9;
        (void)static_cast<uint64_t>(estimate.root_distance * 1e9);
        have_previous = true;
    }
    return 0;
}
