// Decoder throughput on a portrait 1080×1920 H.264 stream beside bare libavcodec loops over
// the same packets with the same thread count, all in the same run: "ratio_to_bare_decode"
// compares with decoding alone, "ratio_to_decode_and_rgba" with decoding plus the RGBA
// conversion a CPU picture needs. The decoder must hand over every picture the stream holds.
#include "platform/process/usable_cores.h"
#include "tests/video/test_streams.h"
#include "video/video_decoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

const TestStream& portraitStream()
{
    static const TestStream stream = encodeTestStream({.width = 1080, .height = 1920, .frames = 24, .keyInterval = 24});
    return stream;
}

int decoderThreads()
{
    return std::clamp(static_cast<int>(process_usable_cores()), 1, 4);
}

// The same decode with libavcodec alone; `convert` adds the RGBA conversion the decoder's
// CPU path performs for every picture.
int64_t bareDecode(bool convert)
{
    const TestStream& stream = portraitStream();
    int64_t pictures = 0;
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = decoderThreads();
        context->thread_type = FF_THREAD_SLICE;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context, codec, nullptr);
        AVFrame* frame = av_frame_alloc();
        AVFrame* rgba = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        SwsContext* sws = nullptr;
        for (const auto& unit : stream.units) {
            av_new_packet(packet, static_cast<int>(unit.data.size()));
            std::copy(unit.data.begin(), unit.data.end(), reinterpret_cast<char*>(packet->data));
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                if (convert) {
                    if (!sws) {
                        sws = sws_alloc_context();
                        av_opt_set_int(sws, "srcw", frame->width, 0);
                        av_opt_set_int(sws, "srch", frame->height, 0);
                        av_opt_set_int(sws, "src_format", frame->format, 0);
                        av_opt_set_int(sws, "dstw", frame->width, 0);
                        av_opt_set_int(sws, "dsth", frame->height, 0);
                        av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0);
                        av_opt_set_int(sws, "sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, 0);
                        av_opt_set_int(sws, "threads", std::clamp(static_cast<int>(process_usable_cores()), 1, 8), 0);
                        if (sws_init_context(sws, nullptr, nullptr) < 0) {
                            sws_freeContext(sws);
                            sws = nullptr;
                            pictures = -1;
                            break;
                        }
                    }
                    rgba->format = AV_PIX_FMT_RGBA;
                    rgba->width = frame->width;
                    rgba->height = frame->height;
                    av_frame_get_buffer(rgba, 0);
                    sws_scale_frame(sws, rgba, frame);
                    av_frame_unref(rgba);
                }
                ++pictures;
                av_frame_unref(frame);
            }
        }
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&rgba);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    return pictures;
}

int64_t decoderRun(VideoAcceleration acceleration)
{
    const TestStream& stream = portraitStream();
    int64_t pictures = 0;
    VideoDecoder decoder([&](const VideoFrame&, int) { ++pictures; }, acceleration);
    for (const auto& unit : stream.units)
        decoder.push(reinterpret_cast<const uint8_t*>(unit.data.constData()), static_cast<size_t>(unit.data.size()),
                     false, unit.pts);
    return pictures;
}

double secondsOf(int64_t& pictures, const std::function<int64_t()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    pictures = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The decoder with `acceleration` against both bare loops, taking turns in one run.
void decoderAgainstBareLoops(benchmark::State& state, VideoAcceleration acceleration)
{
    const int64_t expected = static_cast<int64_t>(portraitStream().units.size());
    double ours = 0, bare = 0, bareConvert = 0;
    int64_t total = 0;
    for (auto _ : state) {
        int64_t mine = 0, plain = 0, converted = 0;
        const double oursSeconds = secondsOf(mine, [&] { return decoderRun(acceleration); });
        bare += secondsOf(plain, [] { return bareDecode(false); });
        bareConvert += secondsOf(converted, [] { return bareDecode(true); });
        if (mine != expected || plain != expected || converted != expected) {
            state.SkipWithError("a loop did not hand over every picture of the stream");
            return;
        }
        ours += oursSeconds;
        total += mine;
        state.SetIterationTime(oursSeconds);
    }
    state.SetItemsProcessed(total);
    if (bare > 0) state.counters["ratio_to_bare_decode"] = ours / bare;
    if (bareConvert > 0) state.counters["ratio_to_decode_and_rgba"] = ours / bareConvert;
}

}  // namespace

// The CPU path, which converts every picture to RGBA.
BENCHMARK_CAPTURE(decoderAgainstBareLoops, Cpu, VideoAcceleration::CpuOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// What a real run takes: the graphics path when the machine's adapter decodes, which hands
// NV12 pictures to the canvas without an RGBA conversion.
BENCHMARK_CAPTURE(decoderAgainstBareLoops, Automatic, VideoAcceleration::Automatic)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
