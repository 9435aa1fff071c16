/*
 * Derives the camera's offered video formats from the canvas size in the user's settings, and
 * checks and completes the formats a connecting pin proposes. The canvas is 1080x1920 by default,
 * 1920x1080 when landscape is set, and outputSize overrides both when in range.
 * camera_build_media_type turns a subtype-table index into a video header at 60 frames per second.
 * camera_type_acceptable accepts only a type matching one of those, and camera_complete_media_type
 * refills its derived sizes.
 */
#include "camera/camera_media_types.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/camera_subtypes.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/settings_key.h"

namespace camera {

CanvasSize camera_read_canvas_size()
{
    const std::u16string key = settings_user_key() + u"\\canvas";
    CanvasSize size;
    uint32_t landscape = 0;
    // A missing or zero landscape value keeps the portrait default.
    if (registry_read_dword(RegistryHive::CurrentUser, key, u"landscape", &landscape) && landscape != 0)
        size = {1920, 1080};
    uint32_t output = 0;
    if (registry_read_dword(RegistryHive::CurrentUser, key, u"outputSize", &output)) {
        // Width is in the low 16 bits and height in the high 16; 0x04380780 gives 1920 by 1080.
        const int32_t width = static_cast<int32_t>(output & 0xFFFF);
        const int32_t height = static_cast<int32_t>(output >> 16);
        // If either dimension is out of range, the size chosen so far is kept.
        if (width >= 4 && width <= 4096 && height >= 4 && height <= 4096) size = {width, height};
    }
    return size;
}

uint32_t camera_frame_rate(int64_t interval)
{
    if (interval <= 0) return 0;
    // Half the interval is added before dividing, to round to nearest. For 166,666: 10,083,333 /
    // 166,666 = 60.
    return static_cast<uint32_t>((interval / 2 + 10'000'000) / interval);
}

HRESULT camera_build_media_type(int index, CanvasSize canvas, CMediaType* type)
{
    if (!type) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    // Past the table is the end of the enumeration, a success code. It is checked before any
    // format block is allocated.
    if (index >= CameraSubtypeTable::kCount) return VFW_S_NO_MORE_ITEMS;
    if (!media_type_alloc_format(*type, kVideoInfoBytes)) return E_OUTOFMEMORY;

    const CameraSubtype& entry = CameraSubtypeTable::at(index);
    // The size is aligned per subtype, so the offered size can differ from the canvas.
    const int32_t width = CameraSubtypeTable::alignedWidth(entry.code, canvas.width);
    const int32_t height = CameraSubtypeTable::alignedHeight(entry.code, canvas.height);
    const uint64_t image = CameraSubtypeTable::imageSize(entry.code, width, height);

    type->majortype = MEDIATYPE_Video;
    type->subtype = entry.subtype;
    type->formattype = FORMAT_VideoInfo;
    type->bFixedSizeSamples = 1;
    type->bTemporalCompression = 0;
    type->lSampleSize = static_cast<uint32_t>(image);

    VIDEOINFOHEADER* info = video_info(*type);
    // The bit rate assumes 60 frames of the image size times 8 bits, capped at 32 bits.
    info->dwBitRate = static_cast<uint32_t>(std::min<uint64_t>(image * 60 * 8, 0xFFFFFFFFu));
    info->AvgTimePerFrame = kAvgTimePerFrame;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = entry.bitCount;
    info->bmiHeader.biCompression = entry.compression;
    info->bmiHeader.biSizeImage = static_cast<uint32_t>(image);
    return S_OK;
}

bool camera_type_acceptable(const AM_MEDIA_TYPE* type, CanvasSize canvas)
{
    if (!type || type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo) return false;
    const VIDEOINFOHEADER* info = video_info(*type);
    if (!info) return false;
    const int index = CameraSubtypeTable::find(type->subtype);
    // An unknown subtype gets code 0 only to compute the expected size; the index check below
    // rejects it.
    const uint32_t code = index < 0 ? 0 : CameraSubtypeTable::at(index).code;
    const int32_t expectedWidth = CameraSubtypeTable::alignedWidth(code, canvas.width);
    const int32_t expectedHeight = CameraSubtypeTable::alignedHeight(code, canvas.height);
    const BITMAPINFOHEADER& bmi = info->bmiHeader;

    if (bmi.biWidth < 4 || bmi.biWidth > 4096 || bmi.biHeight < 4 || bmi.biHeight > 4096) return false;
    // This must come before the bit-count check, so at() is never given -1.
    if (bmi.biPlanes != 1 || index < 0) return false;
    const bool yuv = code == kCodeNv12 || code == kCodeI420 || code == kCodeYuy2;
    if (bmi.biBitCount != CameraSubtypeTable::at(index).bitCount) return false;
    // YUV subtypes must carry their code as the compression value; the others must use BI_RGB.
    if (bmi.biCompression != (yuv ? code : BI_RGB)) return false;
    if (yuv && (bmi.biWidth & 1)) return false;
    if (CameraSubtypeTable::evenHeight(code) && (bmi.biHeight & 1)) return false;
    if (bmi.biWidth != expectedWidth || bmi.biHeight != expectedHeight) return false;
    if (info->AvgTimePerFrame != kAvgTimePerFrame || bmi.biSize != sizeof(BITMAPINFOHEADER)) return false;
    const uint64_t image = CameraSubtypeTable::imageSize(code, bmi.biWidth, bmi.biHeight);
    // Only RGB types may leave biSizeImage at 0; YUV types must state the exact size.
    return bmi.biSizeImage == image || (!yuv && bmi.biSizeImage == 0);
}

void camera_complete_media_type(AM_MEDIA_TYPE& type)
{
    VIDEOINFOHEADER* info = video_info(type);
    if (!info) return;
    BITMAPINFOHEADER& bmi = info->bmiHeader;
    // The bit rate is bytes times 8 bits times 10,000,000 divided by the interval. At 166,666,
    // that is about 60 frames per second of the image.
    const uint64_t image =
        CameraSubtypeTable::imageSize(CameraSubtypeTable::code(type.subtype), bmi.biWidth, bmi.biHeight);
    bmi.biSizeImage = static_cast<uint32_t>(std::min<uint64_t>(image, 0xFFFFFFFFu));
    // Only accepted types are completed, but a zero interval must not divide.
    info->dwBitRate =
        info->AvgTimePerFrame > 0
            ? static_cast<uint32_t>(std::min<uint64_t>(
                  static_cast<uint64_t>(bmi.biSizeImage) * 80'000'000 / info->AvgTimePerFrame, 0xFFFFFFFFu))
            : 0;
    // A zero image size marks samples as variable and leaves lSampleSize unchanged.
    type.bFixedSizeSamples = bmi.biSizeImage != 0;
    if (bmi.biSizeImage != 0) type.lSampleSize = bmi.biSizeImage;
    type.bTemporalCompression = 0;
}

}  // namespace camera
