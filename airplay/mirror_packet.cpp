/*
 * Turns mirror-connection payloads into decoder input. It parses the fixed header, extracts H.264
 * SPS/PPS or three H.265 sets from codec payloads as start-code units, and rewrites video payloads
 * in place from 4-byte big-endian length prefixes to start codes. It also logs streaming-info
 * property lists. H.264 unit types are only logged, never rejected.
 */
#include "airplay/mirror_packet.h"

#include "airplay/byteutils.h"
#include "airplay/logger.h"
#include "airplay/plist_guard.h"
#include "airplay/utils.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char START_CODE[4] = {0, 0, 0, 1};
constexpr int HEVC_SETS_OFFSET = 117;
constexpr int HEVC_PAYLOAD_MIN = 122;
constexpr uint32_t STREAMING_INFO_TRAILER = 25000;

void log_nal_dump(logger_t* logger, const char* size_format, const char* dump_format, const unsigned char* nal,
                  int size)
{
    // The hex dump allocates a string per unit, so it is only built when debug logging is on.
    if (!logger || logger_get_level(logger) < LOGGER_DEBUG) return;
    logger_log(logger, LOGGER_DEBUG, size_format, size);
    char* dump = utils_data_to_string(nal, size, 16);
    if (dump) logger_log(logger, LOGGER_DEBUG, dump_format, dump);
    std::free(dump);
}

void check_h264_unit(logger_t* logger, const unsigned char* nal, int nal_size, int processed, int payload_size,
                     int count)
{
    // The low five bits give the unit type and the next two the reference indicator; types 1, 5
    // and 14 pass silently, 6 to 8 are dumped at debug level, and any other type is reported at
    // info.
    int type = nal[0] & 0x1f;
    int ref_idc = (nal[0] >> 5) & 0x3;
    switch (type) {
        case 1:
        case 5:
        case 14:
            return;
        case 2:
        case 3:
        case 4:
            logger_log(
                logger, LOGGER_INFO,
                "unexpected partitioned VCL NAL unit: nalu_type = %d, ref_idc = %d, nalu_size = %d,processed bytes "
                "%d, payloadsize = %d nalus_count = %d",
                type, ref_idc, nal_size, processed, payload_size, count);
            return;
        case 6:
            log_nal_dump(logger, "raop_rtp_mirror SEI NAL size = %d",
                         "raop_rtp_mirror h264 Supplemental Enhancement Information:\n%s", nal, nal_size);
            return;
        case 7:
            log_nal_dump(logger, "raop_rtp_mirror SPS NAL size = %d",
                         "raop_rtp_mirror h264 Sequence Parameter Set:\n%s", nal, nal_size);
            return;
        case 8:
            log_nal_dump(logger, "raop_rtp_mirror PPS NAL size = %d",
                         "raop_rtp_mirror h264 Picture Parameter Set :\n%s", nal, nal_size);
            return;
        default:
            logger_log(logger, LOGGER_INFO,
                       "unexpected non-VCL NAL unit: nalu_type = %d, ref_idc = %d, nalu_size = %d,processed bytes %d, "
                       "payloadsize = %d nalus_count = %d",
                       type, ref_idc, nal_size, processed, payload_size, count);
    }
}

}  // namespace

void mirror_header_parse(const unsigned char* header, mirror_header_t* out)
{
    // Fields sit at fixed byte offsets of the header; bytes 5, 7, 24 to 39 and 64 onward are not
    // read.
    out->payload_size = byteutils_get_int(header, 0);
    out->type = header[4];
    out->option = header[6];
    out->timestamp = byteutils_get_long(header, 8);
    out->width_data = byteutils_get_float(header, 16);
    out->height_data = byteutils_get_float(header, 20);
    out->source_width = byteutils_get_float(header, 40);
    out->source_height = byteutils_get_float(header, 44);
    out->x_offset = byteutils_get_float(header, 48);
    out->y_offset = byteutils_get_float(header, 52);
    out->width = byteutils_get_float(header, 56);
    out->height = byteutils_get_float(header, 60);
}

uint16_t mirror_dimension(float value)
{
    // Converting a float outside the target's range is undefined, so range it first.
    if (!(value > 0.0f)) return 0;
    if (value >= 65535.0f) return 65535;
    return static_cast<uint16_t>(value);
}

bool mirror_codec_is_h265(const unsigned char* payload, int size)
{
    return size >= 8 && std::memcmp(payload + 4, "hvc1", 4) == 0;
}

int mirror_codec_parameter_sets_h264(const unsigned char* payload, int size, unsigned char* out)
{
    if (size < 8) return 0;
    int sps_size = byteutils_get_short_be(payload, 6);
    // SPS length is at bytes 6-7 and SPS data at 8; the PPS length is at sps_size+9 and its data
    // at sps_size+11. With sps_size 20, the PPS length is read at 29 and its data at 31; these
    // checks keep both inside size.
    if (sps_size == 0 || sps_size + 10 >= size) return 0;
    int pps_size = byteutils_get_short_be(payload, sps_size + 9);
    if (pps_size == 0 || pps_size >= size - sps_size - 10) return 0;
    if (sps_size + pps_size + 8 > MIRROR_PARAMETER_SETS_MAX) return 0;
    std::memcpy(out, START_CODE, 4);
    std::memcpy(out + 4, payload + 8, static_cast<size_t>(sps_size));
    std::memcpy(out + 4 + sps_size, START_CODE, 4);
    std::memcpy(out + 8 + sps_size, payload + sps_size + 11, static_cast<size_t>(pps_size));
    return sps_size + pps_size + 8;
}

int mirror_codec_parameter_sets_h265(const unsigned char* payload, int size, unsigned char* out)
{
    if (size < HEVC_PAYLOAD_MIN) return 0;
    static const unsigned char kinds[3] = {0xA0, 0xA1, 0xA2};
    // The three sets follow one another from this fixed offset, each behind a five-byte header:
    // the expected kind byte, two fixed bytes and a big-endian length.
    int position = HEVC_SETS_OFFSET;
    int written = 0;
    for (unsigned char kind : kinds) {
        // Every set header is checked against the payload, not only the first.
        if (size - position < 5) return 0;
        const unsigned char* set = payload + position;
        if (set[0] != kind || set[1] != 0x00 || set[2] != 0x01) return 0;
        int length = byteutils_get_short_be(set, 3);
        position += 5;
        if (length == 0 || length > size - position) return 0;
        // The running total is checked before each copy, so out never gets more than
        // MIRROR_PARAMETER_SETS_MAX bytes.
        if (written + 4 + length > MIRROR_PARAMETER_SETS_MAX) return 0;
        std::memcpy(out + written, START_CODE, 4);
        std::memcpy(out + written + 4, payload + position, static_cast<size_t>(length));
        written += 4 + length;
        position += length;
    }
    return written;
}

int mirror_nal_to_annexb(logger_t* logger, unsigned char* data, int size, bool h265)
{
    int position = 0;
    int count = 0;
    // Each pass needs four bytes for a prefix; a zero length or one reaching past the payload ends
    // the walk.
    while (size - position > 3) {
        uint32_t length = byteutils_get_int_be(data, position);
        if (length == 0 || length > static_cast<uint32_t>(size - position - 4)) break;
        // The prefix is overwritten before the unit's first byte is checked, so a -1 result can
        // leave the payload partly rewritten.
        std::memcpy(data + position, START_CODE, 4);
        const unsigned char* nal = data + position + 4;
        // A unit whose first byte has its top bit set ends the walk, and the result is then -1
        // because position falls short of size.
        if (nal[0] & 0x80) break;
        ++count;
        if (!h265 && logger) check_h264_unit(logger, nal, static_cast<int>(length), position, size, count);
        position += 4 + static_cast<int>(length);
    }
    // Example: size 10 holding one prefix of 6 ends at position 10 and returns 1; a prefix of 5
    // stops at 9 and returns -1, as does an empty payload.
    return size > 0 && position == size ? count : -1;
}

void mirror_streaming_info_log(logger_t* logger, bool show_plist, const unsigned char* payload, uint32_t size)
{
    uint32_t plist_size = size;
    // A payload above 25,000 bytes is taken as list plus trailer, so 25,400 bytes leave a 400-byte
    // list; a smaller payload is taken whole as the list.
    if (plist_size > STREAMING_INFO_TRAILER) {
        plist_size -= STREAMING_INFO_TRAILER;
        if (logger_get_level(logger) > LOGGER_INFO) {
            char* dump = utils_data_to_string(payload + plist_size, 16, 16);
            if (dump)
                logger_log(logger, LOGGER_DEBUG, "video_info packet had 25kB trailer; first 16 bytes are:\n%s", dump);
            std::free(dump);
        }
    }
    if (!show_plist || plist_size == 0) return;
    plist_t plist = plist_guard_parse(logger, "the streaming info", reinterpret_cast<const char*>(payload), plist_size);
    if (!plist) return;
    char* xml = nullptr;
    uint32_t xml_length = 0;
    // Both the XML text and the list are freed whether or not conversion produced text.
    plist_to_xml(plist, &xml, &xml_length);
    if (xml) logger_log(logger, LOGGER_INFO, "%s", xml);
    plist_to_xml_free(xml);
    plist_free(plist);
}
