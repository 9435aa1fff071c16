#pragma once

#include "sources/usb/my_clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvenk {

// One encoded video sample inside a sample buffer's data; a pts of 0 or less stands
// for the buffer's own time.
struct EncodedSampleSlice {
    size_t offset = 0;
    size_t size = 0;
    int64_t pts = 0;
};

// A media time in 100 ns units; nothing when it is not valid, infinite, indefinite,
// negative, has no timescale or does not fit.
std::optional<int64_t> CMTimeTo100ns(const CMTime& time);

}  // namespace orvenk

// One serialized sample buffer from the phone ('sbuf' and its children), parsed into
// private copies. Every length is checked against the bytes that are really there.
class CMSampleBuffer {
public:
    struct TimingEntry {
        CMTime duration;
        CMTime presentation;
        CMTime decode;
    };

    // `malformed`, when given, is set to whether the bytes were refused.
    CMSampleBuffer(const uint8_t* payload, size_t size, uint32_t requestedType, bool* malformed = nullptr);

    CMTime PresentationTime;
    bool HasFormatDescription = false;
    uint32_t MediaType = 0;
    uint32_t VideoWidth = 0;
    uint32_t VideoHeight = 0;
    uint32_t Codec = 0;
    std::vector<uint8_t> Extensions;
    std::vector<uint8_t> PPS;
    std::vector<uint8_t> SPS;
    uint8_t AudioFormat[40] = {};
    int32_t NumSamples = 0;
    std::vector<TimingEntry> TimingInfo;
    std::vector<uint8_t> SampleData;
    std::vector<uint32_t> SampleSizes;
    std::vector<uint8_t> Attachments;
    std::vector<uint8_t> AttachmentArray;
    uint32_t RequestedType = 0;

    // Each takes the start of its atom and the end of the 'sbuf' atom.
    bool parseFormatDescriptor(const uint8_t* atom, const uint8_t* end);
    bool parseStia(const uint8_t* atom, const uint8_t* end);
    bool parseSampleSizeArray(const uint8_t* atom, const uint8_t* end);
    bool extractPPS();

    // The audio stream description's fields.
    double SampleRate() const;
    uint32_t ChannelsPerFrame() const;
    uint32_t BitsPerChannel() const;
};

// The samples of a video buffer: one per entry of its sample table when the table, the
// times and the sizes agree with the data, else the whole data as one.
std::vector<orvenk::EncodedSampleSlice> cm_sample_slices(const CMSampleBuffer& buffer, int64_t bufferTime);
// True when every slice is made of NAL units with 4-byte big-endian length prefixes that
// end exactly at the slice's end.
bool cm_slices_well_formed(const std::vector<uint8_t>& data, const std::vector<orvenk::EncodedSampleSlice>& slices);
