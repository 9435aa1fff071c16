#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

#include "tests/video/transport/frame_memory_fixture.h"
#include "tests/video/transport/transport_pattern.h"
#include "tests/video/transport/transport_test_support.h"
#include "platform/ipc/named_mutex.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

namespace {

constexpr uint32_t kI420 = 0x30323449u;

class SharedImageMemoryTest : public FrameMemoryFixture {
protected:
    // Publishes a small RGBA frame carrying pattern `n`.
    void publishSmall(uint32_t n = 1)
    {
        const CameraFrameLayout layout = CameraFrameLayout::rgba(4, 4, 16);
        const std::vector<uint8_t> pixels = pattern(layout, n);
        ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 7, 8));
    }

    static std::vector<uint8_t> pattern(const CameraFrameLayout& layout, uint32_t n)
    {
        std::vector<uint8_t> p(layout.payloadBytes());
        transport_pattern_fill(p.data(), p.size(), n);
        return p;
    }

    SharedImageMemory publisher_;
    SharedImageMemory reader_;
};

TEST_F(SharedImageMemoryTest, AFreshMappingHasAnEmptyHeaderAndNoFrame)
{
    ASSERT_TRUE(reader_.Open());
    const SharedImageHeader* h = rawHeader();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, SharedImageHeader::kMagic);
    EXPECT_EQ(h->payloadSize, 0u);
    EXPECT_EQ(h->sequence, 0u);
    EXPECT_EQ(h->layout.format, CameraFrameLayout::kFormatRgba);
    Received r;
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);
    EXPECT_EQ(r.calls, 0);
}

TEST_F(SharedImageMemoryTest, PublishedFrameReadsFreshThenRepeatsWithStamps)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(16, 8, 64);
    const std::vector<uint8_t> pixels = pattern(layout, 5);
    ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 111, 222));
    Received r;
    FrameReadTiming t{};
    EXPECT_EQ(reader_.Read(keep, &r, &t, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_EQ(t.sequence, 1);
    EXPECT_EQ(t.inputNs, 0);
    EXPECT_EQ(t.readyNs, 111);
    EXPECT_EQ(t.pickedNs, 111);
    EXPECT_EQ(t.preparedNs, 222);
    EXPECT_LE(t.sendNs, t.publishLockedNs);
    EXPECT_LE(t.publishLockedNs, t.publishedNs);
    EXPECT_LE(t.readStartedNs, t.readLockedNs);
    EXPECT_LE(t.readLockedNs, t.readCopiedNs);
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kRepeat);
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.pixels, pixels);
}

TEST_F(SharedImageMemoryTest, MissedPublicationsAreCountedAsSkipped)
{
    Received r;
    FrameReadTiming t{};
    publishSmall();
    ASSERT_EQ(reader_.Read(keep, &r, &t, 0), SharedImageMemory::kFresh);
    for (uint32_t n = 2; n <= 4; ++n) publishSmall(n);
    ASSERT_EQ(reader_.Read(keep, &r, &t, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(t.sequence, 4);
    EXPECT_EQ(t.skipped, 2);
}

TEST_F(SharedImageMemoryTest, ASmallerPayloadLeavesZerosBehindIt)
{
    const CameraFrameLayout big = CameraFrameLayout::rgba(64, 64, 256);
    const CameraFrameLayout small = CameraFrameLayout::rgba(8, 8, 32);
    std::vector<uint8_t> ones(big.payloadBytes(), 0xAB);
    ASSERT_TRUE(publisher_.Publish(big, ones.data(), 0, 0));
    ASSERT_TRUE(publisher_.Publish(small, ones.data(), 0, 0));
    const uint8_t* payload = rawPayload();
    for (uint64_t i = small.payloadBytes(); i < big.payloadBytes(); ++i) ASSERT_EQ(payload[i], 0) << "byte " << i;
}

TEST_F(SharedImageMemoryTest, FrameGoesStaleAfterTwoThousandMilliseconds)
{
    publishSmall();
    Received r;
    fixedTick += 2000;
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    fixedTick += 1;
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);
    ASSERT_TRUE(publisher_.Heartbeat());
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh) << "a heartbeat revives the frame";
}

TEST_F(SharedImageMemoryTest, ClearRaisesTheSequenceAndEmptiesTheFrame)
{
    publishSmall();
    Received r;
    ASSERT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    ASSERT_TRUE(publisher_.Clear());
    EXPECT_FALSE(publisher_.published());
    const SharedImageHeader* h = rawHeader();
    EXPECT_EQ(h->sequence, 2u);
    EXPECT_EQ(h->payloadSize, 0u);
    EXPECT_EQ(h->tickMs, 0u);
    EXPECT_EQ(h->readyNs, 0);
    EXPECT_EQ(h->layout.format, CameraFrameLayout::kFormatRgba);
    EXPECT_EQ(h->layout.width, 0);
    EXPECT_EQ(rawPayload()[5], 0);
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);
}

// Bytes of memory the frame object holds, wherever it is mapped.
uint64_t residentBytes()
{
    std::u16string name;
    CameraObjectNames::frameMapping(4, &name);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? uint64_t(st.st_blocks) * 512 : ~uint64_t(0);
}

// The object outlives every process that used it, so a cleared frame must not keep the
// memory of its pixels.
TEST_F(SharedImageMemoryTest, ClearGivesThePixelsMemoryBack)
{
    const CameraFrameLayout layout = CameraFrameLayout::nv12(1920, 1080, true);
    const std::vector<uint8_t> pixels = pattern(layout, 5);
    ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 0, 0));
    ASSERT_GE(residentBytes(), pixels.size());
    ASSERT_TRUE(publisher_.Clear());
    EXPECT_LT(residentBytes(), uint64_t(64) * 1024);
    const SharedImageHeader* h = rawHeader();
    EXPECT_EQ(h->magic, SharedImageHeader::kMagic);
    EXPECT_EQ(h->sequence, 2u);
    const uint8_t* payload = rawPayload();
    for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 1}) EXPECT_EQ(payload[at], 0) << at;
}

TEST_F(SharedImageMemoryTest, DestroyingAPublisherClearsItsFrame)
{
    {
        SharedImageMemory shortLived;
        const CameraFrameLayout layout = CameraFrameLayout::rgba(4, 4, 16);
        const std::vector<uint8_t> pixels = pattern(layout, 1);
        ASSERT_TRUE(shortLived.Publish(layout, pixels.data(), 0, 0));
    }
    EXPECT_EQ(rawHeader()->payloadSize, 0u);
    EXPECT_EQ(rawHeader()->sequence, 2u);
}

TEST_F(SharedImageMemoryTest, RequestedFormatPicksThePlanesOfAnNv12FrameWithRgb)
{
    const CameraFrameLayout layout = CameraFrameLayout::nv12(6, 5, true);
    const std::vector<uint8_t> pixels = pattern(layout, 3);
    ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 0, 0));
    Received r;

    ASSERT_EQ(reader_.Read(keep, &r, nullptr, CameraFrameLayout::kFormatRgb32), SharedImageMemory::kFresh);
    EXPECT_EQ(r.layout.format, CameraFrameLayout::kFormatRgb32);
    EXPECT_EQ(r.layout.stride0, 24);
    EXPECT_EQ(r.layout.rgbStride, 24);
    EXPECT_EQ(r.layout.rgbOffset, 0);
    ASSERT_EQ(r.pixels.size(), 6u * 4 * 5);
    EXPECT_TRUE(std::equal(r.pixels.begin(), r.pixels.end(), pixels.begin() + layout.rgbOffset));

    ASSERT_EQ(reader_.Read(keep, &r, nullptr, kI420), SharedImageMemory::kFresh) << "a new request counts as fresh";
    EXPECT_EQ(r.layout.format, CameraFrameLayout::kFormatNv12);
    EXPECT_EQ(r.layout.rgbStride, 0);
    ASSERT_EQ(r.pixels.size(), uint64_t(layout.rgbOffset));
    EXPECT_TRUE(std::equal(r.pixels.begin(), r.pixels.end(), pixels.begin()));
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, kI420), SharedImageMemory::kRepeat);

    ASSERT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(r.pixels, pixels) << "format 0 takes the frame as published";
}

TEST_F(SharedImageMemoryTest, ResetReaderMakesTheNextReadFresh)
{
    publishSmall();
    Received r;
    ASSERT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    reader_.ResetReader();
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
}

TEST_F(SharedImageMemoryTest, PublicationRefusesWhatItCannotDescribe)
{
    std::vector<uint8_t> pixels(1024);
    EXPECT_FALSE(publisher_.Publish(CameraFrameLayout::rgba(4, 4, 16), nullptr, 0, 0));
    EXPECT_FALSE(publisher_.Publish(CameraFrameLayout::rgba(4, 4, 12), pixels.data(), 0, 0));
    EXPECT_FALSE(publisher_.Publish(CameraFrameLayout::rgba(0, 4, 16), pixels.data(), 0, 0));
    EXPECT_FALSE(publisher_.published());
}

TEST_F(SharedImageMemoryTest, CameraAboveFourCannotOpen)
{
    SharedImageMemory fifth(5);
    EXPECT_FALSE(fifth.Open());
    Received r;
    EXPECT_EQ(fifth.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);
}

// Reading in place hands over the frame where it lies, with the same results as a copy.
TEST_F(SharedImageMemoryTest, ReadInPlaceHandsTheMappedFrameWithTheResultsOfACopy)
{
    const CameraFrameLayout layout = CameraFrameLayout::nv12(6, 5, true);
    const std::vector<uint8_t> pixels = pattern(layout, 3);
    ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 111, 222));
    // The callback changes the first byte it was given through another view of the same
    // memory: only bytes handed over where they lie see the change.
    struct Look {
        Received received;
        uint8_t* shared = nullptr;  // the first handed byte, as another process maps it
        bool aliased = false;
    };
    const auto look = [](const CameraFrameLayout& l, const uint8_t* p, void* user) {
        auto* o = static_cast<Look*>(user);
        keep(l, p, &o->received);
        const uint8_t before = p[0];
        *o->shared ^= 0xFF;
        o->aliased = p[0] != before;
        *o->shared ^= 0xFF;
    };
    SharedImageMemory copying;
    struct Request {
        uint32_t format;
        uint64_t offset;  // where the handed bytes start in the payload
    };
    for (const Request request :
         {Request{CameraFrameLayout::kFormatRgb32, uint64_t(layout.rgbOffset)}, Request{kI420, 0}, Request{0, 0}}) {
        SCOPED_TRACE(request.format);
        Received copied;
        Look mapped;
        mapped.shared = rawPayload() + request.offset;
        FrameReadTiming copiedTiming{}, mappedTiming{};
        const int expected = copying.Read(keep, &copied, &copiedTiming, request.format);
        EXPECT_EQ(reader_.ReadInPlace(look, &mapped, &mappedTiming, request.format), expected);
        EXPECT_TRUE(mapped.aliased) << "the bytes were handed over where they lie, not copied";
        EXPECT_EQ(mapped.received.pixels, copied.pixels);
        EXPECT_EQ(mapped.received.layout.format, copied.layout.format);
        EXPECT_EQ(mapped.received.layout.stride0, copied.layout.stride0);
        EXPECT_EQ(mappedTiming.sequence, copiedTiming.sequence);
        EXPECT_EQ(mappedTiming.readyNs, 111);
        EXPECT_EQ(mappedTiming.preparedNs, 222);
        EXPECT_EQ(reader_.ReadInPlace(look, &mapped, nullptr, request.format),
                  copying.Read(keep, &copied, nullptr, request.format))
            << "both repeat";
    }
}

// A reader's work in place that takes the first half of the frame, lets `midway` happen
// on its first call only, and then takes the rest.
struct InterruptedRead {
    std::function<void(const CameraFrameLayout&)> midway;
    Received received;

    static void read(const CameraFrameLayout& l, const uint8_t* p, void* user)
    {
        auto* r = static_cast<InterruptedRead*>(user);
        const size_t half = l.payloadBytes() / 2;
        r->received.pixels.assign(p, p + half);
        if (r->received.calls++ == 0) r->midway(l);
        r->received.pixels.insert(r->received.pixels.end(), p + half, p + l.payloadBytes());
    }
};

// A publication that overlaps the call (here: in the middle of the reader's work) is read
// again whole; the reader's last call never sees half of one frame and half of another.
TEST_F(SharedImageMemoryTest, ReadInPlaceReadsAgainWhenAPublicationOverlapsIt)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(16, 8, 64);
    const std::vector<uint8_t> first = pattern(layout, 1), second = pattern(layout, 2);
    ASSERT_TRUE(publisher_.Publish(layout, first.data(), 0, 0));
    InterruptedRead overlap{[&](const CameraFrameLayout& l) { publisher_.Publish(l, second.data(), 0, 0); }, {}};
    FrameReadTiming timing{};
    EXPECT_EQ(reader_.ReadInPlace(InterruptedRead::read, &overlap, &timing, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(overlap.received.calls, 2);
    EXPECT_EQ(overlap.received.pixels, second);
    EXPECT_EQ(timing.sequence, 2);
}

// A publication that has begun but not ended when the reader's work is done (the frame
// stamped not current and half written over, its sequence not counted up yet) is no
// whole frame: the read hands nothing, as the locked read does for a frame not current.
TEST_F(SharedImageMemoryTest, ReadInPlaceHandsNothingWhenAPublicationBeganDuringIt)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(16, 8, 64);
    const std::vector<uint8_t> first = pattern(layout, 1), second = pattern(layout, 2);
    ASSERT_TRUE(publisher_.Publish(layout, first.data(), 0, 0));
    const auto beginPublication = [&](const CameraFrameLayout& l) {
        const size_t half = l.payloadBytes() / 2;
        rawHeader()->tickMs = 0;  // what a publication does first
        std::memcpy(rawPayload() + half, second.data() + half, l.payloadBytes() - half);
    };
    InterruptedRead begun{beginPublication, {}};
    EXPECT_EQ(reader_.ReadInPlace(InterruptedRead::read, &begun, nullptr, 0), SharedImageMemory::kNoFrame);
    EXPECT_EQ(begun.received.calls, 1);
}

// After a frame was read in place, a locked read of the same frame repeats that frame, not
// what an earlier copy held.
TEST_F(SharedImageMemoryTest, LockedRepeatAfterAnInPlaceReadHandsThatFrame)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(4, 4, 16);
    const std::vector<uint8_t> first = pattern(layout, 1), second = pattern(layout, 2);
    Received r;
    ASSERT_TRUE(publisher_.Publish(layout, first.data(), 0, 0));
    ASSERT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    ASSERT_TRUE(publisher_.Publish(layout, second.data(), 0, 0));
    ASSERT_EQ(reader_.ReadInPlace(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kRepeat);
    EXPECT_EQ(r.pixels, second);
}

// Whether a frame waits to be read, by either kind of read, known from the header alone.
TEST_F(SharedImageMemoryTest, HasUnreadFrameUntilTheReaderTookIt)
{
    Received r;
    EXPECT_FALSE(reader_.HasUnreadFrame()) << "nothing published";
    publishSmall(1);
    EXPECT_TRUE(reader_.HasUnreadFrame());
    ASSERT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_FALSE(reader_.HasUnreadFrame());
    ASSERT_TRUE(publisher_.Heartbeat());
    EXPECT_FALSE(reader_.HasUnreadFrame()) << "a heartbeat is no new frame";
    publishSmall(2);
    EXPECT_TRUE(reader_.HasUnreadFrame());
    ASSERT_EQ(reader_.ReadInPlace(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_FALSE(reader_.HasUnreadFrame());
    ASSERT_TRUE(publisher_.Clear());
    EXPECT_FALSE(reader_.HasUnreadFrame()) << "the empty frame is nothing to read";
    publishSmall(3);
    rawHeader()->tickMs = 0;  // a publication under way
    EXPECT_FALSE(reader_.HasUnreadFrame());
}

// ---- taking the frame away from a thread that must not wait ----

struct WithdrawalCase {
    const char* name;
    bool mutexHeld;  // another holder (a capture program copying) has the frame mutex
};

void PrintTo(const WithdrawalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Withdrawal : public SharedImageMemoryTest, public testing::WithParamInterface<WithdrawalCase> {};

// No reader gets the frame once Withdraw returns, however busy the frame mutex; the
// publisher's next Clear completes the clear once, and signals the consumers.
TEST_P(Withdrawal, TakesTheFrameAwayAtOnceAndTheNextClearCompletesIt)
{
    publishSmall();
    CameraUsageMemory consumer;
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateRunning, 4, 4, 60, CameraFrameLayout::kFormatRgba));
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &name));
    IpcNamedMutex holder;
    ASSERT_TRUE(holder.open(name, nullptr));
    if (GetParam().mutexHeld) {
        ASSERT_EQ(holder.wait(0), IpcWaitResult::Acquired);
    }
    consumer.FrameReadyEvent()->waitMs(0);

    publisher_.Withdraw();
    EXPECT_FALSE(reader_.HasUnreadFrame()) << "a reader would take the frame";
    EXPECT_EQ(rawHeader()->tickMs, 0u);
    EXPECT_EQ(rawHeader()->payloadSize == 0, !GetParam().mutexHeld) << "cleared exactly when the mutex was free";
    EXPECT_TRUE(publisher_.published()) << "a clear is still owed";
    holder.release();
    Received r;
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);

    ASSERT_TRUE(publisher_.Clear());
    EXPECT_FALSE(publisher_.published());
    EXPECT_EQ(rawHeader()->payloadSize, 0u);
    EXPECT_EQ(rawHeader()->sequence, 2u) << "cleared once";
    EXPECT_TRUE(consumer.FrameReadyEvent()->waitMs(0)) << "the consumers learn of the clear";
}

INSTANTIATE_TEST_SUITE_P(Table, Withdrawal,
                         testing::Values(WithdrawalCase{"MutexFree", false}, WithdrawalCase{"MutexHeld", true}),
                         [](const testing::TestParamInfo<WithdrawalCase>& info) {
                             return std::string(info.param.name);
                         });

// A header written by something else must never make a reader copy from outside the
// mapping or hand over a frame its layout does not describe.
struct BadHeaderCase {
    const char* name;
    void (*spoil)(SharedImageHeader&);
    bool counted;  // refused as untrustworthy rather than simply "no frame"
};
void PrintTo(const BadHeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SharedImageMemoryBadHeader : public SharedImageMemoryTest, public testing::WithParamInterface<BadHeaderCase> {};

TEST_P(SharedImageMemoryBadHeader, GivesNoFrame)
{
    const CameraFrameLayout layout = CameraFrameLayout::nv12(8, 4, true);
    const std::vector<uint8_t> pixels = pattern(layout, 1);
    ASSERT_TRUE(publisher_.Publish(layout, pixels.data(), 0, 0));
    GetParam().spoil(*rawHeader());
    Received r;
    EXPECT_EQ(reader_.Read(keep, &r, nullptr, CameraFrameLayout::kFormatRgb32), SharedImageMemory::kNoFrame);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(reader_.rejectedHeaders(), GetParam().counted ? 1u : 0u);
    // Reading in place decides the same, and never hands over the bytes of such a frame.
    SharedImageMemory inPlace;
    EXPECT_EQ(inPlace.ReadInPlace(keep, &r, nullptr, CameraFrameLayout::kFormatRgb32), SharedImageMemory::kNoFrame);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(inPlace.rejectedHeaders(), GetParam().counted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedImageMemoryBadHeader,
    testing::Values(
        BadHeaderCase{"wrong_magic", [](SharedImageHeader& h) { h.magic = 0x12345678; }, false},
        BadHeaderCase{"payload_beyond_limit", [](SharedImageHeader& h) { h.payloadSize = 0x6000001; }, true},
        BadHeaderCase{"payload_larger_than_layout", [](SharedImageHeader& h) { h.payloadSize += 4; }, true},
        BadHeaderCase{"payload_smaller_than_layout", [](SharedImageHeader& h) { h.payloadSize -= 4; }, true},
        BadHeaderCase{"rgb_plane_past_the_payload", [](SharedImageHeader& h) { h.layout.rgbOffset = 0x5FFFF00; }, true},
        BadHeaderCase{"huge_width", [](SharedImageHeader& h) { h.layout.width = 0x40000000; }, true},
        BadHeaderCase{"negative_stride", [](SharedImageHeader& h) { h.layout.stride0 = -8; }, true},
        BadHeaderCase{"tick_in_the_future", [](SharedImageHeader& h) { h.tickMs += 5000; }, false}),
    [](const testing::TestParamInfo<BadHeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
