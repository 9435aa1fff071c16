#include "video/transport/shared_image_memory.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/ipc/ipc_error.h"
#include "platform/ipc/mapping_access.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"

namespace {

bool wantsYuv(uint32_t format)
{
    return format == CameraFrameLayout::kFormatNv12 || format == 0x30323449u /* 'I420' */ ||
           format == 0x32595559u /* 'YUY2' */;
}

// Stamps the frame as not current before anything else of it changes. An exchange, whose
// acquiring half keeps every later write of the frame behind it: a plain store could be
// merged with the final stamp or moved behind the copy, and a process killed in between
// would leave a current-looking, half-written frame. A reader in place that read any of
// those writes finds the stamp cleared when it looks again (readInPlace).
void markNotCurrent(SharedImageHeader* h)
{
    std::atomic_ref<uint64_t>(h->tickMs).exchange(0, std::memory_order_acq_rel);
}

std::atomic_ref<uint32_t> shortfallWord(SharedImageHeader* h)
{
    return std::atomic_ref<uint32_t>(h->layout.reserved);
}

// Copies a record that holds the shortage word at `wordAt`, all but the word: readers
// look at it without the frame mutex, so only atomic accesses may touch it in the mapping.
template <typename Record>
void copyAroundShortfall(Record* to, const Record* from, size_t wordAt)
{
    const size_t after = wordAt + sizeof(uint32_t);
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), wordAt);
    std::memcpy(reinterpret_cast<unsigned char*>(to) + after, reinterpret_cast<const unsigned char*>(from) + after,
                sizeof(Record) - after);
}

void storeLayout(SharedImageHeader* h, const CameraFrameLayout& layout)
{
    copyAroundShortfall(&h->layout, &layout, offsetof(CameraFrameLayout, reserved));
}

// The copy's own word stays as it was: a reader learns of a shortage through
// PublisherShortfall alone.
void copyHeader(SharedImageHeader* to, const SharedImageHeader* from)
{
    copyAroundShortfall(to, from, offsetof(SharedImageHeader, layout.reserved));
}

}  // namespace

SharedImageMemory::SharedImageMemory(int camera) : camera_(camera), usage_(camera) {}

SharedImageMemory::~SharedImageMemory()
{
    if (published()) Clear();
    TakeBackShortfall();
    // The last user to leave takes the frame with it: nobody can publish or read it any
    // more, and its pages would otherwise stay in /dev/shm for as long as the name does.
    mapping_.closeLast([this] { releaseFrame(); });
    mutex_.close();
    withdrawMutex_.close();
}

bool SharedImageMemory::lock(IpcWaitResult* result)
{
    const IpcWaitResult r = mutex_.wait(kLockTimeoutMs);
    if (result) *result = r;
    return r == IpcWaitResult::Acquired || r == IpcWaitResult::Abandoned;
}

void SharedImageMemory::keepFixedFields(SharedImageHeader* h)
{
    // A damaged magic would hide every later frame until some opener initialised the
    // header again; each write of the header states it anew.
    if (std::atomic_ref<uint32_t>(h->magic).load(std::memory_order_relaxed) != SharedImageHeader::kMagic)
        std::atomic_ref<uint32_t>(h->magic).store(SharedImageHeader::kMagic, std::memory_order_release);
}

bool SharedImageMemory::namesKept() const
{
    return !mapping_.removed() && !mutex_.removed();
}

bool SharedImageMemory::Open()
{
    if (mapping_.isOpen() && namesKept()) return true;
    if (camera_ < 0 || camera_ > CameraObjectNames::kMaxCamera) return false;
    std::u16string mutexName, mappingName;
    if (!CameraObjectNames::frameMutex(camera_, &mutexName) || !CameraObjectNames::frameMapping(camera_, &mappingName))
        return false;
    // A removed object lives on only for those that hold it; the orphan goes with its last
    // holder, and the frame it held is published again under the name.
    if (mutex_.removed()) mutex_.close();
    if (!mutex_.open(mutexName, &openError_) || !lock()) return false;
    bool open = false;
    {
        std::lock_guard access(accessMutex_);
        if (mapping_.removed()) mapping_.close();
        if (!mapping_.isOpen() && mapping_.open(IpcObjectKind::Mapping, mappingName, SharedImageHeader::kMappingBytes,
                                                IpcOpenMode::OpenOrCreate, &openError_)) {
            IpcMappingAccess guard(mapping_);
            SharedImageHeader* h = header();
            if (std::atomic_ref<uint32_t>(h->magic).load(std::memory_order_acquire) != SharedImageHeader::kMagic) {
                SharedImageHeader fresh{};  // zeros, and the layout 'RGBA'
                copyHeader(h, &fresh);
                shortfallWord(h).store(0, std::memory_order_relaxed);
                std::atomic_ref<uint32_t>(h->magic).store(SharedImageHeader::kMagic, std::memory_order_release);
            }
            // Cut short, the object holds zeros again; every write of the header restates the magic.
            if (guard.failed()) mapping_.restore();
        }
        open = mapping_.isOpen();
        if (open) openError_ = 0;
    }
    mutex_.release();
    return open;
}

bool SharedImageMemory::Publish(const CameraFrameLayout& layout, const void* pixels, int64_t readyNs,
                                int64_t preparedNs, const Admission& admit)
{
    using Cause = PublishFailure::Cause;
    publishFailure_ = PublishFailure{Cause::Other};
    const uint64_t size = layout.payloadBytes();
    if (!pixels || !layout.valid(size) || size > SharedImageHeader::kPayloadLimit) return false;
    const int64_t sendNs = CameraClockNs();
    if (!Open()) {
        if (openError_ == kIpcErrorNotEnoughMemory)
            publishFailure_ = PublishFailure{Cause::NoRoom, sizeof(SharedImageHeader) + size, FreeBytes()};
        return false;
    }
    IpcWaitResult waited = IpcWaitResult::Failed;
    if (!lock(&waited)) {
        if (waited == IpcWaitResult::Timeout) publishFailure_.cause = Cause::LockTimedOut;
        return false;
    }
    const int64_t lockedNs = CameraClockNs();
    bool written = false;
    {
        std::lock_guard access(accessMutex_);
        // A withdrawal that came while the mutex was awaited wins: its frame stays away.
        // Pages first: a /dev/shm that filled since the object was opened fails the
        // publication here, at the cost of two system calls, instead of in the copy, where
        // every page without memory faults and the whole view is replaced and restored.
        IpcFileMapping::Shortfall shortfall;
        uint32_t reserveError = 0;
        const bool admitted = !admit || admit();
        const bool reserved = admitted && mapping_.reserve(sizeof(SharedImageHeader) + size, &reserveError, &shortfall);
        if (admitted && !reserved) {
            const bool noRoom = reserveError == kIpcErrorNotEnoughMemory;
            if (noRoom) publishFailure_ = PublishFailure{Cause::NoRoom, shortfall.neededBytes, shortfall.freeBytes};
            recordShortfall(noRoom ? shortfall.neededBytes : 0);
        } else if (reserved) {
            published_ = true;  // even a write cut short may have left bytes that a clear must remove
            // A write that the object's truncation cut short went to private zero pages: the
            // object is restored and the frame written once more, so that the picture comes
            // back with this publication rather than the next.
            written = writeFrame(layout, pixels, size, readyNs, preparedNs, sendNs, lockedNs);
            if (!written && mapping_.restore())
                written = writeFrame(layout, pixels, size, readyNs, preparedNs, sendNs, lockedNs);
            if (!written) mapping_.restore();
            if (written) {
                publishedTickMs_ = CameraTickMs();
                shortfallWritten_ = 0;  // the frame took the word back
                signalOwed_ = false;  // this publication signals them
                publishFailure_ = PublishFailure{};
            }
        }
    }
    mutex_.release();
    if (written) usage_.NotifyFrame();
    return written;
}

void SharedImageMemory::recordShortfall(uint64_t neededBytes)
{
    const uint32_t recorded = neededBytes > UINT32_MAX ? UINT32_MAX : uint32_t(neededBytes);
    // A word that may have gone into the object is owed however the access ended.
    if (ipc_touch_mapping(mapping_, [&] { putShortfall(recorded); }) || recorded != 0) shortfallWritten_ = recorded;
}

void SharedImageMemory::putShortfall(uint32_t bytes)
{
    std::atomic_ref<uint32_t> word = shortfallWord(header());
    if (bytes != 0) {
        word.store(bytes, std::memory_order_relaxed);
        return;
    }
    // Only this publisher's own count goes: the word of another publisher (another count,
    // or one written after this publisher's word was gone) stays for the readers of that
    // one's shortage. Two publishers that lack the same bytes cannot be told apart; the
    // other one writes its word again with its next publication that fails.
    uint32_t mine = shortfallWritten_;
    if (mine != 0) word.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
}

bool SharedImageMemory::TakeBackShortfall()
{
    if (shortfallWritten_ == 0) return true;
    if (!Open() || !lock()) return false;
    {
        std::lock_guard access(accessMutex_);
        if (ipc_touch_mapping(mapping_, [&] { putShortfall(0); })) shortfallWritten_ = 0;
    }
    mutex_.release();
    return shortfallWritten_ == 0;
}

bool SharedImageMemory::writeFrame(const CameraFrameLayout& layout, const void* pixels, uint64_t size, int64_t readyNs,
                                   int64_t preparedNs, int64_t sendNs, int64_t lockedNs)
{
    IpcMappingAccess access(mapping_);
    SharedImageHeader* h = header();
    // Until the copy is complete the frame reads as stale: should this process die in
    // the middle, the next holder takes the mutex as abandoned and must not find half
    // a picture that still looks current.
    markNotCurrent(h);
    const uint32_t oldSize = h->payloadSize;
    // Leave zeros, not the previous picture, behind a smaller payload.
    if (oldSize <= SharedImageHeader::kPayloadLimit && oldSize > size) std::memset(payload() + size, 0, oldSize - size);
    storeLayout(h, layout);
    shortfallWord(h).store(0, std::memory_order_relaxed);  // nothing lacked any more
    h->payloadSize = uint32_t(size);
    std::memcpy(payload(), pixels, size);
    // The frame is whole: its sequence and its stamp come after every byte of it.
    std::atomic_ref<uint64_t>(h->sequence).store(nextSequence(h->sequence), std::memory_order_release);
    std::atomic_ref<uint64_t>(h->tickMs).store(CameraTickMs(), std::memory_order_release);
    const int64_t publishedNs = CameraClockNs();
    h->inputNs = 0;
    h->decodedNs = 0;
    h->readyNs = readyNs;
    h->pickedNs = readyNs;
    h->preparedNs = preparedNs;
    h->sendNs = sendNs;
    h->publishLockedNs = lockedNs;
    h->publishedNs = publishedNs;
    keepFixedFields(h);
    return !access.failed();
}

int SharedImageMemory::Heartbeat(const Admission& admit)
{
    if (!mapping_.isOpen()) return kNotBeaten;
    // The orphan of a removed name is beaten still, but nobody new finds it there.
    bool repaint = !namesKept() || CameraTickMs() - publishedTickMs_ >= kRepaintAfterMs;
    if (!lock()) return kNotBeaten;
    int result = kNotBeaten;
    {
        std::lock_guard access(accessMutex_);
        if (!admit || admit()) {
            bool kept = false, ours = false;
            {
                IpcMappingAccess guard(mapping_);
                SharedImageHeader* h = header();
                std::atomic_ref<uint64_t>(h->tickMs).store(CameraTickMs(), std::memory_order_relaxed);
                keepFixedFields(h);
                // Emptied and grown back (a reader initialised the zeros again), or written
                // over: the header no longer describes the frame this side published.
                ours = std::atomic_ref<uint64_t>(h->sequence).load(std::memory_order_relaxed) == writtenSequence_ &&
                       std::atomic_ref<uint32_t>(h->payloadSize).load(std::memory_order_relaxed) != 0;
                kept = !guard.failed();
            }
            // Shrunk, the object lost the frame (all of it when the header went too); it is
            // grown back now, and the next publication brings the frame back.
            if (!kept || mapping_.shrunk()) {
                mapping_.restore();
                repaint = true;
            }
            result = repaint || !ours ? kRepaintDue : kBeaten;
        }
    }
    mutex_.release();
    return result;
}

bool SharedImageMemory::clearMapping()
{
    bool cleared = false;
    {
        IpcMappingAccess access(mapping_);
        SharedImageHeader* h = header();
        markNotCurrent(h);  // as in a publication: a clear cut short must not leave a current-looking frame
        if (h->payloadSize <= SharedImageHeader::kPayloadLimit) zeroPayload(h->payloadSize);
        h->payloadSize = 0;
        storeLayout(h, CameraFrameLayout{});  // zeros, and the format 'RGBA'
        putShortfall(0);
        h->inputNs = h->decodedNs = h->readyNs = h->pickedNs = 0;
        h->preparedNs = h->sendNs = h->publishLockedNs = h->publishedNs = 0;
        h->sequence = nextSequence(h->sequence);
        keepFixedFields(h);
        cleared = !access.failed();
    }
    // Cut short, the clear is tried again later (the published mark stays); the restored
    // object holds no frame meanwhile.
    if (!cleared) mapping_.restore();
    if (cleared) shortfallWritten_ = 0;
    return cleared;
}

bool SharedImageMemory::Clear()
{
    if (signalOwed_.exchange(false) && !published_) {
        // A withdrawal cleared the frame already; only its consumers' signal was owed.
        usage_.NotifyFrame();
        return true;
    }
    if (!Open() || !lock()) return false;
    bool cleared = false;
    {
        std::lock_guard access(accessMutex_);
        cleared = clearMapping();
        if (cleared) published_ = false;
    }
    mutex_.release();
    if (cleared) usage_.NotifyFrame();
    return cleared;
}

void SharedImageMemory::Withdraw()
{
    std::lock_guard access(accessMutex_);
    if (!published_ || !mapping_.isOpen()) return;
    std::u16string name;
    if (withdrawMutex_.removed()) withdrawMutex_.close();
    if (CameraObjectNames::frameMutex(camera_, &name) && withdrawMutex_.open(name, nullptr)) {
        const IpcWaitResult r = withdrawMutex_.wait(0);
        if (r == IpcWaitResult::Acquired || r == IpcWaitResult::Abandoned) {
            if (clearMapping()) {
                published_ = false;
                signalOwed_ = true;
            }
            withdrawMutex_.release();
            if (!published_) return;
        }
    }
    // The mutex is busy: a reader copies, or the publishing thread waits to write. A frame
    // without a current time is no frame to any reader, so the mark alone takes the picture
    // away; the publishing thread's next Clear removes it.
    IpcMappingAccess guard(mapping_);
    markNotCurrent(header());
    if (guard.failed()) mapping_.restore();  // shrunk: whatever the object holds is no frame either
}

void SharedImageMemory::releaseFrame()
{
    {
        IpcMappingAccess guard(mapping_);
        SharedImageHeader* h = header();
        markNotCurrent(h);
        std::atomic_ref<uint32_t>(h->payloadSize).store(0, std::memory_order_release);
    }
    mapping_.releaseRange(sizeof(SharedImageHeader), SharedImageHeader::kPayloadLimit);
}

bool SharedImageMemory::RoomFor(uint64_t payloadBytes)
{
    return !Open() || mapping_.roomFor(sizeof(SharedImageHeader) + payloadBytes);
}

uint64_t SharedImageMemory::PublisherShortfall()
{
    if (!Open()) return 0;
    uint32_t shortfall = 0;
    if (!ipc_touch_mapping(mapping_, [&] { shortfall = shortfallWord(header()).load(std::memory_order_relaxed); }))
        return 0;
    return shortfall;
}

uint64_t SharedImageMemory::FreeBytes()
{
    return mapping_.isOpen() ? mapping_.freeBytes() : ipc_free_bytes();
}

void SharedImageMemory::zeroPayload(uint32_t size)
{
    // Everything behind `size` is zero already (each publication zeroes the tail it leaves
    // behind), so the whole payload area can go back to the system at once; otherwise the
    // pages of the last frame would stay resident for as long as the object exists.
    std::u16string name;
    // The name of a removed object leads to another one.
    if (!mapping_.removed() && CameraObjectNames::frameMapping(camera_, &name) &&
        ipc_zero_range(IpcObjectKind::Mapping, name, sizeof(SharedImageHeader), SharedImageHeader::kPayloadLimit))
        return;
    std::memset(payload(), 0, size);
}

bool SharedImageMemory::HasUnreadFrame()
{
    if (!Open()) return false;
    uint64_t sequence = 0, tick = 0;
    uint32_t size = 0;
    {
        IpcMappingAccess access(mapping_);
        SharedImageHeader* h = header();
        sequence = std::atomic_ref<uint64_t>(h->sequence).load(std::memory_order_acquire);
        tick = std::atomic_ref<uint64_t>(h->tickMs).load(std::memory_order_acquire);
        size = std::atomic_ref<uint32_t>(h->payloadSize).load(std::memory_order_relaxed);
        if (access.failed()) {
            mapping_.restore();
            return false;
        }
    }
    return tick != 0 && size != 0 && sequence != lastSequence_;
}

void SharedImageMemory::ResetReader()
{
    copy_.reset();
    copySize_ = 0;
    lastSequence_ = 0;
}

uint64_t SharedImageMemory::nextSequence(uint64_t current)
{
    // The sequence only grows, also across a truncation that reset the object to zeros:
    // a reader that remembers a later number would take new frames for repeats.
    writtenSequence_ = (current > writtenSequence_ ? current : writtenSequence_) + 1;
    return writtenSequence_;
}

int SharedImageMemory::noFrame()
{
    mutex_.release();
    ResetReader();
    return kNoFrame;
}

int SharedImageMemory::damagedFrame(bool shrunk, bool locked)
{
    ++rejectedHeaders_;
    if (shrunk) mapping_.restore();
    if (locked) return noFrame();
    ResetReader();
    return kNoFrame;
}

SharedImageMemory::HeaderCheck SharedImageMemory::checkHeader(const SharedImageHeader& h, uint32_t requestedFormat,
                                                              CameraFrameLayout* adapted, uint64_t* sourceOffset) const
{
    if (h.magic != SharedImageHeader::kMagic || h.payloadSize == 0 ||
        CameraTickMs() - h.tickMs > SharedImageHeader::kStaleAfterMs)
        return HeaderCheck::NoFrame;
    if (h.payloadSize > SharedImageHeader::kPayloadLimit || !h.layout.valid(h.payloadSize))
        return HeaderCheck::Rejected;
    *adapted = h.layout;
    *sourceOffset = 0;
    if (requestedFormat != 0 && h.layout.format == CameraFrameLayout::kFormatNv12 && h.layout.rgbStride != 0) {
        if (wantsYuv(requestedFormat)) {
            adapted->rgbOffset = 0;
            adapted->rgbStride = 0;
        } else {
            *sourceOffset = uint64_t(h.layout.rgbOffset);
            *adapted = CameraFrameLayout::rgb32(h.layout.width, h.layout.height);
            adapted->timestampNs = h.layout.timestampNs;
        }
    }
    if (*sourceOffset + adapted->payloadBytes() > h.payloadSize) return HeaderCheck::Rejected;
    return HeaderCheck::Usable;
}

void SharedImageMemory::copyStamps(const SharedImageHeader& h, FrameReadTiming* timing)
{
    timing->inputNs = h.inputNs;
    timing->decodedNs = h.decodedNs;
    timing->readyNs = h.readyNs;
    timing->pickedNs = h.pickedNs;
    timing->preparedNs = h.preparedNs;
    timing->sendNs = h.sendNs;
    timing->publishLockedNs = h.publishLockedNs;
    timing->publishedNs = h.publishedNs;
    timing->sequence = int64_t(h.sequence);
}

int SharedImageMemory::Read(SharedImageReadCallback callback, void* user, FrameReadTiming* timing,
                            uint32_t requestedFormat)
{
    if (timing) {
        *timing = FrameReadTiming{};
        timing->readStartedNs = CameraClockNs();
    }
    if (!Open() || !lock()) return kNoFrame;
    if (timing) timing->readLockedNs = CameraClockNs();
    int result = kNoFrame;
    {
        IpcMappingAccess access(mapping_);
        result = copyLocked(access, timing, requestedFormat);
    }
    // Outside the access: the callback works on the private copy only.
    if (result != kNoFrame && callback) callback(copyLayout_, copy_.get(), user);
    return result;
}

int SharedImageMemory::copyLocked(const IpcMappingAccess& access, FrameReadTiming* timing, uint32_t requestedFormat)
{
    // Everything below works on this private copy of the header, so a writer that
    // ignores the mutex cannot move the bounds after they were checked.
    SharedImageHeader h;
    copyHeader(&h, header());
    if (access.failed()) return damagedFrame(true, true);
    CameraFrameLayout adapted;
    uint64_t sourceOffset = 0;
    switch (checkHeader(h, requestedFormat, &adapted, &sourceOffset)) {
        case HeaderCheck::Usable:
            break;
        case HeaderCheck::Rejected:
            return damagedFrame(false, true);
        case HeaderCheck::NoFrame:
            return noFrame();
    }

    const bool fresh = h.sequence != lastSequence_ || requestedFormat != lastRequestedFormat_;
    // A repeat needs a copy to hand over again; without one (after a reset, or after the
    // frame was read in place) the bytes are copied again.
    if (fresh || !copy_) {
        const uint64_t size = adapted.payloadBytes();
        if (size != copySize_ || !copy_) {
            copy_.reset();
            copySize_ = 0;
            copy_.reset(new (std::nothrow) uint8_t[size]);
            if (!copy_) return noFrame();
            copySize_ = size;
        }
        std::memcpy(copy_.get(), payload() + sourceOffset, size);
        // An object emptied and grown again by another process while the bytes were copied
        // faults nowhere, but its header is gone: the copy holds zeros where the picture was.
        SharedImageHeader* after = header();
        const bool emptied =
            std::atomic_ref<uint32_t>(after->magic).load(std::memory_order_acquire) != SharedImageHeader::kMagic ||
            std::atomic_ref<uint64_t>(after->sequence).load(std::memory_order_relaxed) != h.sequence;
        if (access.failed()) return damagedFrame(true, true);
        if (emptied) return damagedFrame(false, true);
        copyLayout_ = adapted;
    }
    if (fresh) {
        if (timing && lastSequence_ != 0 && lastSequence_ < h.sequence)
            timing->skipped = int64_t(h.sequence - lastSequence_ - 1);
        lastSequence_ = h.sequence;
        lastRequestedFormat_ = requestedFormat;
    }
    if (timing) {
        copyStamps(h, timing);
        timing->readCopiedNs = CameraClockNs();
    }
    mutex_.release();
    return fresh ? kFresh : kRepeat;
}

int SharedImageMemory::ReadInPlace(SharedImageReadCallback callback, void* user, FrameReadTiming* timing,
                                   uint32_t requestedFormat)
{
    if (!callback || !Open()) return Read(callback, user, timing, requestedFormat);
    const int64_t startedNs = CameraClockNs();
    SharedImageHeader h;
    uint64_t sequence = 0;
    {
        IpcMappingAccess access(mapping_);
        const InPlace seen = readInPlace(callback, user, requestedFormat, &h, &sequence);
        // The callback may have run on the zero pages that stood in for a truncated object:
        // whatever it made of them is damaged.
        if (access.failed()) {
            if (timing) {
                *timing = FrameReadTiming{};
                timing->readStartedNs = startedNs;
            }
            return damagedFrame(true, false);
        }
        // Anything but a whole, current frame is left to the locked read, which decides
        // about an absent, stale or damaged frame as it always does.
        if (seen != InPlace::Whole) return Read(callback, user, timing, requestedFormat);
    }
    const int64_t checkedNs = CameraClockNs();
    const bool fresh = sequence != lastSequence_ || requestedFormat != lastRequestedFormat_;
    if (timing) {
        *timing = FrameReadTiming{};
        timing->readStartedNs = startedNs;
        timing->readLockedNs = checkedNs;  // no lock: when the frame was found whole
        timing->readCopiedNs = checkedNs;  // no copy
        copyStamps(h, timing);
        if (fresh && lastSequence_ != 0 && lastSequence_ < sequence)
            timing->skipped = int64_t(sequence - lastSequence_ - 1);
    }
    lastSequence_ = sequence;
    lastRequestedFormat_ = requestedFormat;
    // The copy, if any, holds an older frame: a later locked repeat must copy afresh.
    copy_.reset();
    copySize_ = 0;
    return fresh ? kFresh : kRepeat;
}

SharedImageMemory::InPlace SharedImageMemory::readInPlace(SharedImageReadCallback callback, void* user,
                                                          uint32_t requestedFormat, SharedImageHeader* h,
                                                          uint64_t* sequence)
{
    SharedImageHeader* shared = header();
    // A publication stamps the frame not current (tick 0) before it touches anything and
    // counts the sequence up when it is done: the same sequence and a non-zero tick before
    // and after the call mean no publication overlapped it.
    *sequence = std::atomic_ref<uint64_t>(shared->sequence).load(std::memory_order_acquire);
    const uint64_t tick = std::atomic_ref<uint64_t>(shared->tickMs).load(std::memory_order_acquire);
    copyHeader(h, shared);
    CameraFrameLayout adapted;
    uint64_t sourceOffset = 0;
    if (tick == 0 || h->sequence != *sequence || h->tickMs != tick ||
        checkHeader(*h, requestedFormat, &adapted, &sourceOffset) != HeaderCheck::Usable)
        return InPlace::Unsure;
    callback(adapted, payload() + sourceOffset, user);
    // Every read of the frame comes before this second look: a read-modify-write that
    // changes nothing holds the reads before it as a release does, which a load cannot, and
    // meets the exchange that begins a publication, so one that began during the call shows
    // as a cleared stamp here, and one that ended during it as a new sequence.
    if (std::atomic_ref<uint64_t>(shared->tickMs).fetch_add(0, std::memory_order_acq_rel) == 0 ||
        std::atomic_ref<uint64_t>(shared->sequence).load(std::memory_order_acquire) != *sequence)
        return InPlace::Unsure;
    return InPlace::Whole;
}
