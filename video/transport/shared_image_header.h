#pragma once

#include <cstddef>
#include <cstdint>

#include "video/transport/camera_frame_layout.h"

// Header at byte 0 of the frame mapping; the payload follows at byte 144. Shared by
// 32- and 64-bit processes, so every offset is fixed.
struct SharedImageHeader {
    static constexpr uint32_t kMagic = 0x43564337u;
    static constexpr uint32_t kPayloadLimit = 0x6000000u;  // 96 MiB
    static constexpr uint64_t kMappingBytes = 0x6000098u;  // header + limit + 8 spare bytes
    static constexpr uint64_t kStaleAfterMs = 2000;

    uint32_t magic;
    uint32_t payloadSize;
    uint64_t sequence;
    uint64_t tickMs;
    // Its `reserved` field, which peers of every build write 0 and never read as part of the
    // layout, says why no frame comes: the bytes the publisher's last publication needed
    // beyond what the memory held and /dev/shm could not give; 0 once a publication or a
    // clear went through, and once the publisher that wrote it stops publishing or goes.
    // Each reader tells its own log from it, whatever size of frame it reads itself. Readers
    // look at it without the frame mutex, so it is only ever accessed atomically, never as
    // part of a copy or fill of the header.
    CameraFrameLayout layout;
    int64_t inputNs;
    int64_t decodedNs;
    int64_t readyNs;
    int64_t pickedNs;
    int64_t preparedNs;
    int64_t sendNs;
    int64_t publishLockedNs;
    int64_t publishedNs;
};

static_assert(sizeof(SharedImageHeader) == 144, "SharedImageHeader is a 144-byte wire record");
static_assert(offsetof(SharedImageHeader, magic) == 0);
static_assert(offsetof(SharedImageHeader, payloadSize) == 4);
static_assert(offsetof(SharedImageHeader, sequence) == 8);
static_assert(offsetof(SharedImageHeader, tickMs) == 16);
static_assert(offsetof(SharedImageHeader, layout) == 24);
static_assert(offsetof(SharedImageHeader, layout.reserved) == 68, "the shortage word");
static_assert(offsetof(SharedImageHeader, inputNs) == 80);
static_assert(offsetof(SharedImageHeader, decodedNs) == 88);
static_assert(offsetof(SharedImageHeader, readyNs) == 96);
static_assert(offsetof(SharedImageHeader, pickedNs) == 104);
static_assert(offsetof(SharedImageHeader, preparedNs) == 112);
static_assert(offsetof(SharedImageHeader, sendNs) == 120);
static_assert(offsetof(SharedImageHeader, publishLockedNs) == 128);
static_assert(offsetof(SharedImageHeader, publishedNs) == 136);
static_assert(SharedImageHeader::kMappingBytes == sizeof(SharedImageHeader) + SharedImageHeader::kPayloadLimit + 8);
