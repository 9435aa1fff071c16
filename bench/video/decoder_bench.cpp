// Decoder throughput on a portrait 1080×1920 H.264 stream beside bare libavcodec loops
// over the same packets with the same thread count.
#include "tests/video/test_streams.h"
#include "video/video_decoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace {

const TestStream& portraitStream()
{
    static const TestStream stream = encodeTestStream({.width = 1080, .height = 1920, .frames = 24, .keyInterval = 24});
    return stream;
}

int decoderThreads()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

void BM_VideoDecoderCpu(benchmark::State& state)
{
    const TestStream& stream = portraitStream();
    int64_t pictures = 0;
    for (auto _ : state) {
        VideoDecoder decoder([&](const VideoFrame&, int) { ++pictures; }, VideoAcceleration::CpuOnly);
        for (const auto& unit : stream.units)
            decoder.push(reinterpret_cast<const uint8_t*>(unit.data.constData()), static_cast<size_t>(unit.data.size()),
                         false, unit.pts);
    }
    state.SetItemsProcessed(pictures);
}

// The same decode with libavcodec alone; `convert` adds the RGBA conversion the decoder's
// CPU path performs for every picture.
void bareLoop(benchmark::State& state, bool convert)
{
    const TestStream& stream = portraitStream();
    int64_t pictures = 0;
    for (auto _ : state) {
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
                        av_opt_set_int(sws, "threads",
                                       std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8), 0);
                        if (sws_init_context(sws, nullptr, nullptr) < 0) {
                            state.SkipWithError("swscale context");
                            sws_freeContext(sws);
                            sws = nullptr;
                            convert = false;
                            continue;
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
    state.SetItemsProcessed(pictures);
}

void BM_BareDecodeAndConvert(benchmark::State& state)
{
    bareLoop(state, true);
}
void BM_BareDecode(benchmark::State& state)
{
    bareLoop(state, false);
}

}  // namespace

BENCHMARK(BM_VideoDecoderCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
