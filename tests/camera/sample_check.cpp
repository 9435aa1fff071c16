/*
 * Formats one captured sample as a single line of test output. fnv1a fingerprints the bytes, and
 * is_black compares them with the black frame that camera::fillBlackFrame builds for the same
 * format code and size. describe_sample joins these with the sample's timing and flag fields.
 */
#include "tests/camera/sample_check.h"

#include <cstdio>
#include <vector>

#include "camera/pixel_conversion.h"

namespace capture {

std::string hex(com::HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

uint64_t fnv1a(const uint8_t* data, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

bool is_black(uint32_t code, const std::vector<uint8_t>& bytes, int32_t width, int32_t height)
{
    // An empty buffer never counts as black, so a sample whose bytes were not kept reports
    // black=0.
    if (bytes.empty()) return false;
    std::vector<uint8_t> black(bytes.size());
    // The reference buffer is as long as the sample, so only the pixel values decide the match.
    camera::fillBlackFrame(code, black.data(), black.size(), width, height);
    return black == bytes;
}

std::string describe_sample(size_t index, const ReceivedSample& s, uint32_t code, int32_t width, int32_t height)
{
    char text[400];
    unsigned first = 0;
    // Packs up to the first four bytes big-endian: bytes 01 02 03 give 0x010203, printed as
    // 00010203.
    for (size_t i = 0; i < 4 && i < s.bytes.size(); ++i) first = (first << 8) | s.bytes[i];
    // start and stop print as -1 when timeValid is false.
    std::snprintf(text, sizeof text,
                  "sample %zu arrived_ns=%lld start=%lld stop=%lld media=%lld sync=%d length=%d black=%d first=%08x "
                  "hash=%016llx",
                  index, static_cast<long long>(s.arrivedNs), static_cast<long long>(s.timeValid ? s.start : -1),
                  static_cast<long long>(s.timeValid ? s.stop : -1), static_cast<long long>(s.mediaStart),
                  s.syncPoint ? 1 : 0, s.length, is_black(code, s.bytes, width, height) ? 1 : 0, first,
                  static_cast<unsigned long long>(fnv1a(s.bytes.data(), s.bytes.size())));
    return text;
}

}  // namespace capture
