#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

// The frame memory of one camera: publisher side (Publish, Heartbeat, Clear, Withdraw) and
// reader side (Read, ResetReader) over the same named mapping and mutex. One thread uses
// an object, except Withdraw, which another thread may call while the publishing thread
// works.
class SharedImageMemory {
public:
    static constexpr uint32_t kLockTimeoutMs = 100;
    // An unchanged frame is published again once its last publication is this old: damage
    // that no access of this side can notice (another program shrank the object and a
    // reader grew it back with zeros) then shows for less than a second.
    static constexpr uint64_t kRepaintAfterMs = 900;

    enum ReadResult : int { kNoFrame = 0, kFresh = 1, kRepeat = 2 };
    enum BeatResult : int { kNotBeaten = 0, kBeaten = 1, kRepaintDue = 2 };

    // Why the last publication failed.
    struct PublishFailure {
        enum class Cause { None, NoRoom, LockTimedOut, Other };
        Cause cause = Cause::None;
        // With NoRoom: how many more bytes the frame needed in /dev/shm, and how many it had
        // free (UINT64_MAX when that cannot be told).
        uint64_t neededBytes = 0;
        uint64_t freeBytes = 0;
    };

    explicit SharedImageMemory(int camera = 4);
    ~SharedImageMemory();
    SharedImageMemory(const SharedImageMemory&) = delete;
    SharedImageMemory& operator=(const SharedImageMemory&) = delete;

    // Opens the mapping and its mutex, and opens them afresh when another program removed
    // their names since (a clean-up of the user's shared memory): whoever opens the names
    // now gets new objects, and both sides must meet there again.
    bool Open();
    // Publishes the empty frame and signals the consumers. After a Withdraw that cleared the
    // frame already, only signals them.
    bool Clear();
    // Takes back, under the frame mutex, the word this publisher left in the header when its
    // publication found no room (shared_image_header.h), whether or not a frame of it ever
    // went through: once it stops publishing, no reader may put its black picture down to
    // this publisher's want of room. A clear takes the word back as well; a word another
    // publisher left since stays. False when the memory or its mutex could not be had: the
    // word is still owed then.
    bool TakeBackShortfall();
    // Asked under the lock that Withdraw takes, right before a publication or heartbeat
    // writes: false refuses the write (a withdrawal has overtaken it).
    using Admission = std::function<bool()>;
    // Copies one frame of `layout.payloadBytes()` bytes into the mapping and signals the
    // consumers. `readyNs` is when composition finished, `preparedNs` when the pixels
    // were read back.
    bool Publish(const CameraFrameLayout& layout, const void* pixels, int64_t readyNs, int64_t preparedNs,
                 const Admission& admit = {});
    // Keeps an unchanged frame from going stale. kNotBeaten: nothing was refreshed (nothing
    // open, the frame mutex busy, or not admitted). kRepaintDue: the memory may no longer
    // hold the picture as published, and it should be published again: the object was
    // removed or shrunk, its header is no longer this publisher's, or the last publication
    // is kRepaintAfterMs old.
    int Heartbeat(const Admission& admit = {});
    // Why the last Publish returned false; Cause::None after one that went through.
    const PublishFailure& lastPublishFailure() const { return publishFailure_; }
    // Takes the published frame away from every reader at once, for a thread that must not
    // wait while the publishing thread may be in the middle of a publication: it waits for
    // no other program, and at most for a copy of this object's in progress. With the frame
    // mutex free the frame is cleared (its consumers are signalled by the next Clear);
    // otherwise it is only marked as not current, which no reader takes, and the next Clear
    // removes it. Keeping the publishing thread from writing the old frame again is the
    // caller's part, through the admission of Publish and Heartbeat.
    void Withdraw();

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

    // A clear is owed: this object wrote content that a clear must remove, or the clear of a
    // withdrawal has not been signalled yet.
    bool published() const { return published_ || signalOwed_; }
    // Why the last Open could not open the frame mutex or mapping (ipc_error.h; a full
    // /dev/shm gives kIpcErrorNotEnoughMemory), 0 once they are open. The objects are
    // opened again by the next operation, so a reader gets frames once the cause is gone.
    uint32_t OpenError() const { return openError_; }
    // Whether /dev/shm has room for a frame of `payloadBytes` in the frame memory, counting
    // what the memory holds already; true when it cannot be told. A reader that opened the
    // memory fine but gets no frame learns this way that the publisher cannot write one.
    bool RoomFor(uint64_t payloadBytes);
    // The bytes the publisher's last publication lacked in /dev/shm, as it left them in the
    // header (shared_image_header.h); 0 when it lacked none. A reader that gets no frame
    // learns this way that the publisher cannot write one, also when the frame it would need
    // itself is smaller than the publisher's and fits in the pages the memory holds.
    uint64_t PublisherShortfall();
    // The bytes /dev/shm has free; UINT64_MAX when that cannot be told.
    uint64_t FreeBytes();
    // Frames refused as damaged: a header whose layout or size could not be trusted, or an
    // object that another program shrank while it was being read.
    uint64_t rejectedHeaders() const { return rejectedHeaders_; }
    CameraUsageMemory& usage() { return usage_; }

private:
    SharedImageHeader* header() const { return static_cast<SharedImageHeader*>(mapping_.data()); }
    uint8_t* payload() const { return static_cast<uint8_t*>(mapping_.data()) + sizeof(SharedImageHeader); }
    bool lock(IpcWaitResult* result = nullptr);
    // Leaves in the header how many bytes a publication lacked (0: none). Called with
    // `accessMutex_` and the frame mutex held.
    void recordShortfall(uint64_t neededBytes);
    // Puts `bytes` into the shortage word as this publisher's; 0 takes back a word this
    // publisher left, and only that. Called with `accessMutex_` and the frame mutex held,
    // inside an access of the mapping.
    void putShortfall(uint32_t bytes);
    static void keepFixedFields(SharedImageHeader* h);
    // Writes the empty frame into the mapping as one access, restoring the mapping when
    // the object shrank under it; false then. Called with `accessMutex_` and the frame
    // mutex held.
    bool clearMapping();
    // Whether the view and the mutex still belong to the objects of their names.
    bool namesKept() const;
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
    // Leaves no frame behind and hands the payload's memory back; for the last user, who
    // needs no lock as nobody else has the memory open.
    void releaseFrame();
    // Zeroes the first `size` payload bytes, releasing the payload's memory where it can.
    void zeroPayload(uint32_t size);

    int camera_;
    IpcNamedMutex mutex_;
    IpcFileMapping mapping_;
    // Held for every touch of the mapping by the publisher side and for every change of the
    // mapping itself, never while waiting for the frame mutex, so that Withdraw waits for
    // nothing but a write in progress. Also guards `writtenSequence_`, which Withdraw's
    // clear raises.
    std::mutex accessMutex_;
    IpcNamedMutex withdrawMutex_;  // Withdraw's own handle: the publishing thread may wait on `mutex_`
    std::atomic<bool> published_ = false;
    std::atomic<bool> signalOwed_ = false;  // a withdrawal cleared the frame without signalling
    uint64_t writtenSequence_ = 0;          // the last sequence this publisher wrote
    // The shortage word this publisher left in the header and has not taken back (0: none).
    // Written under `accessMutex_`; read without it by TakeBackShortfall's first look.
    std::atomic<uint32_t> shortfallWritten_ = 0;
    uint64_t publishedTickMs_ = 0;          // CameraTickMs of the last publication
    uint64_t lastSequence_ = 0;
    uint32_t lastRequestedFormat_ = 0;
    std::unique_ptr<uint8_t[]> copy_;
    uint64_t copySize_ = 0;
    CameraFrameLayout copyLayout_{};
    uint64_t rejectedHeaders_ = 0;
    uint32_t openError_ = 0;
    PublishFailure publishFailure_;
    CameraUsageMemory usage_;
};
