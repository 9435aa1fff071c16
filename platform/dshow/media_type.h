#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/guids.h"

namespace dshow {

using REFERENCE_TIME = int64_t;  // 100-ns units

// Describes a stream: major type, subtype and a format block owned through task memory.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    int32_t bFixedSizeSamples = 0;
    int32_t bTemporalCompression = 0;
    uint32_t lSampleSize = 0;
    GUID formattype;
    com::IUnknown* pUnk = nullptr;
    uint32_t cbFormat = 0;
    uint8_t* pbFormat = nullptr;
};

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct SIZE {
    int32_t cx = 0, cy = 0;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// 64-bit fields are aligned to 8 in both the 32- and 64-bit builds, so the records
// have one size everywhere.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    alignas(8) REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// VIDEOINFOHEADER followed by room for a palette or colour masks.
struct VIDEOINFO {
    VIDEOINFOHEADER header;
    uint8_t colors[1036];
};
static_assert(sizeof(VIDEOINFO) == 1128);

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    uint32_t VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int32_t CropGranularityX;
    int32_t CropGranularityY;
    int32_t CropAlignX;
    int32_t CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int32_t OutputGranularityX;
    int32_t OutputGranularityY;
    int32_t StretchTapsX;
    int32_t StretchTapsY;
    int32_t ShrinkTapsX;
    int32_t ShrinkTapsY;
    alignas(8) int64_t MinFrameInterval;
    int64_t MaxFrameInterval;
    int32_t MinBitsPerSecond;
    int32_t MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// The VIDEOINFOHEADER of a type, or null when the block is missing or too small.
VIDEOINFOHEADER* video_info(const AM_MEDIA_TYPE& type);

// Replaces the format block with `bytes` zeroed bytes; false when memory runs out
// (the old block is then freed and the type has none).
bool media_type_alloc_format(AM_MEDIA_TYPE& type, uint32_t bytes);
// Deep copy into `target`, which is overwritten without being freed; false when the
// format block cannot be copied (target then has no format block).
bool media_type_copy(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source);
// Frees the format block and the optional interface; the record itself stays.
void media_type_free(AM_MEDIA_TYPE& type);
// A task-allocated deep copy, or null when memory runs out.
AM_MEDIA_TYPE* media_type_create_copy(const AM_MEDIA_TYPE& source);
// Frees a task-allocated type together with its format block.
void media_type_delete(AM_MEDIA_TYPE* type);
// Major, sub and format types equal and format blocks byte-identical.
bool media_type_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// Owning holder of one AM_MEDIA_TYPE (the CMediaType of the base classes).
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType() = default;
    CMediaType(const CMediaType& other) : AM_MEDIA_TYPE() { media_type_copy(*this, other); }
    CMediaType& operator=(const AM_MEDIA_TYPE& other)
    {
        if (this != &other) {
            media_type_free(*this);
            media_type_copy(*this, other);
        }
        return *this;
    }
    CMediaType& operator=(const CMediaType& other) { return *this = static_cast<const AM_MEDIA_TYPE&>(other); }
    ~CMediaType() { media_type_free(*this); }
    // Deep copy that reports a format block that could not be copied.
    bool set(const AM_MEDIA_TYPE& other)
    {
        media_type_free(*this);
        return media_type_copy(*this, other);
    }
};

}  // namespace dshow
