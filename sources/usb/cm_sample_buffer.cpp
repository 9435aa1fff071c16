/*
 * Parses a serialized sample buffer: a little-endian, length-prefixed kSbuf atom whose children
 * are dispatched by code, with the format description, timing and size children going to their own
 * parsers, each bounded by the kSbuf end. Media times convert to 100 ns units without overflow.
 * cm_sample_slices splits the copied sample data into per-sample slices from the size and timing
 * tables, and cm_slices_well_formed checks those slices unit by unit.
 */
#include "sources/usb/cm_sample_buffer.h"

#include "sources/usb/qt_bytes.h"

#include <cstring>
#include <limits>

using qt_bytes::be32;
using qt_bytes::le32;

namespace {

constexpr uint32_t kSbuf = 0x73627566, kOpts = 0x6F707473, kNsmp = 0x6E736D70, kFdsc = 0x66647363, kStia = 0x73746961,
                   kSsiz = 0x7373697A, kSdat = 0x73646174, kSatt = 0x73617474, kSary = 0x73617279, kMdia = 0x6D646961,
                   kSoun = 0x736F756E, kVide = 0x76696465, kAsbd = 0x61736264, kVdim = 0x7664696D, kCodc = 0x636F6463,
                   kExtn = 0x6578746E, kDatv = 0x64617476;

CMTime read_time(const uint8_t* p)
{
    CMTime t;
    t.value = int64_t(qt_bytes::le64(p));
    t.timescale = int32_t(le32(p + 8));
    t.flags = le32(p + 12);
    t.epoch = int64_t(qt_bytes::le64(p + 16));
    return t;
}

}  // namespace

namespace orvenk {

std::optional<int64_t> CMTimeTo100ns(const CMTime& time)
{
    if (time.timescale == 0 || time.value < 0) return std::nullopt;
    if (time.flags & 0x1C) return std::nullopt;
    // Flags of zero pass; any other flags need bit 0 set.
    if (time.flags != 0 && !(time.flags & 1)) return std::nullopt;
    const uint64_t scale = uint32_t(time.timescale);
    // Splitting the value into whole units and a remainder keeps the multiplication in range:
    // value 1001 at timescale 30000 gives q 0 and r 1001, and 1001 × 10^7 ÷ 30000 = 333,666.
    const uint64_t q = uint64_t(time.value) / scale;
    const uint64_t r = uint64_t(time.value) % scale;
    // A q at this bound times 10^7 still fits in an int64. The remainder's share can carry the sum
    // past the limit, which the check below catches.
    if (q > 922'337'203'685ULL) return std::nullopt;
    // r < scale < 2^32, so r × 10^7 stays far below 2^64.
    const uint64_t result = q * 10'000'000ULL + (r * 10'000'000ULL) / scale;
    if (result > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(result);
}

}  // namespace orvenk

CMSampleBuffer::CMSampleBuffer(const uint8_t* payload, size_t n, uint32_t requestedType, bool* malformed)
    : RequestedType(requestedType)
{
    // The do/while(false) lets every check break out with `bad` still true.
    bool bad = true;
    do {
        if (n < 8) break;
        const size_t L = le32(payload);
        if (L < 8 || L > n || le32(payload + 4) != kSbuf) break;
        const uint8_t* end = payload + L;
        size_t offset = 8;
        bool failed = false;
        // Children are read while at least one 8-byte header remains; fewer trailing bytes are
        // skipped without error.
        while (!failed && L - offset > 7) {
            const uint8_t* child = payload + offset;
            const size_t M = le32(child);
            const uint32_t code = le32(child + 4);
            // A child must fit in what is left of the kSbuf atom, so child + M never passes `end`.
            if (M < 8 || M > L - offset) {
                failed = true;
                break;
            }
            switch (code) {
                case kOpts:
                    if (M < 32)
                        failed = true;
                    else
                        PresentationTime = read_time(child + 8);
                    break;
                case kNsmp:
                    if (M != 12)
                        failed = true;
                    else
                        NumSamples = int32_t(le32(child + 8));
                    break;
                case kFdsc:
                    HasFormatDescription = parseFormatDescriptor(child, end);
                    failed = !HasFormatDescription;
                    break;
                case kStia:
                    failed = !parseStia(child, end);
                    break;
                case kSsiz:
                    failed = !parseSampleSizeArray(child, end);
                    break;
                case kSdat:
                    SampleData.assign(child + 8, child + M);
                    break;
                case kSatt:
                    Attachments.assign(child + 8, child + M);
                    break;
                case kSary:
                    AttachmentArray.assign(child + 8, child + M);
                    break;
                default:
                    // Any unknown child code refuses the whole buffer. Fields already filled by
                    // earlier children keep their values.
                    failed = true;
            }
            offset += M;
        }
        bad = failed;
    } while (false);
    if (malformed) *malformed = bad;
}

bool CMSampleBuffer::parseFormatDescriptor(const uint8_t* atom, const uint8_t* end)
{
    const size_t R = size_t(end - atom);
    if (R <= 19) return false;
    const size_t F = le32(atom);
    if (F <= 19 || F > R || le32(atom + 4) != kFdsc || le32(atom + 8) != 12 || le32(atom + 12) != kMdia) return false;
    const uint32_t type = le32(atom + 16);
    if (type == kSoun) {
        // The description and its 'asbd' head must lie inside the format description:
        // a short one would otherwise be read past its end.
        if (F < 28 || le32(atom + 24) != kAsbd) return false;
        const size_t A = le32(atom + 20);
        // A is the inner atom's length. It must cover its own header, fit in the F − 20 bytes from
        // offset 20, and carry at most 40 bytes, the size of AudioFormat.
        if (A < 8 || A > F - 20 || A - 8 > 40) return false;
        MediaType = kSoun;
        std::memset(AudioFormat, 0, sizeof AudioFormat);
        std::memcpy(AudioFormat, atom + 28, A - 8);
        return true;
    }
    // A video description needs more than 35 bytes to hold the width and height at 28..35; a
    // shorter one falls through to the refusal below.
    if (type == kVide && F > 35) {
        if (le32(atom + 24) != kVdim) return false;
        MediaType = kVide;
        VideoWidth = le32(atom + 28);
        VideoHeight = le32(atom + 32);
        // Each further atom is read only after F shows its header lies inside: the codec atom at
        // 40, then the extension atom at 48, whose body runs from 56 to 48 + E.
        if (F <= 47 || le32(atom + 40) != kCodc) return false;
        Codec = le32(atom + 44);
        if (F <= 55 || le32(atom + 52) != kExtn) return false;
        const size_t E = le32(atom + 48);
        if (E < 8 || E > R - 48) return false;
        Extensions.assign(atom + 56, atom + 48 + E);
        // Its result is ignored, so a description without usable parameter sets is still accepted.
        extractPPS();
        return true;
    }
    return false;
}

bool CMSampleBuffer::extractPPS()
{
    const size_t x = Extensions.size();
    if (x < 16) return false;
    const uint8_t* e = Extensions.data();
    size_t p = 0;
    bool found = false;
    for (; p + 4 <= x; ++p) {
        if (le32(e + p) == kDatv) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    const size_t q = p + 4;
    const size_t m = x - q;
    if (m <= 10) return false;
    // The bytes after the match hold the first set's big-endian length at 6..7 and its data from
    // 8, then the second set's length and its data from S + 11. With S = 25, the second length
    // sits at 34..35 and its data starts at 36.
    const size_t S = size_t(e[q + 6]) << 8 | e[q + 7];
    if (S == 0 || m < S + 11) return false;
    const size_t P = size_t(e[q + S + 9]) << 8 | e[q + S + 10];
    if (P == 0 || m < S + 11 + P) return false;
    const uint8_t* first = e + q + 8;
    const uint8_t* second = e + q + S + 11;
    const int firstType = first[0] & 0x1F;
    const int secondType = second[0] & 0x1F;
    // The low five bits of each set's first byte are its H.264 NAL unit type, 7 for a sequence and
    // 8 for a picture parameter set; either order is accepted.
    if (firstType == 7 && secondType == 8) {
        SPS.assign(first, first + S);
        PPS.assign(second, second + P);
    } else if (firstType == 8 && secondType == 7) {
        PPS.assign(first, first + S);
        SPS.assign(second, second + P);
    } else {
        return false;
    }
    return true;
}

bool CMSampleBuffer::parseStia(const uint8_t* atom, const uint8_t* end)
{
    const size_t left = size_t(end - atom);
    if (left < 8) return false;
    const size_t T = le32(atom);
    // Entries are 72 bytes each: three 24-byte times read in field order (duration, presentation,
    // decode). A T of 8 gives an empty table.
    if (T < 8 || T > left || le32(atom + 4) != kStia || (T - 8) % 72 != 0) return false;
    TimingInfo.clear();
    for (size_t at = 8; at < T; at += 72)
        TimingInfo.push_back({read_time(atom + at), read_time(atom + at + 24), read_time(atom + at + 48)});
    return true;
}

bool CMSampleBuffer::parseSampleSizeArray(const uint8_t* atom, const uint8_t* end)
{
    const size_t left = size_t(end - atom);
    if (left < 8) return false;
    const size_t T = le32(atom);
    if (T < 8 || T > left || le32(atom + 4) != kSsiz || (T - 8) % 4 != 0) return false;
    SampleSizes.clear();
    for (size_t at = 8; at < T; at += 4) SampleSizes.push_back(le32(atom + at));
    return true;
}

double CMSampleBuffer::SampleRate() const
{
    double rate;
    // The first 8 bytes are copied as a host-order double, not read through le32 like the other
    // fields.
    std::memcpy(&rate, AudioFormat, sizeof rate);
    return rate;
}

uint32_t CMSampleBuffer::ChannelsPerFrame() const
{
    return le32(AudioFormat + 28);
}

uint32_t CMSampleBuffer::BitsPerChannel() const
{
    return le32(AudioFormat + 32);
}

std::vector<orvenk::EncodedSampleSlice> cm_sample_slices(const CMSampleBuffer& buffer, int64_t bufferTime)
{
    std::vector<int64_t> times;
    for (const CMSampleBuffer::TimingEntry& entry : buffer.TimingInfo) {
        std::optional<int64_t> t = orvenk::CMTimeTo100ns(entry.presentation);
        if (!t) break;
        times.push_back(*t);
    }
    const size_t count = buffer.NumSamples > 0 ? size_t(buffer.NumSamples) : 0;
    // Splitting needs more than one sample, one size per sample and a converted time for each;
    // extra timing entries are ignored.
    bool perSample = count > 1 && buffer.SampleSizes.size() == count && times.size() >= count;
    uint64_t total = 0;
    if (perSample) {
        for (uint32_t size : buffer.SampleSizes) {
            if (size == 0) perSample = false;
            total += size;
        }
        perSample = perSample && total == buffer.SampleData.size();
    }
    std::vector<orvenk::EncodedSampleSlice> slices;
    if (!perSample) {
        slices.push_back({0, buffer.SampleData.size(), bufferTime});
        return slices;
    }
    size_t offset = 0;
    // Slices lie end to end: sizes 100, 200 and 50 over 350 bytes give offsets 0, 100 and 300.
    for (size_t i = 0; i < count; ++i) {
        slices.push_back({offset, buffer.SampleSizes[i], times[i]});
        offset += buffer.SampleSizes[i];
    }
    return slices;
}

bool cm_slices_well_formed(const std::vector<uint8_t>& data, const std::vector<orvenk::EncodedSampleSlice>& slices)
{
    for (const orvenk::EncodedSampleSlice& slice : slices) {
        if (slice.size <= 3 || slice.offset + slice.size > data.size()) return false;
        const uint8_t* p = data.data() + slice.offset;
        size_t at = 0;
        while (at < slice.size) {
            // Units are walked prefix by prefix. A 10-byte slice whose length is 6 ends exactly at
            // 10. A length of 5 leaves one byte, too short for a prefix, and fails.
            if (slice.size - at < 4) return false;
            const uint32_t length = be32(p + at);
            if (length == 0 || length > slice.size - at - 4) return false;
            at += 4 + length;
        }
    }
    return true;
}
