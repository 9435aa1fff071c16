/*
 * Implements deep-copy ownership for AM_MEDIA_TYPE. Format blocks and heap-allocated type records
 * live in task memory, and the optional pUnk is reference-counted. media_type_copy pairs with
 * media_type_free for records embedded elsewhere; media_type_create_copy pairs with
 * media_type_delete for records on the heap.
 */
#include "platform/dshow/media_type.h"

#include <cstring>
#include <new>

#include "platform/com/task_memory.h"

namespace dshow {

VIDEOINFOHEADER* video_info(const AM_MEDIA_TYPE& type)
{
    // Checking the size first means that reinterpreting the block never reads past its end; a
    // block shorter than 88 bytes yields null.
    if (!type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
}

bool media_type_alloc_format(AM_MEDIA_TYPE& type, uint32_t bytes)
{
    // The old block is freed before the new one is allocated, so if allocation fails the type ends
    // with no block and a cbFormat of 0.
    com::task_free(type.pbFormat);
    type.pbFormat = static_cast<uint8_t*>(com::task_alloc(bytes));
    type.cbFormat = type.pbFormat ? bytes : 0;
    if (type.pbFormat) std::memset(type.pbFormat, 0, bytes);
    return type.pbFormat != nullptr;
}

bool media_type_copy(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source)
{
    // The whole record is copied first, then the pointer is reset so the target never shares the
    // source's block. The AddRef here is balanced by the Release in media_type_free.
    target = source;
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    if (target.pUnk) target.pUnk->AddRef();
    if (source.cbFormat == 0 || !source.pbFormat) return true;
    target.pbFormat = static_cast<uint8_t*>(com::task_alloc(source.cbFormat));
    if (!target.pbFormat) return false;
    std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
    target.cbFormat = source.cbFormat;
    return true;
}

void media_type_free(AM_MEDIA_TYPE& type)
{
    com::task_free(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

AM_MEDIA_TYPE* media_type_create_copy(const AM_MEDIA_TYPE& source)
{
    auto* type = static_cast<AM_MEDIA_TYPE*>(com::task_alloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    // Placement new gives the raw task memory its default members (a null pUnk, no block) before
    // media_type_copy overwrites them.
    new (type) AM_MEDIA_TYPE();
    if (!media_type_copy(*type, source)) {
        media_type_delete(type);
        return nullptr;
    }
    return type;
}

void media_type_delete(AM_MEDIA_TYPE* type)
{
    if (!type) return;
    media_type_free(*type);
    com::task_free(type);
}

bool media_type_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    // cbFormat is compared before memcmp so both blocks are read to the same length, and two empty
    // blocks count as equal whatever their pointers are.
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
           a.cbFormat == b.cbFormat && (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

}  // namespace dshow
