/*
 * Scans one Annex-B access unit start code by start code, classifies each NAL unit by its header
 * type for H.264 or HEVC, and collects any parameter sets into local buffers. The collected kinds
 * are copied into the struct's fields only after the whole unit has been walked without a
 * rejection, so a malformed unit leaves earlier sets untouched.
 */
#include "video/annexb_parameter_sets.h"

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
const char kStartCode[4] = {0, 0, 0, 1};

// Index of the next 00 00 01 at or after `from`.
size_t findStartCode(const uint8_t* data, size_t size, size_t from)
{
    // Stopping at i + 2 < size keeps all three compared bytes inside the buffer; with size 5, the
    // last i tried is 2.
    for (size_t i = from; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return kNone;
}

enum Kind { kVps = 0, kSps = 1, kPps = 2, kOther = 3 };

}  // namespace

uint32_t AnnexBParameterSets::inspect(const uint8_t* data, size_t size, bool hevc)
{
    if (!data || size <= 2) return 0;
    const size_t first = findStartCode(data, size, 0);
    if (first == kNone) return 0;
    // Only zero bytes may come before the first start code, which also accepts the leading zero of
    // a 4-byte start code.
    for (size_t i = 0; i < first; ++i)
        if (data[i] != 0) return 0;

    QByteArray fresh[3];
    bool slice = false;
    bool key = false;
    size_t begin = first + 3;
    for (;;) {
        const size_t next = findStartCode(data, size, begin);
        size_t end = next == kNone ? size : next;
        while (end > begin && data[end - 1] == 0) --end;
        if (end == begin) return 0;
        const uint8_t* nal = data + begin;
        const size_t length = end - begin;
        if (hevc && length < 2) return 0;
        if (nal[0] & 0x80) return 0;
        Kind kind = kOther;
        if (hevc) {
            if ((nal[1] & 0x07) == 0) return 0;
            const int type = nal[0] >> 1;
            if (type <= 31) slice = true;
            if (type >= 16 && type <= 21) key = true;
            if (type == 32) kind = kVps;
            if (type == 33) kind = kSps;
            if (type == 34) kind = kPps;
        } else {
            const int type = nal[0] & 0x1F;
            if (type >= 1 && type <= 5) slice = true;
            if (type == 5) key = true;
            if (type == 7) kind = kSps;
            if (type == 8) kind = kPps;
        }
        if (kind != kOther) {
            if (length > static_cast<size_t>(kMaxParameterSetBytes)) return 0;
            fresh[kind].append(kStartCode, 4);
            fresh[kind].append(reinterpret_cast<const char*>(nal), static_cast<qsizetype>(length));
        }
        if (next == kNone) break;
        begin = next + 3;
    }

    QByteArray* stored[3] = {&vps, &sps, &pps};
    bool any = false;
    for (int k = 0; k < 3; ++k)
        if (!fresh[k].isEmpty()) {
            *stored[k] = fresh[k];
            any = true;
        }
    return kValid | (slice ? kHasSlice : 0u) | (key ? kHasKeyFrame : 0u) | (any ? kStoredParameterSet : 0u);
}
