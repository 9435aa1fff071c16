// The AirPlay channel's path: an encrypted mirror packet written by a sender on loopback,
// through the library's mirror stream and the channel's host into the channel's CPU
// decoder, until the decoded frame comes out as the channel's RGBA picture; 1080×1920
// H.264 at 60 frames a second. The reference in the same run does the same work without
// the network and the channel: the same access units, paced the same way, decoded
// directly with libavcodec set up as the channel's CPU decoder is (slice threads, low
// delay) and converted to the same RGBA picture. Both figures run from the moment a unit
// is due to the moment its picture is ready. Counters: p50 and p99 of each and
// "ratio_p50" / "ratio_p99" = ours / reference; "decode_only_p50_ms" is the reference
// without the conversion, for scale.
#include "airplay/logger.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp_mirror.h"
#include "airplay/utils.h"
#include "platform/process/usable_cores.h"
#include "sources/airplay_receiver.h"
#include "sources/stream_traffic.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/video/test_streams.h"
#include "video/video_decoder.h"
#include "video/video_frame_converter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const unsigned char kStreamKey[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
constexpr uint64_t kConnectionId = 7;
constexpr int kFps = 60;
constexpr int kFrames = 240;

// The NAL units of an Annex-B access unit.
std::vector<Bytes> nal_units(const QByteArray& unit)
{
    std::vector<Bytes> out;
    const std::string bytes(unit.constData(), size_t(unit.size()));
    std::vector<std::pair<size_t, size_t>> starts;  // position of a start code, its length
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            starts.emplace_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i, i > 0 && bytes[i - 1] == 0 ? 4 : 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k].first + starts[k].second;
        const size_t end = k + 1 < starts.size() ? starts[k + 1].first : bytes.size();
        out.push_back(bytes.substr(begin, end - begin));
    }
    return out;
}

double percentile(std::vector<double> values, int p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, values.size() * size_t(p) / 100)];
}

// Per-unit times of the same units straight through libavcodec, one every 1/60 s, from the
// moment each is due until its picture is ready; with `convert`, each picture is also
// turned into the RGBA image the channel's CPU path makes.
std::vector<double> reference_decode(const TestStream& stream, bool convert)
{
    VideoFrameConverter converter;
    std::vector<double> times;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = std::clamp(int(process_usable_cores()), 1, 4);
    context->thread_type = FF_THREAD_SLICE;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, codec, nullptr) < 0) return times;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.units.size(); ++i) {
        const auto& unit = stream.units[i];
        // Timed from the moment the unit is due, as the sender's units are: a reference that
        // falls behind builds up its backlog in the figures just as the channel would.
        const auto t0 = start + std::chrono::microseconds(1'000'000 / kFps) * int(i);
        std::this_thread::sleep_until(t0);
        av_new_packet(packet, int(unit.data.size()));
        std::memcpy(packet->data, unit.data.constData(), size_t(unit.data.size()));
        int got = 0;
        if (avcodec_send_packet(context, packet) == 0)
            while (avcodec_receive_frame(context, frame) == 0) {
                ++got;
                if (convert) {
                    QString error;
                    benchmark::DoNotOptimize(converter.convert(frame, error).constBits());
                }
            }
        av_packet_unref(packet);
        if (got) times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return times;
}

void airplay_packet_to_frame(benchmark::State& state)
{
    TestStreamOptions options;
    options.width = 1080;
    options.height = 1920;
    options.frames = kFrames;
    options.keyInterval = 120;
    const TestStream stream = encodeTestStream(options);
    Bytes sps, pps;
    std::vector<std::vector<Bytes>> payloads;
    for (size_t i = 0; i < stream.units.size(); ++i) {
        std::vector<Bytes> units;
        for (const Bytes& nal : nal_units(stream.units[i].data)) {
            const int type = uint8_t(nal[0]) & 0x1F;
            if (type == 7)
                sps = nal;
            else if (type == 8)
                pps = nal;
            else
                units.push_back(nal);
        }
        payloads.push_back(units);
    }

    std::vector<uint64_t> sent(kFrames, 0), decoded(kFrames, 0);
    std::atomic<int> frames{0};
    VideoDecoder decoder(
        [&](const VideoFrame&, int) {
            const int i = frames.load();
            if (i < kFrames) decoded[size_t(i)] = utils_monotonic_ns();
            frames.store(i + 1);
        },
        VideoAcceleration::CpuOnly);
    StreamTraffic traffic;
    auto ignore = [](const QString&) {};
    AirPlayReceiver host(
        decoder, ignore, ignore, [] {}, ignore, traffic);
    raop_host_callbacks_t callbacks = host.callbacks();
    logger_t* logger = logger_init();
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
    raop_rtp_mirror_t* mirror = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, kStreamKey);
    raop_rtp_mirror_init_aes(mirror, &kConnectionId);
    unsigned short port = 0;
    raop_rtp_mirror_start(mirror, &port, false);
    MirrorSender sender(kStreamKey, kConnectionId);
    if (!sender.connect(port) || !sender.send_codec(mirror_avcc_payload(sps, pps), 0x83AA7E9000000000ULL)) {
        state.SkipWithError("the mirror stream did not accept the sender");
        return;
    }

    std::vector<double> ours;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / kFps) * i);
            const Bytes plain = mirror_length_prefixed(payloads[size_t(i)]);  // built before the clock starts
            sent[size_t(i)] = utils_monotonic_ns();
            sender.send_video(plain, 0x83AA7E9000000000ULL + (uint64_t(i) << 26));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frames.load() < kFrames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int got = std::min(frames.load(), kFrames);
    for (int i = 0; i < got; ++i) ours.push_back(double(decoded[size_t(i)] - sent[size_t(i)]) / 1e9);
    raop_rtp_mirror_destroy(mirror);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
    if (got != kFrames) state.SkipWithError("not every access unit came out as a frame");

    const std::vector<double> reference = reference_decode(stream, true);
    const std::vector<double> decodeOnly = reference_decode(stream, false);
    if (ours.empty() || reference.empty() || decodeOnly.empty()) return;
    state.counters["ours_p50_ms"] = percentile(ours, 50) * 1e3;
    state.counters["ours_p99_ms"] = percentile(ours, 99) * 1e3;
    state.counters["reference_p50_ms"] = percentile(reference, 50) * 1e3;
    state.counters["reference_p99_ms"] = percentile(reference, 99) * 1e3;
    state.counters["ratio_p50"] = percentile(ours, 50) / percentile(reference, 50);
    state.counters["ratio_p99"] = percentile(ours, 99) / percentile(reference, 99);
    state.counters["decode_only_p50_ms"] = percentile(decodeOnly, 50) * 1e3;
    state.counters["frames"] = double(got);
}

BENCHMARK(airplay_packet_to_frame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
