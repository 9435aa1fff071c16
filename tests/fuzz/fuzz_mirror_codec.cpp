// A mirror codec or video payload: parameter sets of both codecs, then the Annex-B rewrite.
#include "airplay/mirror_packet.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > MIRROR_PAYLOAD_MAX) return 0;
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<unsigned char> payload(data + 1, data + size);
    int n = static_cast<int>(payload.size());
    unsigned char out[MIRROR_PARAMETER_SETS_MAX];
    mirror_codec_is_h265(payload.data(), n);
    if (mirror_codec_parameter_sets_h264(payload.data(), n, out) > MIRROR_PARAMETER_SETS_MAX ||
        mirror_codec_parameter_sets_h265(payload.data(), n, out) > MIRROR_PARAMETER_SETS_MAX)
        std::abort();
    mirror_nal_to_annexb(nullptr, payload.data(), n, data[0] & 1);
    if (n >= MIRROR_HEADER_SIZE) {
        mirror_header_t header{};
        mirror_header_parse(payload.data(), &header);
        mirror_dimension(header.width);
        mirror_dimension(header.source_height);
    }
    return 0;
}
