// The shared objects as another program may leave them: truncated, with a flipped byte,
// or with any header or table bytes at all. Nothing here may crash the publisher, a
// reader or the capture program that loaded the camera; a truncation that were touched
// would end this test program with SIGBUS.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_mutex.h"
#include "platform/process/process_info.h"
#include "tests/video/transport/frame_memory_fixture.h"
#include "tests/video/transport/header_damage.h"
#include "tests/video/transport/transport_pattern.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_clock.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_memory.h"

namespace {

constexpr uint32_t kI420 = 0x30323449u;
constexpr uint32_t kYuy2 = 0x32595559u;
constexpr uint32_t kArgb32 = 0x20u;

// Sets the size of a named object as a program that ignores our layout would.
void resize(bool table, off_t bytes)
{
    std::u16string name;
    if (table)
        CameraObjectNames::usageMapping(4, &name);
    else
        CameraObjectNames::frameMapping(4, &name);
    const std::string posix = ipc_posix_name(IpcObjectKind::Mapping, name);
    const int fd = ::shm_open(posix.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

class DamagedMemory : public FrameMemoryFixture {};

// ---- objects of the wrong size ----

struct SizeCase {
    const char* name;
    bool table;        // the consumer table, else the frame mapping
    bool whileMapped;  // truncated after both sides mapped it, else a stale object found at open
    off_t bytes;
};

class WrongSize : public DamagedMemory, public testing::WithParamInterface<SizeCase> {};

TEST_P(WrongSize, IsGrownBackAndNeverReadPastItsEnd)
{
    const SizeCase& c = GetParam();
    // Pages past the first: a truncated object faults only on pages beyond its end.
    const CameraFrameLayout layout = CameraFrameLayout::rgba(64, 64, 256);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 3);
    SharedImageMemory publisher, reader;
    CameraUsageMemory consumer;
    if (!c.whileMapped) resize(c.table, c.bytes);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 1, 2));
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateRunning, 64, 64, 60, CameraFrameLayout::kFormatNv12));
    if (c.whileMapped) {
        Received before;
        ASSERT_EQ(reader.Read(keep, &before, nullptr, 0), SharedImageMemory::kFresh);
        resize(c.table, c.bytes);
    }

    // Every operation of both sides on the damaged object; none may touch a missing page.
    Received r;
    reader.Read(keep, &r, nullptr, 0);
    CameraUsageMemory::Entries entries{};
    publisher.usage().Snapshot(&entries);
    publisher.usage().NotifyFrame();
    publisher.Heartbeat();
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateRunning, 64, 64, 60, CameraFrameLayout::kFormatNv12));

    // After the next publication both sides work as before.
    transport_pattern_fill(pixels.data(), pixels.size(), 4);
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 3, 4));
    Received after;
    ASSERT_EQ(reader.Read(keep, &after, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(after.pixels, pixels);
    ASSERT_TRUE(publisher.usage().Snapshot(&entries));
    ASSERT_GE(consumer.Slot(), 0);
    EXPECT_EQ(entries[size_t(consumer.Slot())].pid, process_current_id());
    EXPECT_EQ(entries[size_t(consumer.Slot())].token, consumer.Token());
}

INSTANTIATE_TEST_SUITE_P(Table, WrongSize,
                         testing::Values(SizeCase{"StaleFrameObjectOfAnOlderLayout", false, false, 4096},
                                         SizeCase{"EmptyFrameObject", false, false, 0},
                                         SizeCase{"FrameObjectTruncatedWhileMapped", false, true, 64},
                                         SizeCase{"FrameObjectCutInsideThePayload", false, true, 144 + 4096},
                                         SizeCase{"StaleTableOfAnOlderLayout", true, false, 1024},
                                         SizeCase{"TableTruncatedWhileMapped", true, true, 0}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---- a picture the memory may have lost ----

// A picture of 64 x 64 RGBA pixels: 16 KiB, so some of it lies past the first page.
const CameraFrameLayout kPicture = CameraFrameLayout::rgba(64, 64, 256);

std::vector<uint8_t> picture(uint32_t n)
{
    std::vector<uint8_t> pixels(kPicture.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), n);
    return pixels;
}

struct LossCase {
    const char* name;
    std::function<void()> damage;  // what another program (or the passing time) does to the published picture
    int beat;                      // what the publisher's next heartbeat says
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class LostPicture : public DamagedMemory, public testing::WithParamInterface<LossCase> {};

// The launcher only heartbeats an unchanged canvas: a picture lost behind its back would stay
// lost (black, or zeros taken for a picture) until the canvas changed. The heartbeat tells
// the publisher to publish again, and the next publication reaches a reader whole. Damage
// that no access notices (shrunk, then grown back with zeros by a reader) lasts no longer
// than the age at which a picture is published again anyway.
TEST_P(LostPicture, IsToldByTheHeartbeatAndBroughtBackByTheNextPublication)
{
    SharedImageMemory publisher, reader;
    ASSERT_TRUE(publisher.Publish(kPicture, picture(1).data(), 1, 2));
    Received before;
    ASSERT_EQ(reader.Read(keep, &before, nullptr, 0), SharedImageMemory::kFresh);

    GetParam().damage();
    EXPECT_EQ(publisher.Heartbeat(), GetParam().beat);

    const std::vector<uint8_t> again = picture(2);
    ASSERT_TRUE(publisher.Publish(kPicture, again.data(), 3, 4));
    Received after;
    ASSERT_EQ(reader.Read(keep, &after, nullptr, 0), SharedImageMemory::kFresh);
    EXPECT_EQ(after.pixels, again);
}

INSTANTIATE_TEST_SUITE_P(Table, LostPicture,
                         testing::Values(LossCase{"Untouched", [] {}, SharedImageMemory::kBeaten},
                                         LossCase{"PublishedEightHundredNinetyNineMillisecondsAgo",
                                                  [] { fixedTick += 899; }, SharedImageMemory::kBeaten},
                                         LossCase{"PublishedNineHundredMillisecondsAgo", [] { fixedTick += 900; },
                                                  SharedImageMemory::kRepaintDue},
                                         LossCase{"ShrunkToItsHeaderPage", [] { resize(false, 4096); },
                                                  SharedImageMemory::kRepaintDue},
                                         LossCase{"Emptied", [] { resize(false, 0); }, SharedImageMemory::kRepaintDue},
                                         LossCase{"EmptiedAndOpenedAfreshByANewReader",
                                                  [] {
                                                      resize(false, 0);
                                                      SharedImageMemory newcomer;
                                                      ASSERT_TRUE(newcomer.Open());
                                                  },
                                                  SharedImageMemory::kRepaintDue}),
                         [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// ---- objects removed by another program ----

struct RemovalCase {
    const char* name;
    bool mapping;  // the frame object's name is removed
    bool mutex;    // the frame mutex's name is removed
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemovedObjects : public DamagedMemory, public testing::WithParamInterface<RemovalCase> {};

// A clean-up of the user's shared memory (the login manager's at logout, a script) removes
// the names while both sides hold the objects. Whoever opens the names then gets new
// objects: a capture program started now must not wait for a picture that goes on into the
// old ones, and one that held them must not be left with the last picture gone stale.
TEST_P(RemovedObjects, ThePublisherAndItsReadersMeetAgainUnderTheNames)
{
    const RemovalCase& c = GetParam();
    SharedImageMemory publisher, copying, inPlace;
    ASSERT_TRUE(publisher.Publish(kPicture, picture(1).data(), 1, 2));
    Received r;
    ASSERT_EQ(copying.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    ASSERT_EQ(inPlace.ReadInPlace(keep, &r, nullptr, 0), SharedImageMemory::kFresh);
    std::u16string mappingName, mutexName;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &mappingName));
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &mutexName));
    if (c.mapping) {
        ASSERT_TRUE(ipc_remove(IpcObjectKind::Mapping, mappingName));
    }
    if (c.mutex) {
        ASSERT_TRUE(ipc_remove(IpcObjectKind::Mutex, mutexName));
    }
    SharedImageMemory latecomer;  // a capture program started after the clean-up
    ASSERT_TRUE(latecomer.Open());
    EXPECT_EQ(latecomer.HasUnreadFrame(), !c.mapping) << "a new frame object holds no picture yet";

    EXPECT_EQ(publisher.Heartbeat(), SharedImageMemory::kRepaintDue);
    // The publisher takes the mutex that everybody now finds under the name.
    IpcNamedMutex named;
    ASSERT_TRUE(named.open(mutexName, nullptr));
    ASSERT_EQ(named.wait(0), IpcWaitResult::Acquired);
    EXPECT_FALSE(publisher.Publish(kPicture, picture(2).data(), 3, 4)) << "published past the mutex of the name";
    named.release();

    const std::vector<uint8_t> again = picture(3);
    ASSERT_TRUE(publisher.Publish(kPicture, again.data(), 5, 6));
    struct Reader {
        const char* name;
        SharedImageMemory& memory;
        bool inPlace;
    } readers[] = {{"reader that copies", copying, false},
                   {"reader in place", inPlace, true},
                   {"reader started after the removal", latecomer, false}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        Received after;
        const int result = reader.inPlace ? reader.memory.ReadInPlace(keep, &after, nullptr, 0)
                                          : reader.memory.Read(keep, &after, nullptr, 0);
        EXPECT_EQ(result, SharedImageMemory::kFresh);
        EXPECT_EQ(after.pixels, again);
    }
    EXPECT_EQ(rawHeader()->sequence, 2u) << "the header under the name holds the new picture";
}

INSTANTIATE_TEST_SUITE_P(Table, RemovedObjects,
                         testing::Values(RemovalCase{"FrameObject", true, false},
                                         RemovalCase{"FrameMutex", false, true}, RemovalCase{"Both", true, true}),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// ---- a consumer entry the table lost ----

struct LostEntryCase {
    const char* name;
    bool emptyTable;  // the whole table truncated, else only the own slot given to another registration
};

void PrintTo(const LostEntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class LostEntry : public DamagedMemory, public testing::WithParamInterface<LostEntryCase> {};

// A consumer missing from the table gets no frames from the launcher until the capture
// program opens the camera again; it puts itself back as it last registered.
TEST_P(LostEntry, IsPutBackAsLastRegistered)
{
    CameraUsageMemory consumer, publisher;
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateStopped, 64, 48, 60, CameraFrameLayout::kFormatNv12));
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateRunning, 64, 48, 30, CameraFrameLayout::kFormatNv12));
    CameraUsageMemory::Entry rival{};
    if (GetParam().emptyTable) {
        resize(true, 0);
    } else {
        std::u16string name;
        CameraObjectNames::usageMapping(4, &name);
        IpcFileMapping raw;
        ASSERT_TRUE(
            raw.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting, nullptr));
        rival = {process_current_start_time(), consumer.Token() + 1, process_current_id(), 1, 8, 8, 60, 0};
        static_cast<CameraUsageTable*>(raw.data())->entries[consumer.Slot()] = rival;
    }

    ASSERT_TRUE(consumer.Reassert());
    CameraUsageMemory::Entries entries{};
    ASSERT_TRUE(publisher.Snapshot(&entries));
    int own = 0;
    for (const auto& e : entries) {
        if (e.token != consumer.Token()) continue;
        ++own;
        EXPECT_EQ(e.pid, process_current_id());
        EXPECT_EQ(e.processCreated, process_current_start_time());
        EXPECT_EQ(e.state, CameraUsageMemory::kStateRunning);
        EXPECT_EQ(e.width, 64u);
        EXPECT_EQ(e.height, 48u);
        EXPECT_EQ(e.fps, 30u);
        EXPECT_EQ(e.format, CameraFrameLayout::kFormatNv12);
    }
    EXPECT_EQ(own, 1);
    if (!GetParam().emptyTable) {
        EXPECT_EQ(std::memcmp(&entries[0], &rival, sizeof rival), 0) << "the rival keeps its slot";
    }

    // An entry in place stays where it is.
    const int slot = consumer.Slot();
    ASSERT_TRUE(consumer.Reassert());
    CameraUsageMemory::Entries again{};
    ASSERT_TRUE(publisher.Snapshot(&again));
    EXPECT_EQ(consumer.Slot(), slot);
    EXPECT_EQ(std::memcmp(again.data(), entries.data(), sizeof entries), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LostEntry,
                         testing::Values(LostEntryCase{"TableEmptiedByAnotherProgram", true},
                                         LostEntryCase{"SlotGivenToAnotherRegistration", false}),
                         [](const testing::TestParamInfo<LostEntryCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a flipped byte of the header's magic ----

struct MagicCase {
    const char* name;
    std::function<bool(SharedImageMemory&)> write;  // the publisher's next write
    int expected;                                   // what a reader sees after it
};

class FlippedMagic : public DamagedMemory, public testing::WithParamInterface<MagicCase> {};

// The camera would stay blank until a new consumer opened the memory, while the
// publisher went on reporting success; each write of the header states the magic anew.
TEST_P(FlippedMagic, IsRestoredByThePublishersNextWrite)
{
    const CameraFrameLayout layout = CameraFrameLayout::rgba(4, 4, 16);
    std::vector<uint8_t> pixels(layout.payloadBytes());
    transport_pattern_fill(pixels.data(), pixels.size(), 5);
    SharedImageMemory publisher, reader;
    ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 1, 2));
    Received r;
    ASSERT_EQ(reader.Read(keep, &r, nullptr, 0), SharedImageMemory::kFresh);  // a consumer that has the camera open
    reinterpret_cast<uint8_t*>(&rawHeader()->magic)[2] ^= 0x10;
    ASSERT_EQ(reader.Read(keep, &r, nullptr, 0), SharedImageMemory::kNoFrame);

    ASSERT_TRUE(GetParam().write(publisher));
    EXPECT_EQ(rawHeader()->magic, SharedImageHeader::kMagic);
    EXPECT_EQ(reader.Read(keep, &r, nullptr, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FlippedMagic,
                         testing::Values(MagicCase{"Publication",
                                                   [](SharedImageMemory& p) {
                                                       const CameraFrameLayout layout =
                                                           CameraFrameLayout::rgba(4, 4, 16);
                                                       std::vector<uint8_t> pixels(layout.payloadBytes(), 9);
                                                       return p.Publish(layout, pixels.data(), 3, 4);
                                                   },
                                                   SharedImageMemory::kFresh},
                                         MagicCase{"Heartbeat", [](SharedImageMemory& p) { return p.Heartbeat(); },
                                                   SharedImageMemory::kFresh},
                                         MagicCase{"Clear", [](SharedImageMemory& p) { return p.Clear(); },
                                                   SharedImageMemory::kNoFrame}),
                         [](const testing::TestParamInfo<MagicCase>& info) { return std::string(info.param.name); });

// ---- any header bytes at all ----

// What a read hands over must describe itself: a valid layout of exactly the bytes given.
void checkHandedOver(const CameraFrameLayout& layout, const uint8_t* pixels, void* user)
{
    auto* failures = static_cast<int*>(user);
    const uint64_t size = layout.payloadBytes();
    if (size == 0 || size > SharedImageHeader::kPayloadLimit || !layout.valid(size)) ++*failures;
    // Touch every byte, so that a copy shorter than the layout shows under the sanitizer.
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < size; ++i) sum = uint8_t(sum + pixels[i]);
}

// Odd but valid layouts, published and then read back through damaged headers in every
// requested format.
TEST_F(DamagedMemory, ReaderSurvivesABoundedRunOfDamagedHeaders)
{
    const CameraFrameLayout layouts[] = {CameraFrameLayout::rgba(1, 1, 4),       CameraFrameLayout::rgba(7, 3, 40),
                                         CameraFrameLayout::nv12(5, 3, false),   CameraFrameLayout::nv12(5, 3, true),
                                         CameraFrameLayout::nv12(1, 1, true),    CameraFrameLayout::rgb32(3, 5),
                                         CameraFrameLayout::rgba(4096, 1, 16384)};
    const uint32_t requests[] = {0,     CameraFrameLayout::kFormatNv12,  kI420,
                                 kYuy2, CameraFrameLayout::kFormatRgb32, kArgb32};
    std::mt19937 random(20261212);
    SharedImageMemory publisher, reader;
    int failures = 0, handedOver = 0;
    for (const CameraFrameLayout& layout : layouts) {
        ASSERT_TRUE(layout.valid(layout.payloadBytes()));
        std::vector<uint8_t> pixels(layout.payloadBytes());
        transport_pattern_fill(pixels.data(), pixels.size(), 7);
        ASSERT_TRUE(publisher.Publish(layout, pixels.data(), 1, 2));
        SharedImageHeader good;
        std::memcpy(&good, rawHeader(), sizeof good);
        for (int round = 0; round < 1500; ++round) {
            const SharedImageHeader damaged = damagedHeader(good, random);
            std::memcpy(rawHeader(), &damaged, sizeof damaged);
            for (uint32_t request : requests)
                handedOver += reader.Read(checkHandedOver, &failures, nullptr, request) != SharedImageMemory::kNoFrame;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(handedOver, 0) << "some damage leaves a readable frame";
}

// The consumer table with any bytes at all: registration, the publisher's signalling and
// its snapshot keep within the table, and a registration still lands in a slot of its own.
TEST_F(DamagedMemory, ConsumerTableSurvivesABoundedRunOfDamagedEntries)
{
    std::mt19937 random(1212);
    CameraUsageMemory publisher;
    ASSERT_TRUE(publisher.Open());
    std::u16string name;
    CameraObjectNames::usageMapping(4, &name);
    IpcFileMapping raw;
    ASSERT_TRUE(
        raw.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting, nullptr));
    auto* table = static_cast<uint8_t*>(raw.data());
    const uint32_t self = process_current_id();
    for (int round = 0; round < 300; ++round) {
        for (size_t i = 0; i < CameraUsageMemory::kTableBytes; ++i)
            table[i] = random() % 4 == 0 ? uint8_t(random()) : uint8_t(0);
        // Some entries look like this process's, with a token that is not ours.
        for (int i = 0; i < 4; ++i) {
            auto* entry = table + 8 + 40 * (random() % CameraUsageMemory::kEntryCount);
            std::memcpy(entry + 16, &self, 4);
        }
        CameraUsageMemory consumer;
        const bool registered = consumer.Register(CameraUsageMemory::kStateRunning, 64, 48, 60, kI420);
        EXPECT_TRUE(registered || consumer.LastError() == 69u) << round;
        publisher.NotifyFrame();
        CameraUsageMemory::Entries entries{};
        ASSERT_TRUE(publisher.Snapshot(&entries));
        if (registered) {
            ASSERT_GE(consumer.Slot(), 0);
            ASSERT_LT(consumer.Slot(), int(CameraUsageMemory::kEntryCount));
            const CameraUsageMemory::Entry& own = entries[size_t(consumer.Slot())];
            EXPECT_EQ(own.pid, self);
            EXPECT_EQ(own.token, consumer.Token());
            EXPECT_EQ(own.format, kI420);
        }
        for (const CameraUsageMemory::Entry& entry : entries) CameraUsageMemory::Alive(entry);
    }
}

}  // namespace
