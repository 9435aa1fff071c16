// Seeds of the input-source harnesses: the Android companion's datagrams of a session
// (a short encoded stream in fragments, a keep-alive, a stranger's discovery, the
// goodbye), and the
// phone's side of a USB screen-capture stream (clock requests, formats, video and audio
// sample buffers, the stop), with sample buffers on their own.
#include "sources/android_wire.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/video/test_streams.h"

#include <QByteArray>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <string>

namespace {

namespace sb = sample_buffers;
namespace pp = phone_packets;

// One record of the Android harness: a byte for the sender (bit 0: a stranger; the rest:
// milliseconds since the previous datagram), two bytes of length, the datagram.
std::string androidRecord(bool stranger, int afterMs, const QByteArray& datagram)
{
    const auto length = size_t(datagram.size());
    return std::string{static_cast<char>((afterMs << 1) | (stranger ? 1 : 0)), static_cast<char>(length >> 8),
                       static_cast<char>(length)} +
           datagram.toStdString();
}

// An access unit cut into fragments of at most the wire's payload.
std::string androidFrame(uint32_t frameId, uint64_t timestampUs, const QByteArray& unit, int afterMs)
{
    const QByteArray session(16, 'p');  // the session the harness opened
    const int count = int((unit.size() + AndroidWire::kMaxPayload - 1) / AndroidWire::kMaxPayload);
    std::string out;
    for (int i = 0; i < count; ++i)
        out += androidRecord(
            false, i == 0 ? afterMs : 0,
            AndroidWire::packet(AndroidWire::VideoFragment, session, frameId, uint32_t(unit.size()), uint16_t(i),
                                uint16_t(count), timestampUs,
                                unit.mid(qsizetype(i) * AndroidWire::kMaxPayload, AndroidWire::kMaxPayload)));
    return out;
}

// A session: a stranger's discovery, a short H.264 stream of key and delta pictures
// (each key picture cut into fragments), a keep-alive, the goodbye.
std::string androidSession(const TestStream& stream)
{
    const QByteArray session(16, 'p');
    std::string out = androidRecord(true, 1, AndroidWire::packet(AndroidWire::Discover, {}, 0, 0, 0, 0, 0, {}));
    uint32_t frameId = 0;
    for (const TestStream::Unit& unit : stream.units) {
        out += androidFrame(++frameId, uint64_t(unit.pts / 1000), unit.data, 16);
        if (frameId == 2)
            out += androidRecord(false, 5, AndroidWire::packet(AndroidWire::KeepAlive, session, 0, 0, 0, 0, 0, {}));
    }
    out += androidRecord(false, 1, AndroidWire::packet(AndroidWire::Bye, session, 0, 0, 0, 0, 0, {}));
    return out;
}

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

constexpr uint32_t kCwpa = 0x63777061, kAfmt = 0x61666D74, kCvrp = 0x63767270, kClok = 0x636C6F6B, kTime = 0x74696D65,
                   kSkew = 0x736B6577, kGo = 0x676F2120, kStop = 0x73746F70, kRels = 0x72656C73;

const sb::Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD1, 0x00, 0x78}, kPps = {0x68, 0xEB, 0xE3, 0xCB};

sb::Bytes videoFormat()
{
    return sb::sbuf({sb::fdsc_video(1170, 2532, sb::extensions(sb::avcc(kSps, kPps)))});
}

sb::Bytes videoSample(int64_t frame, bool key)
{
    const sb::Bytes unit = key ? sb::Bytes{0x65, 0x88, 0x84, 0x00, 0x21} : sb::Bytes{0x41, 0x9A, 0x02, 0x0C};
    return sb::sbuf({sb::opts(frame, 60), sb::nsmp(1), sb::stia({sb::time(frame, 60)}),
                     sb::ssiz({uint32_t(unit.size() + 4)}), sb::sdat(sb::prefixed({unit}))});
}

sb::Bytes audioSample()
{
    return sb::sbuf(
        {sb::opts(0, 48000), sb::fdsc_audio(sb::asbd(48000, 2, 16)), sb::nsmp(4), sb::sdat(sb::Bytes(16, 0x10))});
}

// The bytes of one sample buffer whose length's parity makes the harness read it as
// video (odd) or audio (even); bytes after the buffer are ignored.
std::string withParity(sb::Bytes buffer, bool video)
{
    if ((buffer.size() % 2 == 1) != video) buffer.push_back(0);
    return text(buffer);
}

// The phone's transfers, separated by the harness's 0xFF 0xFE marks; nothing when one of
// them holds such a mark itself.
std::vector<std::string> usbStream()
{
    const std::vector<std::vector<uint8_t>> transfers = {
        pp::ping(),
        pp::sync(kClok, 0x1234, 0xC1),
        pp::sync(kTime, 0x1234, 0xC2),
        pp::sync(kCwpa, 1, 0xC3, pp::u64(0x10)),
        pp::sync(kCvrp, 1, 0xC4, pp::u64(0x20)),
        pp::sync(kAfmt, 1, 0xC5),
        pp::sync(kGo, 1, 0xC6),
        sb::packet(sb::kFeed, videoFormat()),
        sb::packet(sb::kFeed, videoSample(0, true)),
        sb::packet(sb::kFeed, videoSample(1, false)),
        sb::packet(sb::kEat, audioSample()),
        pp::sync(kSkew, 1, 0xC7),
        pp::sync(kStop, 1, 0xC8),
        pp::asyn(kRels, 1),
    };
    std::string out;
    for (size_t i = 0; i < transfers.size(); ++i) {
        if (text(transfers[i]).find("\xFF\xFE") != std::string::npos) return {};
        if (i > 0) out += "\xFF\xFE";
        out += text(transfers[i]);
    }
    return {out};
}

std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// The descriptor harness's input: active configuration, mode byte, product byte, then each
// configuration after its length.
std::string descriptors(uint8_t active, uint8_t mode, const std::vector<std::vector<uint8_t>>& configurations)
{
    std::string out{static_cast<char>(active), static_cast<char>(mode), static_cast<char>(0x18)};
    for (const auto& configuration : configurations)
        out += le(configuration.size(), 2) + std::string(configuration.begin(), configuration.end());
    return out;
}

// What the AirPlay library reports to its host over a mirrored stream: the codec, each unit
// with rising times, a PIN shown and withdrawn, the connection state, a reset, byte counts;
// the clock moves past the five-second diagnostics window.
std::string airplayReports(const TestStream& stream, bool hevc)
{
    std::string out = std::string(1, '\0') + static_cast<char>(hevc ? 1 : 0) + le(1170, 2) + le(2532, 2);
    out += std::string(1, '\x02') + std::string(1, '\x04') + "3939" + std::string(1, '\x02') + std::string(1, '\0');
    out += std::string(1, '\x03') + std::string(1, '\x01');
    uint64_t remote = 0x83AA7E9000000000ULL;
    for (const TestStream::Unit& unit : stream.units) {
        out += std::string(1, static_cast<char>(1 | (8 << 3))) + static_cast<char>(hevc ? 1 : 0) +
               le(unit.data.size(), 2) + std::string(unit.data.constData(), size_t(unit.data.size())) + le(remote, 8) +
               le(remote - 5000, 8) + le(900, 2);
        remote += 16'666'666;
        out += std::string(1, '\x07') + le(unit.data.size() + 128, 4);
    }
    out += std::string(1, '\x04') + std::string(1, '\0') + std::string(1, '\x05') + std::string(1, '\x06');
    return out;
}

std::string be(uint64_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// The NAL units of an Annex-B access unit, without their start codes.
std::vector<sb::Bytes> nalUnits(const QByteArray& unit)
{
    const auto* d = reinterpret_cast<const uint8_t*>(unit.constData());
    const size_t n = size_t(unit.size());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i + 3);
    std::vector<sb::Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        while (end > starts[k] && d[end - 1] == 0) --end;
        units.emplace_back(d + starts[k], d + end);
    }
    return units;
}

bool parameterSet(const sb::Bytes& nal, int type)
{
    return !nal.empty() && (nal[0] & 0x1F) == type;
}

// The first SPS and PPS of a stream, and its units without any parameter set: the phone
// and a camera in AVC form bring the sets apart from the pictures.
struct AvcStream {
    sb::Bytes sps, pps;
    std::vector<std::vector<sb::Bytes>> units;
};

AvcStream avcStream(const TestStream& stream)
{
    AvcStream out;
    for (const TestStream::Unit& unit : stream.units) {
        std::vector<sb::Bytes> pictures;
        for (const sb::Bytes& nal : nalUnits(unit.data)) {
            if (parameterSet(nal, 7))
                out.sps = out.sps.empty() ? nal : out.sps;
            else if (parameterSet(nal, 8))
                out.pps = out.pps.empty() ? nal : out.pps;
            else
                pictures.push_back(nal);
        }
        out.units.push_back(pictures);
    }
    return out;
}

// NAL units after big-endian lengths of `lengthSize` bytes.
std::string lengthPrefixedUnits(const std::vector<sb::Bytes>& nals, int lengthSize)
{
    std::string out;
    for (const sb::Bytes& nal : nals) out += be(nal.size(), lengthSize) + text(nal);
    return out;
}

// The USB receiver's input through the capture session: the phone's format description
// with the parameter sets, then a sample buffer for each picture, each after its length in
// three bytes.
std::string usbReceiverBuffers(const AvcStream& stream)
{
    auto record = [](const sb::Bytes& buffer) { return le(buffer.size(), 3) + text(buffer); };
    std::string out = std::string(1, '\0') +
                      record(sb::sbuf({sb::fdsc_video(96, 64, sb::extensions(sb::avcc(stream.sps, stream.pps)))}));
    int64_t frame = 0;
    for (const std::vector<sb::Bytes>& pictures : stream.units) {
        const std::string data = lengthPrefixedUnits(pictures, 4);
        out += record(sb::sbuf({sb::opts(frame, 60), sb::nsmp(1), sb::stia({sb::time(frame, 60)}),
                                sb::ssiz({uint32_t(data.size())}), sb::sdat(sb::Bytes(data.begin(), data.end()))}));
        ++frame;
    }
    return out;
}

// The USB receiver's input as calls of its table: the format, the parameter sets, the
// samples with rising times, a reset of the session and the stream again.
std::string usbReceiverCalls(const AvcStream& stream)
{
    std::string sets = std::string(1, '\0') + le(stream.sps.size(), 2) + text(stream.sps) + le(stream.pps.size(), 2) +
                       text(stream.pps);
    std::string pictures;
    int64_t time = 0;
    for (const std::vector<sb::Bytes>& units : stream.units) {
        const std::string sample = lengthPrefixedUnits(units, 4);
        pictures += std::string(1, '\1') + le(sample.size(), 3) + sample + le(uint64_t(time), 8);
        time += 166'667;
    }
    return std::string(1, '\1') + std::string(1, '\3') + le(96, 2) + le(64, 2) + sets + pictures +
           std::string(1, '\2') + sets + pictures;
}

// The camera harness's input: the sequence header after its length in two bytes, then each
// sample after its own: an AVC configuration record with samples in that length size, or
// the sets and samples in Annex-B form.
std::string cameraInput(const AvcStream& stream, const TestStream& annexB, int lengthSize)
{
    auto record = [](const std::string& bytes) { return le(bytes.size(), 2) + bytes; };
    if (lengthSize == 0) {
        std::string out =
            record(std::string("\0\0\0\1", 4) + text(stream.sps) + std::string("\0\0\0\1", 4) + text(stream.pps));
        for (const TestStream::Unit& unit : annexB.units) out += record(unit.data.toStdString());
        return out;
    }
    std::string header = {1,
                          static_cast<char>(stream.sps.at(1)),
                          static_cast<char>(stream.sps.at(2)),
                          static_cast<char>(stream.sps.at(3)),
                          static_cast<char>(0xFC | (lengthSize - 1)),
                          static_cast<char>(0xE1)};
    header += be(stream.sps.size(), 2) + text(stream.sps) + std::string(1, '\1') + be(stream.pps.size(), 2) +
              text(stream.pps);
    std::string out = record(header);
    for (const std::vector<sb::Bytes>& pictures : stream.units)
        out += record(lengthPrefixedUnits(pictures, lengthSize));
    return out;
}

}  // namespace

void addSourceSeeds(FuzzSeeds& seeds)
{
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are of no use here
    TestStreamOptions options;
    options.width = 96;
    options.height = 64;
    options.frames = 6;
    options.keyInterval = 3;
    const TestStream stream = encodeTestStream(options);
    // Key pictures big enough to need several fragments.
    options.width = 320;
    options.height = 240;
    options.frames = 2;
    const TestStream large = encodeTestStream(options);
    seeds["fuzz_android_datagram"] = {androidSession(stream), androidSession(large)};
    seeds["fuzz_usb_packets"] = usbStream();
    const AvcStream avc = avcStream(stream);
    seeds["fuzz_usb_receiver"] = {usbReceiverBuffers(avc),
                                  usbReceiverBuffers({kSps, kPps, {{{0x65, 0x88, 0x84, 0x00, 0x21}}, {{0x41, 0x9A}}}}),
                                  usbReceiverCalls(avc)};
    seeds["fuzz_camera_h264"] = {cameraInput(avc, stream, 4), cameraInput(avc, stream, 2), cameraInput(avc, stream, 0)};
    seeds["fuzz_usb_descriptors"] = {
        descriptors(4, 0, {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false)}),
        descriptors(5, 3,
                    {phone_configuration(1, true, false, false), phone_configuration(4, true, true, false),
                     phone_configuration(5, true, true, true)}),
        descriptors(1, 0xFF, {phone_configuration(1, true, false, false), phone_configuration(1, false, true, true)})};
    TestStreamOptions hevcOptions;
    hevcOptions.hevc = true;
    seeds["fuzz_airplay_host"] = {airplayReports(stream, false), airplayReports(encodeTestStream(hevcOptions), true)};
    seeds["fuzz_usb_sample_buffer"] = {withParity(videoFormat(), true), withParity(videoSample(7, true), true),
                                       withParity(videoSample(8, false), true), withParity(audioSample(), false)};
}
