/*
 * Turns the bytes a camera delivers into what the rest of capture consumes. h264Headers reads a
 * type's sequence header once and reports the NAL length-prefix size, which h264AnnexB then needs
 * for every sample to rewrite prefixes as 4-byte start codes. uploadSample checks a locked raw
 * buffer's layout against the profile before handing its planes to the GPU uploader. Each function
 * returns empty and sets `error` on failure; an empty result with no error means there was nothing
 * to convert.
 */
#include "sources/camera_capture_media.h"

#include "language/ui_text.h"
#include "sources/camera_media.h"
#include "video/gpu/gpu_camera_uploader.h"

#include <cstdlib>

using namespace platform::media;

namespace {

// Sequence headers above 1 MiB are refused before any copy is made.
constexpr qsizetype kMaxSequenceHeader = 0x100000;

// Only the very beginning is checked, for either the 3-byte or the 4-byte start code.
bool starts_annexb(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray("\0\0\1", 3)) || bytes.startsWith(QByteArray("\0\0\0\1", 4));
}

const QByteArray kStartCode("\0\0\0\1", 4);

}  // namespace

namespace CameraMedia {

QByteArray h264Headers(const CaptureType& type, int& nalLengthSize, QString& error)
{
    nalLengthSize = 0;
    // A type with no sequence header yields empty with no error and a prefix size of 0, so its
    // samples must then already be Annex-B.
    if (type.sequenceHeader.empty()) return {};
    if (type.sequenceHeader.size() > size_t(kMaxSequenceHeader)) {
        error = uiText("摄像头 H.264 序列头过大");
        return {};
    }
    const QByteArray blob(reinterpret_cast<const char*>(type.sequenceHeader.data()),
                          qsizetype(type.sequenceHeader.size()));
    if (starts_annexb(blob)) return blob;
    // Anything else must be an AVC configuration record: version byte 1, six header bytes and at
    // least one more byte.
    if (blob.size() < 7 || uint8_t(blob[0]) != 1) {
        error = uiText("摄像头 H.264 序列头不是 Annex-B / AVC 配置记录");
        return {};
    }
    // The low two bits of byte 4 hold the prefix size minus one: 0xFF gives 4, 0xFC gives 1.
    nalLengthSize = (uint8_t(blob[4]) & 3) + 1;
    QByteArray out;
    qsizetype at = 6;
    // Reads `count` sets, each a 16-bit big-endian length and that many bytes, appending each
    // after a start code; a zero length or one running past the blob stops with an error.
    auto read_sets = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (blob.size() - at < 2) {
                error = uiText("摄像头 AVC 参数集不完整");
                return false;
            }
            const qsizetype length = qsizetype(uint8_t(blob[at]) << 8 | uint8_t(blob[at + 1]));
            at += 2;
            if (length == 0 || length > blob.size() - at) {
                error = uiText("摄像头 AVC 参数集长度无效");
                return false;
            }
            out += kStartCode;
            out += blob.mid(at, length);
            at += length;
        }
        return true;
    };
    // The sequence-set count is the low five bits of byte 5 (0xE1 gives one set starting at byte
    // 6); the picture-set count byte follows the last of them.
    if (!read_sets(uint8_t(blob[5]) & 0x1F)) return {};
    if (at >= blob.size()) {
        error = uiText("摄像头 AVC 缺少 PPS 数量");
        return {};
    }
    const int pictureSets = uint8_t(blob[at]);
    ++at;
    if (!read_sets(pictureSets)) return {};
    return out;
}

QByteArray h264AnnexB(const QByteArray& bytes, int nalLengthSize, QString& error)
{
    const int size = nalLengthSize;
    // Prefix size 0 means the sample must already start with a start code and is passed through
    // unchanged.
    if (size == 0) {
        if (starts_annexb(bytes)) return bytes;
        error = uiText("摄像头 H.264 缺少可识别的 Annex-B / AVC 封装信息");
        return {};
    }
    if (size < 1 || size > 4) {
        error = uiText("摄像头 H.264 缺少可识别的 Annex-B / AVC 封装信息");
        return {};
    }
    if (bytes.isEmpty()) return {};
    if (bytes.size() < size) {
        error = uiText("摄像头 AVC 长度前缀不完整");
        return {};
    }
    QByteArray out;
    // The extra room covers start codes longer than the prefixes they replace, three bytes more
    // per NAL with 1-byte prefixes.
    out.reserve(bytes.size() + bytes.size() / 16 + 16);
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < size) {
            error = uiText("摄像头 AVC 长度前缀不完整");
            return {};
        }
        uint64_t length = 0;
        // Big-endian: with size 4, the bytes 00 00 01 2C give a NAL of 300 bytes.
        for (int i = 0; i < size; ++i) length = length << 8 | uint8_t(bytes[at + i]);
        at += size;
        if (length == 0 || length > uint64_t(bytes.size() - at)) {
            error = uiText("摄像头 AVC NAL 长度无效");
            return {};
        }
        out += kStartCode;
        out.append(bytes.constData() + at, qsizetype(length));
        at += qsizetype(length);
    }
    return out;
}

VideoFrame uploadSample(CaptureSample& sample, const CaptureType& type, const LocalCameraProfile& profile,
                        GpuCameraUploader& uploader, QString& error)
{
    RawCameraVideo picture;
    const bool yuy2 = profile.format == QLatin1String("YUY2");
    picture.format = yuy2 ? 1 : 0;
    picture.width = profile.width;
    picture.height = profile.height;

    // A missing matrix picks BT.709 only for pictures taller than 576 lines, so 1280x720 gets it
    // and 720x576 does not; 1 selects it, 2 leaves it off, any other value fails.
    const uint32_t matrix = type.yuvMatrix.value_or(0);
    if (matrix == 0)
        picture.bt709 = profile.height > 576;
    else if (matrix == 1 || matrix == 2)
        picture.bt709 = matrix == 1;
    else {
        error = uiText("摄像头色彩矩阵暂不支持：%1").arg(matrix);
        return {};
    }
    const uint32_t range = type.nominalRange.value_or(0);
    if (range > 2) {
        error = uiText("摄像头量化范围暂不支持：%1").arg(range);
        return {};
    }
    // Only 1 is full range; a missing value, 0 and 2 give limited range.
    picture.fullRange = range == 1;
    if (type.chromaSiting) {
        picture.chromaCenteredX = !(*type.chromaSiting & 4);
        picture.chromaCositedY = (*type.chromaSiting & 2) != 0;
    }

    const uint8_t* scan0 = nullptr;
    const uint8_t* start = nullptr;
    int32_t pitch = 0;
    size_t length = 0;
    const MediaResult locked = sample.lock(scan0, pitch, start, length);
    if (failed(locked)) {
        error = CameraMedia::error("锁定摄像头图像", locked);
        return {};
    }
    // Unlocks on every return after a successful lock, and only after the upload has read the
    // planes that point into the buffer.
    struct Unlock {
        CaptureSample& sample;
        ~Unlock() { sample.unlock(); }
    } unlock{sample};

    const int64_t width = profile.width, height = profile.height;
    const int64_t rowBytes = yuy2 ? 2 * width : width;
    const int64_t pictureBytes = yuy2 ? 2 * width * height : width * height * 3 / 2;
    const int64_t absPitch = std::llabs(int64_t(pitch));
    const int64_t current = int64_t(sample.currentLength());
    // A negative pitch (bottom-up rows) is accepted only for YUY2, because the NV12 chroma plane
    // is placed after the luma rows going forward.
    if (!scan0 || absPitch < rowBytes || (!yuy2 && pitch < 0) || int64_t(length) < pictureBytes ||
        current < pictureBytes) {
        error = uiText("摄像头缓冲布局无效：stride=%1 / bytes=%2").arg(pitch).arg(qulonglong(length));
        return {};
    }
    // For YUY2 640x480 with pitch -1280 the lowest row is scan0 − 479·1280 and 614400 bytes are
    // needed from it; for NV12 640x480 with pitch 640 it is 479·640 + 640 + 240·640 = 460800.
    if (start) {
        const uint8_t* lowest = pitch < 0 ? scan0 + (height - 1) * int64_t(pitch) : scan0;
        int64_t needed = (height - 1) * absPitch + rowBytes;
        if (!yuy2) needed += (height / 2) * int64_t(pitch);
        if (lowest < start || int64_t(length) - (lowest - start) < needed) {
            error = uiText("摄像头缓冲长度不足以容纳带 stride 的图像");
            return {};
        }
    }
    picture.planes[0] = scan0;
    picture.strides[0] = pitch;
    if (!yuy2) {
        // The interleaved chroma plane follows directly after `height` luma rows, with the same
        // pitch.
        picture.planes[1] = scan0 + height * int64_t(pitch);
        picture.strides[1] = pitch;
    }
    return uploader.upload(picture, error);
}

}  // namespace CameraMedia
