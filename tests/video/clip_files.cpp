/*
 * Encodes a synthetic H.264 clip into an MP4 file so tests have real input to demux and decode.
 * writeClipFile sets up a libx264 encoder and an MP4 muxer from ClipFileOptions, can attach a
 * display-matrix rotation, and writes the header. It then sends frames painted by fillFrame and
 * drains packets until the encoder is flushed. Writer owns every FFmpeg object, so an early return
 * still ends the file and frees everything. A failure returns the name of the step that failed.
 */
#include "tests/video/clip_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace {

// Fields start null so the destructor is correct after a failure at any step; headerWritten
// records whether a trailer is due.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    ~Writer()
    {
        // The trailer goes through format->pb, so it is written before pb is closed, and only
        // after a successful header; a noPackets clip still gets it here.
        if (headerWritten) av_write_trailer(format);
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// Paints frame index either in one solid colour taken from options.colours in turn or, when the
// list is empty, in a grey diagonal gradient that moves by seven per frame so consecutive frames
// differ.
void fillFrame(AVFrame* frame, int index, const ClipFileOptions& options)
{
    int y = 0, u = 128, v = 128;
    const bool solid = !options.colours.empty();
    if (solid) {
        // Colours cycle: with three colours, frame 4 takes colours[1].
        const QColor c = options.colours[static_cast<size_t>(index) % options.colours.size()];
        // BT.601 limited range, as the camera path reads it back.
        y = static_cast<int>(16 + (65.481 * c.redF() + 128.553 * c.greenF() + 24.966 * c.blueF()));
        // For pure red the truncated values are Y 81, U 90, V 240.
        u = static_cast<int>(128 + (-37.797 * c.redF() - 74.203 * c.greenF() + 112.0 * c.blueF()));
        v = static_cast<int>(128 + (112.0 * c.redF() - 93.786 * c.greenF() - 18.214 * c.blueF()));
    }
    // Rows are addressed by linesize, not width, because planes may be padded; gradient luma stays
    // within 16..215.
    for (int row = 0; row < frame->height; ++row)
        for (int col = 0; col < frame->width; ++col)
            frame->data[0][row * frame->linesize[0] + col] =
                static_cast<uint8_t>(solid ? y : 16 + ((col + row + 7 * index) % 200));
    // In 4:2:0 the chroma planes are half size in both directions; the neutral 128 keeps the
    // gradient grey.
    for (int row = 0; row < frame->height / 2; ++row)
        for (int col = 0; col < frame->width / 2; ++col) {
            frame->data[1][row * frame->linesize[1] + col] = static_cast<uint8_t>(u);
            frame->data[2][row * frame->linesize[2] + col] = static_cast<uint8_t>(v);
        }
}

}  // namespace

QString writeClipFile(const QString& path, const ClipFileOptions& options)
{
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics would drown the test output
    Writer w;
    const QByteArray file = path.toUtf8();
    // The muxer is chosen by the name mp4, not by the file's extension.
    if (avformat_alloc_output_context2(&w.format, nullptr, "mp4", file.constData()) < 0) return "muxer";
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) return "libx264 missing";
    w.codec = avcodec_alloc_context3(encoder);
    w.codec->width = options.width;
    w.codec->height = options.height;
    w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of one frame lets frame indices serve directly as timestamps and durations.
    w.codec->time_base = AVRational{1, options.fps};
    w.codec->framerate = AVRational{options.fps, 1};
    w.codec->gop_size = options.keyInterval;
    // Without B-frames, packets leave the encoder in presentation order.
    w.codec->max_b_frames = 0;
    w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(w.codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(w.codec->priv_data, "tune", "zerolatency", 0);
    av_opt_set(w.codec->priv_data, "qp", "10", 0);
    // scenecut=0 and equal keyint and min-keyint put keyframes exactly every keyInterval frames;
    // with the defaults of 10 frames and interval 10, only frame 0 is a keyframe.
    av_opt_set(w.codec->priv_data, "x264-params",
               ("scenecut=0:keyint=" + std::to_string(options.keyInterval) +
                ":min-keyint=" + std::to_string(options.keyInterval))
                   .c_str(),
               0);
    if (avcodec_open2(w.codec, encoder, nullptr) < 0) return "encoder open";
    AVStream* stream = avformat_new_stream(w.format, nullptr);
    if (!stream) return "stream";
    // The muxer may change this time base in avformat_write_header, which is why drain rescales
    // every packet.
    stream->time_base = w.codec->time_base;
    avcodec_parameters_from_context(stream->codecpar, w.codec);
    if (!std::isnan(options.displayRotation)) {
        // The display matrix is nine 32-bit values, hence 36 bytes.
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36));
        if (!matrix) return "display matrix";
        // The MOV muxer and demuxer round trip reverses the angle's sign: write the
        // opposite so that a reader of the file sees `displayRotation`.
        av_display_rotation_set(matrix, -options.displayRotation);
    }
    if (avio_open(&w.format->pb, file.constData(), AVIO_FLAG_WRITE) < 0) return "file open";
    if (avformat_write_header(w.format, nullptr) < 0) return "header";
    w.headerWritten = true;
    if (options.noPackets) return {};

    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = options.width;
    w.frame->height = options.height;
    if (av_frame_get_buffer(w.frame, 0) < 0) return "frame";
    // Writes every packet the encoder has ready; EAGAIN (wants input) and EOF (fully flushed) both
    // count as success, and any other code or a write error counts as failure.
    auto drain = [&]() -> bool {
        int code = 0;
        while ((code = avcodec_receive_packet(w.codec, w.packet)) == 0) {
            w.packet->duration = 1;  // one frame; the muxer would otherwise drop the last one's length
            av_packet_rescale_ts(w.packet, w.codec->time_base, stream->time_base);
            w.packet->stream_index = stream->index;
            if (av_interleaved_write_frame(w.format, w.packet) < 0) return false;
        }
        return code == AVERROR(EAGAIN) || code == AVERROR_EOF;
    };
    for (int i = 0; i < options.frames; ++i) {
        // The encoder may still reference the last buffer, so the frame is made writable before it
        // is repainted.
        if (av_frame_make_writable(w.frame) < 0) return "frame writable";
        fillFrame(w.frame, i, options);
        w.frame->pts = i;
        // Example: fps 10, jumpFrom 5, jumpSeconds 3 gives pts 0..4, then 35, 36, … instead of 5,
        // 6, ….
        if (options.jumpFrom >= 0 && i >= options.jumpFrom) w.frame->pts += options.jumpSeconds * options.fps;
        if (avcodec_send_frame(w.codec, w.frame) < 0 || !drain()) return "encode";
    }
    // A null frame switches the encoder to draining, so this drain collects the buffered packets
    // and ends on EOF.
    if (avcodec_send_frame(w.codec, nullptr) < 0 || !drain()) return "flush";
    return {};
}
