/*
 * Builds small H.264 or HEVC test streams with FFmpeg's libavcodec and libswscale, and measures
 * how close two pictures are. encodeTestStream draws each picture with gradient and can stamp a
 * grey marker whose level comes from testStreamMarkerGrey. It then converts the picture from RGBA
 * to the encoder's YUV format and collects every returned packet into units, keeping the RGBA
 * source alongside. testStreamMarkerIndex maps decoded luma back to a marker index, and psnr
 * compares two pictures.
 */
#include "tests/video/test_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// Red rises with x and green with y across 0..255. Blue moves by 8 per index and 40 per phase and
// wraps at 256, so at x = y = 0 index 1 with phase 0 gives 72. The max(…, 1) keeps a width or
// height of 1 from dividing by zero.
QImage gradient(int width, int height, int index, int phase)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = static_cast<uchar>((x * 255) / std::max(width - 1, 1));
            row[4 * x + 1] = static_cast<uchar>((y * 255) / std::max(height - 1, 1));
            row[4 * x + 2] = static_cast<uchar>((64 + 8 * index + 40 * phase + (x + y) / 2) & 0xFF);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

}  // namespace

int testStreamMarkerGrey(int index)
{
    // Levels run 10, 22, …, 238 in steps of 12 and repeat every kTestStreamMarkers pictures, so
    // indices 0 and 20 both give 10.
    return 10 + 12 * (index % kTestStreamMarkers);
}

int testStreamMarkerIndex(int lumaY)
{
    // Limited-range luma of a grey g is 16 + 219·g / 255; levels lie 10 luma steps apart.
    for (int index = 0; index < kTestStreamMarkers; ++index) {
        // With rounding, grey 10 gives 16 + 2317 / 255 = 25 and grey 22 gives 35. A tolerance of 3
        // leaves a gap between neighbouring levels, where no index matches.
        const int expected = 16 + (219 * testStreamMarkerGrey(index) + 127) / 255;
        if (std::abs(lumaY - expected) <= 3) return index;
    }
    return -1;
}

TestStream encodeTestStream(const TestStreamOptions& options)
{
    TestStream stream;
    const AVCodec* encoder = avcodec_find_encoder_by_name(options.hevc ? "libx265" : "libx264");
    if (!encoder) throw std::runtime_error("encoder missing");
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    context->width = options.width;
    context->height = options.height;
    const AVPixelFormat format = options.tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 30};
    context->framerate = AVRational{30, 1};
    context->gop_size = options.keyInterval;
    context->max_b_frames = options.bFrames;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    if (options.hevc) {
        // keyint equal to min-keyint with scenecut=0 pins key pictures to every keyInterval-th
        // frame. repeat-headers=1 puts the parameter sets before each key picture, and qp=4 keeps
        // quality high.
        av_opt_set(context->priv_data, "x265-params",
                   ("log-level=none:qp=4:keyint=" + std::to_string(options.keyInterval) +
                    ":min-keyint=" + std::to_string(options.keyInterval) + ":scenecut=0:repeat-headers=1" +
                    (options.timingInfo ? "" : ":vui-timing-info=0"))
                       .c_str(),
                   0);
    } else {
        // Low-latency tuning forbids reordering; a stream with B-frames goes without it.
        if (options.bFrames == 0) av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "qp", "4", 0);
        av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    }
    if (avcodec_open2(context, encoder, nullptr) < 0) throw std::runtime_error("encoder open failed");

    SwsContext* sws =
        sws_getContext(options.width, options.height, AV_PIX_FMT_RGBA, options.width, options.height, format,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = options.width;
    frame->height = options.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // Takes packets until the encoder has none ready. The packet pts counts frames at 1/30 s, so
    // pts 0 becomes 33,333,333 ns and pts 2 becomes 99,999,999 ns.
    auto drainPackets = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            TestStream::Unit unit;
            unit.data = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            unit.key = packet->flags & AV_PKT_FLAG_KEY;
            unit.pts = (packet->pts + 1) * 33'333'333;
            stream.units.push_back(unit);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < options.frames; ++i) {
        QImage source = gradient(options.width, options.height, i, options.phase);
        if (options.markerSize > 0) {
            const int grey = testStreamMarkerGrey(i);
            // The marker is clipped to the picture: a size of 100 on the default 96×64 picture
            // covers 64×64.
            const int size = std::min({options.markerSize, options.width, options.height});
            for (int y = 0; y < size; ++y) {
                uchar* row = source.scanLine(y);
                for (int x = 0; x < size; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uchar>(grey);
            }
        }
        // The encoder may still hold the previous frame's buffer, so writable planes are needed
        // before the conversion overwrites them.
        av_frame_make_writable(frame);
        const uint8_t* in[1] = {source.constBits()};
        const int inStride[1] = {static_cast<int>(source.bytesPerLine())};
        sws_scale(sws, in, inStride, 0, options.height, frame->data, frame->linesize);
        frame->pts = i;
        frame->pict_type = i % options.keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        stream.sources.push_back(source);
        avcodec_send_frame(context, frame);
        drainPackets();
    }
    // A null frame starts draining, so frames held back for reordering or lookahead still come out
    // as units.
    avcodec_send_frame(context, nullptr);
    drainPackets();
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(sws);
    avcodec_free_context(&context);
    return stream;
}

// Only R, G and B count. Sizes that differ give 0, and identical pictures give 99 instead of
// infinity. An MSE of 1 gives 10·log10(65025) ≈ 48.1 dB.
double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    if (x.size() != y.size()) return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            for (int c = 0; c < 3; ++c) {
                const double d = x.constScanLine(row)[4 * col + c] - y.constScanLine(row)[4 * col + c];
                sum += d * d;
            }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}
