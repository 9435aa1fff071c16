// What a camera's driver hands capture for an H.264 stream: the sequence header of the
// chosen type (an AVC configuration record, or parameter sets already in Annex-B form) and
// then samples framed as that header says (NAL units after length prefixes of 1 to 4
// bytes, or Annex-B). Capture stops at the first error, so the harness does too.
//
// Each result is checked against a walk of the bytes written here from the record's
// layout: the parameter sets, or the units of a sample, each after a four-byte start
// code, and an error exactly where that walk finds the bytes do not fit.
//
// Input: the header's length in two bytes and the header, then samples, each after its
// length in two bytes.
#include "sources/camera_capture_media.h"
#include "tests/fuzz/fuzz_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

const std::string kStartCode("\0\0\0\1", 4);

bool annexB(const std::string& bytes)
{
    return bytes.rfind(std::string("\0\0\1", 3), 0) == 0 || bytes.rfind(kStartCode, 0) == 0;
}

unsigned byteAt(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

struct Expected {
    std::optional<std::string> out;  // nothing: the bytes must be refused with an error
    int lengthSize = 0;
};

// The parameter sets a header holds, from the record's layout: version 1, the length
// size less one in the low bits of byte 4, the SPS count in the low five bits of byte 5,
// each SPS after a 16-bit length, a PPS count byte and each PPS likewise.
Expected headerSets(const std::string& header)
{
    if (header.empty()) return {std::string(), 0};
    if (annexB(header)) return {header, 0};
    if (header.size() < 7 || byteAt(header, 0) != 1) return {};
    Expected expected{std::string(), int(byteAt(header, 4) & 3) + 1};
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= header.size()) return {std::nullopt, expected.lengthSize};
        const unsigned count = list == 0 ? byteAt(header, at) & 0x1F : byteAt(header, at);
        ++at;
        for (unsigned i = 0; i < count; ++i) {
            if (header.size() - at < 2) return {std::nullopt, expected.lengthSize};
            const size_t length = byteAt(header, at) << 8 | byteAt(header, at + 1);
            at += 2;
            if (length == 0 || length > header.size() - at) return {std::nullopt, expected.lengthSize};
            *expected.out += kStartCode + header.substr(at, length);
            at += length;
        }
    }
    return expected;
}

// The access unit a sample makes under the header's framing.
std::optional<std::string> sampleUnit(const std::string& sample, int lengthSize)
{
    if (lengthSize == 0) return annexB(sample) ? std::optional(sample) : std::nullopt;
    std::string out;
    size_t at = 0;
    while (at < sample.size()) {
        if (sample.size() - at < size_t(lengthSize)) return std::nullopt;
        uint64_t length = 0;
        for (int i = 0; i < lengthSize; ++i) length = length << 8 | byteAt(sample, at + i);
        at += size_t(lengthSize);
        if (length == 0 || length > sample.size() - at) return std::nullopt;
        out += kStartCode + sample.substr(at, size_t(length));
        at += size_t(length);
    }
    return out;
}

std::string bytesOf(const QByteArray& bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void check(bool ok, const char* what, const std::string& detail)
{
    if (ok) return;
    std::fprintf(stderr, "%s (%s)\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    const std::string header = in.text(in.number(2));
    platform::media::CaptureType type;
    type.sequenceHeader.assign(header.begin(), header.end());

    int lengthSize = -1;
    QString error;
    const std::string sets = bytesOf(CameraMedia::h264Headers(type, lengthSize, error));
    const Expected expected = headerSets(header);
    check(expected.out.has_value() == error.isEmpty(), "the header's error", error.toStdString());
    if (!expected.out) return 0;
    check(sets == *expected.out, "the header's parameter sets", std::to_string(sets.size()));
    check(lengthSize == expected.lengthSize, "the header's length size", std::to_string(lengthSize));

    while (!in.done()) {
        const std::string sample = in.text(in.number(2));
        const std::string unit = bytesOf(CameraMedia::h264AnnexB(QByteArray::fromStdString(sample), lengthSize, error));
        const std::optional<std::string> wanted = sampleUnit(sample, lengthSize);
        check(wanted.has_value() == error.isEmpty(), "a sample's error", error.toStdString());
        if (!wanted) return 0;
        check(unit == *wanted, "a sample's access unit", std::to_string(unit.size()));
    }
    return 0;
}
