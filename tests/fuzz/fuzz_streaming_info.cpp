// The mirror stream's streaming-info payload: the property-list check, then libplist and its
// XML form for what passes, with and without the 25,000-byte trailer some senders add (the
// first input byte chooses). Every log line is formatted.
#include "airplay/mirror_packet.h"
#include "tests/fuzz/quiet_logger.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // A copy of exactly the payload's size, so that any read past it is caught.
    std::vector<unsigned char> payload(data + 1, data + size);
    if (data[0] & 1) payload.resize(payload.size() + 25000, 't');
    mirror_streaming_info_log(fuzz_quiet_logger(), true, payload.data(), static_cast<uint32_t>(payload.size()));
    return 0;
}
