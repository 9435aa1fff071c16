#pragma once

#include <cstdint>
#include <memory>

#include "platform/ipc/mapping_access.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_frame_layout.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_header.h"

// What one frame read saw: the eight stamps of the header, its sequence, how many
// publications were missed since the previous fresh read, and the reader's own stamps.
struct FrameReadTiming {
    int64_t inputNs;
    int64_t decodedNs;
    int64_t readyNs;
    int64_t pickedNs;
    int64_t preparedNs;
    int64_t sendNs;
    int64_t publishLockedNs;
    int64_t publishedNs;
    int64_t sequence;
    int64_t skipped;
    int64_t readStartedNs;
    int64_t readLockedNs;
    int64_t readCopiedNs;
};
static_assert(sizeof(FrameReadTiming) == 13 * 8);

// Receives a copied frame outside the frame mutex. `pixels` holds exactly
// layout.payloadBytes() bytes and stays valid until the next read or reset.
using SharedImageReadCallback = void (*)(const CameraFrameLayout& layout, const uint8_t* pixels, void* user);

// The frame memory of one camera: publisher side (Publish, Heartbeat, Clear) and
// reader side (Read, ResetReader) over the same named mapping and mutex.
class SharedImageMemory {
public:
    static constexpr uint32_t kLockTimeoutMs = 100;

    enum ReadResult : int { kNoFrame = 0, kFresh = 1, kRepeat = 2 };

    explicit SharedImageMemory(int camera = 4);
    ~SharedImageMemory();
    SharedImageMemory(const SharedImageMemory&) = delete;
    SharedImageMemory& operator=(const SharedImageMemory&) = delete;

    bool Open();
    // Publishes the empty frame and signals the consumers.
    bool Clear();
    // Copies one frame of `layout.payloadBytes()` bytes into the mapping and signals the
    // consumers. `readyNs` is when composition finished, `preparedNs` when the pixels
    // were read back.
    bool Publish(const CameraFrameLayout& layout, const void* pixels, int64_t readyNs, int64_t preparedNs);
    // Keeps an unchanged frame from going stale.
    bool Heartbeat();

    // Copies the current frame (adapted to `requestedFormat`, 0 = as published) and
    // hands it to `callback`. Returns kNoFrame, kFresh or kRepeat.
    int Read(SharedImageReadCallback callback, void* user, FrameReadTiming* timing, uint32_t requestedFormat);
    // The same without the copy and without the frame mutex: `callback` gets the frame
    // where it lies in the mapping, so a reader converts straight out of it and never
    // waits for the publisher. The header is checked again after the call; when a
    // publication overlapped it, the frame is read again through Read, so `callback` can
    // run twice in one call and only its last run saw a whole frame. When another program
    // shrank the object during the call, `callback` ran on zeros and the result is
    // kNoFrame, as for a damaged header. `pixels` are valid during the call only. Same
    // results as Read.
    int ReadInPlace(SharedImageReadCallback callback, void* user, FrameReadTiming* timing, uint32_t requestedFormat);
    void ResetReader();
    // A frame this reader has not read yet lies in the memory: a look at the header, without
    // the frame mutex. A publication that came while the reader was busy elsewhere is known
    // this way even when its frame-ready signal was spent.
    bool HasUnreadFrame();

    bool published() const { return published_; }
    // Why the last Open could not open the frame mutex or mapping (ipc_error.h; a full
    // /dev/shm gives kIpcErrorNotEnoughMemory), 0 once they are open. The objects are
    // opened again by the next operation, so a reader gets frames once the cause is gone.
    uint32_t OpenError() const { return openError_; }
    // Frames refused as damaged: a header whose layout or size could not be trusted, or an
    // object that another program shrank while it was being read.
    uint64_t rejectedHeaders() const { return rejectedHeaders_; }
    CameraUsageMemory& usage() { return usage_; }

private:
    SharedImageHeader* header() const { return static_cast<SharedImageHeader*>(mapping_.data()); }
    uint8_t* payload() const { return static_cast<uint8_t*>(mapping_.data()) + sizeof(SharedImageHeader); }
    bool lock();
    static void keepFixedFields(SharedImageHeader* h);
    // Writes one frame into the mapping as one access; false when the object shrank under
    // it (the write went to zero pages nobody sees).
    bool writeFrame(const CameraFrameLayout& layout, const void* pixels, uint64_t size, int64_t readyNs,
                    int64_t preparedNs, int64_t sendNs, int64_t lockedNs);
    uint64_t nextSequence(uint64_t current);
    int noFrame();
    // A frame that cannot be handed over because its header could not be trusted or the
    // object shrank under the access (`shrunk`: the mapping is restored first). With
    // `locked`, the frame mutex is held and released.
    int damagedFrame(bool shrunk, bool locked);
    // The locked read's work on the mapping; releases the frame mutex in every case.
    int copyLocked(const IpcMappingAccess& access, FrameReadTiming* timing, uint32_t requestedFormat);
    // The in-place read's work on the mapping: Whole when `callback` saw a whole, current
    // frame, whose header copy and sequence are left in `h` and `sequence`.
    enum class InPlace { Whole, Unsure };
    InPlace readInPlace(SharedImageReadCallback callback, void* user, uint32_t requestedFormat, SharedImageHeader* h,
                        uint64_t* sequence);
    // Whether a header copy describes a frame that can be handed over in
    // `requestedFormat`: its adapted layout and where its bytes start in the payload.
    enum class HeaderCheck { Usable, NoFrame, Rejected };
    HeaderCheck checkHeader(const SharedImageHeader& h, uint32_t requestedFormat, CameraFrameLayout* adapted,
                            uint64_t* sourceOffset) const;
    static void copyStamps(const SharedImageHeader& h, FrameReadTiming* timing);
    // Zeroes the first `size` payload bytes, releasing the payload's memory where it can.
    void zeroPayload(uint32_t size);

    int camera_;
    IpcNamedMutex mutex_;
    IpcFileMapping mapping_;
    bool published_ = false;
    uint64_t writtenSequence_ = 0;  // the last sequence this publisher wrote
    uint64_t lastSequence_ = 0;
    uint32_t lastRequestedFormat_ = 0;
    std::unique_ptr<uint8_t[]> copy_;
    uint64_t copySize_ = 0;
    CameraFrameLayout copyLayout_{};
    uint64_t rejectedHeaders_ = 0;
    uint32_t openError_ = 0;
    CameraUsageMemory usage_;
};
