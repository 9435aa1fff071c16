/*
 * Converts decoded pictures into RGBA QImages through one libswscale context, which is kept across
 * calls and rebuilt only when the picture's size, pixel format, matrix or range changes. convert
 * allocates the image, has prepare reuse or rebuild the context, then wraps the image's memory in
 * a frame that the scaler writes into directly. reset frees the context and clears the cached key.
 * setThreads calls reset so that the new count applies to the next context.
 */
#include "video/video_frame_converter.h"

#include "language/ui_text.h"
#include "platform/process/usable_cores.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

VideoFrameConverter::~VideoFrameConverter()
{
    reset();
}

void VideoFrameConverter::reset()
{
    sws_freeContext(context);
    context = nullptr;
    width = height = 0;
    // With context null, the next prepare always builds a new context.
    format = -1;
}

void VideoFrameConverter::setThreads(int count)
{
    threads = count;
    reset();
}

bool VideoFrameConverter::prepare(const AVFrame* frame)
{
    // Colorspace and range are part of the key because the colour details are set once for each
    // context.
    if (context && frame->width == width && frame->height == height && frame->format == format &&
        frame->colorspace == colorspace && frame->color_range == range)
        return true;
    reset();
    context = sws_alloc_context();
    if (!context) return false;
    // An explicit count wins; otherwise usable cores are clamped, e.g. 12 cores gives 8 and 0
    // gives 1.
    const int workers = threads > 0 ? threads : std::clamp(static_cast<int>(process_usable_cores()), 1, 8);
    av_opt_set_int(context, "srcw", frame->width, 0);
    av_opt_set_int(context, "srch", frame->height, 0);
    av_opt_set_int(context, "src_format", frame->format, 0);
    av_opt_set_int(context, "dstw", frame->width, 0);
    av_opt_set_int(context, "dsth", frame->height, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(context, "sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, 0);
    av_opt_set_int(context, "threads", workers, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        // Drops the failed context so a later call cannot reuse it.
        reset();
        return false;
    }
    // The picture's own matrix and range in, full-range RGB out.
    const bool bt709 = frame->colorspace == AVCOL_SPC_BT709;
    // YUVJ formats count as full range even when color_range says otherwise.
    const bool fullIn = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
                        frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    // Every colorspace other than BT.709 gets BT.601 coefficients.
    const int* matrix = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Brightness is 0; contrast and saturation are 1<<16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(context, matrix, fullIn ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
    // The key is stored only after setup succeeds.
    width = frame->width;
    height = frame->height;
    format = frame->format;
    colorspace = frame->colorspace;
    range = frame->color_range;
    return true;
}

QImage VideoFrameConverter::convert(const AVFrame* frame, QString& error)
{
    // The image is null when allocation fails, which includes out-of-range dimensions.
    QImage image(frame->width, frame->height, QImage::Format_RGBA8888);
    if (image.isNull()) {
        error = uiText("视频帧内存不足");
        return {};
    }
    if (!prepare(frame)) {
        error = uiText("视频转换失败");
        return {};
    }
    AVFrame* destination = av_frame_alloc();
    if (!destination) {
        error = uiText("视频帧内存不足");
        return {};
    }
    destination->format = AV_PIX_FMT_RGBA;
    destination->width = frame->width;
    destination->height = frame->height;
    destination->data[0] = image.bits();
    // The scaler allocates its own output unless the frame already owns a buffer: lend
    // it the image's memory.
    destination->buf[0] = av_buffer_create(
        image.bits(), static_cast<size_t>(image.sizeInBytes()), [](void*, uint8_t*) {}, nullptr, 0);
    // The empty free callback leaves the pixels owned by image, so av_frame_free releases only the
    // buffer reference.
    if (!destination->buf[0]) {
        av_frame_free(&destination);
        error = uiText("视频帧内存不足");
        return {};
    }
    // Uses QImage's stride because its rows may be padded.
    destination->linesize[0] = static_cast<int>(image.bytesPerLine());
    destination->color_range = AVCOL_RANGE_JPEG;
    destination->color_primaries = frame->color_primaries;
    destination->color_trc = frame->color_trc;
    destination->flags = frame->flags;
    const int result = sws_scale_frame(context, destination, frame);
    // Freed before the result check so the frame is released on both paths.
    av_frame_free(&destination);
    if (result < 0) {
        error = uiText("视频颜色转换失败");
        return {};
    }
    return image;
}
