#pragma once
// The messages of the mirror connection: the 128-byte header, the parameter sets of codec
// packets and the conversion of length-prefixed NAL units into Annex-B form. Everything
// here is bounded by the sizes given; network data never sets an offset unchecked.

#include <cstdint>

struct logger_t;

constexpr int MIRROR_HEADER_SIZE = 128;
constexpr uint32_t MIRROR_PAYLOAD_MAX = 0x2000000;
constexpr int MIRROR_PARAMETER_SETS_MAX = 1024;

enum mirror_packet_type_e {
    MIRROR_PACKET_VIDEO = 0,
    MIRROR_PACKET_CODEC = 1,
    MIRROR_PACKET_HEARTBEAT = 2,
    MIRROR_PACKET_STREAMING_INFO = 5,
};

struct mirror_header_t {
    uint32_t payload_size;
    uint8_t type;
    uint8_t option;
    uint64_t timestamp;
    float width_data, height_data;
    float source_width, source_height;
    float x_offset, y_offset;
    float width, height;
};

void mirror_header_parse(const unsigned char* header, mirror_header_t* out);

// A header dimension as the 16-bit value the host is told: truncated toward zero, with
// what a sender cannot mean (negative, not a number, beyond 16 bits) held to the range.
uint16_t mirror_dimension(float value);

// A codec payload names H.265 by "hvc1" at bytes 4..7.
bool mirror_codec_is_h265(const unsigned char* payload, int size);

// The parameter sets of a codec payload as Annex-B units in out (MIRROR_PARAMETER_SETS_MAX
// bytes); returns their length, or 0 when the payload holds no usable sets.
int mirror_codec_parameter_sets_h264(const unsigned char* payload, int size, unsigned char* out);
int mirror_codec_parameter_sets_h265(const unsigned char* payload, int size, unsigned char* out);

// Replaces the length prefixes of a decrypted video payload by start codes, in place.
// Returns the number of NAL units when the units fill the payload exactly, else -1.
int mirror_nal_to_annexb(logger_t* logger, unsigned char* data, int size, bool h265);

// A streaming-info payload: a binary property list, then from some senders a 25,000-byte
// trailer. The list is logged as XML when `show_plist`; it passes the property-list check
// first, as it comes from the peer.
void mirror_streaming_info_log(logger_t* logger, bool show_plist, const unsigned char* payload, uint32_t size);
