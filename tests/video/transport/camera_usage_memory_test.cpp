#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <ostream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "platform/ipc/ipc_error.h"
#include "platform/process/process_info.h"
#include "tests/support/ipc_object_size.h"
#include "tests/support/reaped_pid.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_usage_memory.h"
#include "video/transport/shared_image_memory.h"

namespace {

constexpr uint32_t kNv12 = 0x3231564Eu;

class CameraUsageMemoryTest : public testing::Test {
protected:
    CameraUsageMemory::Entries snapshot()
    {
        CameraUsageMemory::Entries entries{};
        EXPECT_TRUE(publisher_.Snapshot(&entries));
        return entries;
    }

    TransportNamespace ns_;
    CameraUsageMemory publisher_;
};

TEST_F(CameraUsageMemoryTest, AFreshTableIsInitialisedAndEmpty)
{
    ASSERT_TRUE(publisher_.Open());
    for (const auto& e : snapshot()) EXPECT_EQ(e.pid, 0u);
}

TEST_F(CameraUsageMemoryTest, RegisterWritesUpdatesAndUnregisterFreesTheEntry)
{
    CameraUsageMemory consumer;
    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateStopped, 1080, 1920, 60, kNv12));
    ASSERT_EQ(consumer.Slot(), 0);
    auto e = snapshot()[0];
    EXPECT_EQ(e.pid, process_current_id());
    EXPECT_EQ(e.processCreated, process_current_start_time());
    EXPECT_EQ(e.token, consumer.Token());
    EXPECT_EQ(e.state, 1u);
    EXPECT_EQ(e.width, 1080u);
    EXPECT_EQ(e.height, 1920u);
    EXPECT_EQ(e.fps, 60u);
    EXPECT_EQ(e.format, kNv12);
    EXPECT_NE(consumer.FrameReadyEvent(), nullptr);

    ASSERT_TRUE(consumer.Register(CameraUsageMemory::kStateRunning, 1920, 1080, 30, 0xE436EB7Eu));
    EXPECT_EQ(consumer.Slot(), 0) << "an update keeps its slot";
    e = snapshot()[0];
    EXPECT_EQ(e.state, 2u);
    EXPECT_EQ(e.width, 1920u);
    EXPECT_EQ(e.fps, 30u);

    ASSERT_TRUE(consumer.Unregister());
    EXPECT_EQ(consumer.Slot(), -1);
    EXPECT_EQ(snapshot()[0].pid, 0u);
}

TEST_F(CameraUsageMemoryTest, TwoRegistrationsOfOneProcessGetTheirOwnSlotsAndEvents)
{
    CameraUsageMemory a, b;
    ASSERT_TRUE(a.Register(2, 640, 480, 60, kNv12));
    ASSERT_TRUE(b.Register(2, 640, 480, 60, kNv12));
    EXPECT_NE(a.Slot(), b.Slot());
    EXPECT_NE(a.Token(), b.Token());

    // One notification sets every consumer's event once.
    ASSERT_TRUE(publisher_.NotifyFrame());
    EXPECT_TRUE(a.FrameReadyEvent()->waitMs(0));
    EXPECT_TRUE(b.FrameReadyEvent()->waitMs(0));
    EXPECT_FALSE(a.FrameReadyEvent()->waitMs(0)) << "auto-reset";
}

TEST_F(CameraUsageMemoryTest, DestructionRemovesTheEntry)
{
    {
        CameraUsageMemory consumer;
        ASSERT_TRUE(consumer.Register(2, 640, 480, 60, kNv12));
    }
    EXPECT_EQ(snapshot()[0].pid, 0u);
}

// A consumer leaves after another program emptied the table and a second consumer took
// the slot it had: the second one stays listed, whether the first unregisters or goes.
struct LeavingCase {
    const char* name;
    void (*leave)(std::unique_ptr<CameraUsageMemory>& consumer);
};
void PrintTo(const LeavingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsumerLeaving : public CameraUsageMemoryTest, public testing::WithParamInterface<LeavingCase> {};

TEST_P(ConsumerLeaving, ClearsItsSlotOnlyWhileTheSlotHoldsItsOwnEntry)
{
    auto leaving = std::make_unique<CameraUsageMemory>();
    ASSERT_TRUE(leaving->Register(CameraUsageMemory::kStateRunning, 640, 480, 60, kNv12));
    ASSERT_EQ(leaving->Slot(), 0);
    std::u16string table;
    ASSERT_TRUE(CameraObjectNames::usageMapping(4, &table));
    ipc_set_object_size(IpcObjectKind::Mapping, table, 0);
    CameraUsageMemory taking;
    ASSERT_TRUE(taking.Register(CameraUsageMemory::kStateRunning, 320, 240, 60, kNv12));
    ASSERT_EQ(taking.Slot(), 0) << "the emptied table's first slot";

    GetParam().leave(leaving);
    const CameraUsageMemory::Entry kept = snapshot()[0];
    EXPECT_EQ(kept.pid, process_current_id());
    EXPECT_EQ(kept.token, taking.Token()) << "the other consumer's entry was cleared";
    EXPECT_EQ(kept.width, 320u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsumerLeaving,
    testing::Values(LeavingCase{"Unregisters", [](std::unique_ptr<CameraUsageMemory>& c) { c->Unregister(); }},
                    LeavingCase{"IsDestroyed", [](std::unique_ptr<CameraUsageMemory>& c) { c.reset(); }}),
    [](const testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

TEST_F(CameraUsageMemoryTest, TheSixtyFifthLiveConsumerIsRefusedWith69)
{
    std::vector<std::unique_ptr<CameraUsageMemory>> consumers;
    for (int i = 0; i < 64; ++i) {
        consumers.push_back(std::make_unique<CameraUsageMemory>());
        ASSERT_TRUE(consumers.back()->Register(2, 640, 480, 60, kNv12)) << i;
    }
    CameraUsageMemory extra;
    EXPECT_FALSE(extra.Register(2, 640, 480, 60, kNv12));
    EXPECT_EQ(extra.LastError(), kIpcErrorTooManyNames);
    EXPECT_EQ(extra.FrameReadyEvent(), nullptr);
}

// A consumer that finds every slot taken, when it registers or later when its own slot
// went to another, is listed again as soon as a slot is free: the launcher draws only for
// listed consumers, so one left out would stay black for good.
struct FullTableCase {
    const char* name;
    bool registeredFirst;  // the consumer held a slot before the table filled up
};
void PrintTo(const FullTableCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullTable : public CameraUsageMemoryTest, public testing::WithParamInterface<FullTableCase> {};

TEST_P(FullTable, ConsumerLeftOutClaimsASlotOnceOneIsFree)
{
    CameraUsageMemory late;
    std::vector<std::unique_ptr<CameraUsageMemory>> others;
    if (GetParam().registeredFirst) {
        ASSERT_TRUE(late.Register(CameraUsageMemory::kStateRunning, 640, 480, 30, kNv12));
        ASSERT_EQ(late.Slot(), 0);
        // Its slot is given away (the table was emptied meanwhile, say), then the rest fill up.
        std::u16string tableName;
        CameraObjectNames::usageMapping(4, &tableName);
        IpcFileMapping raw;
        ASSERT_TRUE(raw.open(IpcObjectKind::Mapping, tableName, CameraUsageMemory::kTableBytes,
                             IpcOpenMode::OpenExisting, nullptr));
        std::memset(raw.data(), 0, CameraUsageMemory::kTableBytes);
    }
    for (size_t i = 0; i < CameraUsageMemory::kEntryCount; ++i) {
        others.push_back(std::make_unique<CameraUsageMemory>());
        ASSERT_TRUE(others.back()->Register(2, 320, 240, 60, kNv12)) << i;
    }
    if (!GetParam().registeredFirst) {
        EXPECT_FALSE(late.Register(CameraUsageMemory::kStateRunning, 640, 480, 30, kNv12));
        EXPECT_EQ(late.LastError(), kIpcErrorTooManyNames);
    }
    EXPECT_FALSE(late.Reassert()) << "no slot is free yet";
    EXPECT_FALSE(late.Reassert()) << "still none";

    others[17].reset();
    EXPECT_TRUE(late.Reassert());
    EXPECT_EQ(late.Slot(), 17);
    const auto entry = snapshot()[17];
    EXPECT_EQ(entry.token, late.Token());
    EXPECT_EQ(entry.state, CameraUsageMemory::kStateRunning);
    EXPECT_EQ(entry.width, 640u);
    EXPECT_EQ(entry.fps, 30u);
    ASSERT_NE(late.FrameReadyEvent(), nullptr) << "the launcher can signal it";
    ASSERT_TRUE(publisher_.NotifyFrame());
    EXPECT_TRUE(late.FrameReadyEvent()->waitMs(0));

    // Unregistered, it stays out for good.
    ASSERT_TRUE(late.Unregister());
    EXPECT_FALSE(late.Reassert());
    EXPECT_EQ(snapshot()[17].pid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FullTable,
                         testing::Values(FullTableCase{"FullWhenItRegisters", false},
                                         FullTableCase{"FilledUpAfterItLostItsSlot", true}),
                         [](const testing::TestParamInfo<FullTableCase>& info) {
                             return std::string(info.param.name);
                         });

// A clean-up of the user's shared memory (the login manager's at logout, `rm` of the
// objects by a script) removes names while both sides hold the objects. The launcher went
// on reading the orphan table, a running camera went on writing its entry there and a
// camera opened afterwards registered in a new table that nobody read: the launcher draws
// only for listed cameras, so every camera stayed black. Both sides meet again under the
// names: one table, one mutex, and frame-ready events the launcher can open.
struct CleanUpCase {
    const char* name;
    void (*cleanUp)();
};
void PrintTo(const CleanUpCase& c, std::ostream* os)
{
    *os << c.name;
}

void removeUsageObject(IpcObjectKind kind)
{
    std::u16string name;
    ASSERT_TRUE(kind == IpcObjectKind::Mutex ? CameraObjectNames::usageMutex(4, &name)
                                             : CameraObjectNames::usageMapping(4, &name));
    ASSERT_TRUE(ipc_remove(kind, name));
}

class CleanedUpTable : public CameraUsageMemoryTest, public testing::WithParamInterface<CleanUpCase> {};

TEST_P(CleanedUpTable, LauncherAndCamerasMeetUnderTheNamesAgain)
{
    CameraUsageMemory running;  // a camera streaming since before the clean-up
    ASSERT_TRUE(running.Register(CameraUsageMemory::kStateRunning, 640, 480, 30, kNv12));
    ASSERT_EQ(snapshot()[0].token, running.Token());  // the launcher has the table open
    GetParam().cleanUp();

    CameraUsageMemory opened;  // a camera opened after the clean-up
    ASSERT_TRUE(opened.Register(CameraUsageMemory::kStateRunning, 320, 240, 60, kNv12));
    EXPECT_TRUE(running.Reassert()) << "the streaming thread's check";
    std::vector<uint64_t> listed;
    for (const auto& e : snapshot())
        if (e.pid != 0) listed.push_back(e.token);
    EXPECT_EQ(listed.size(), 2u);
    for (const CameraUsageMemory* camera : {&running, &opened})
        EXPECT_NE(std::find(listed.begin(), listed.end(), camera->Token()), listed.end()) << "a camera is not listed";

    // One mutex again: whoever holds the one under the name keeps the launcher out.
    CameraUsageMemory newcomer;
    ASSERT_TRUE(newcomer.Open());
    ASSERT_TRUE(newcomer.Lock());
    CameraUsageMemory::Entries entries{};
    EXPECT_FALSE(publisher_.Snapshot(&entries)) << "the launcher locked a mutex nobody else sees";
    EXPECT_EQ(publisher_.LastError(), kIpcErrorTimeout);
    newcomer.Unlock();

    ASSERT_TRUE(publisher_.NotifyFrame());
    for (CameraUsageMemory* camera : {&running, &opened}) {
        ASSERT_NE(camera->FrameReadyEvent(), nullptr);
        EXPECT_TRUE(camera->FrameReadyEvent()->waitMs(0)) << "the launcher's signal does not reach a camera";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CleanedUpTable,
                         testing::Values(CleanUpCase{"EveryObjectOfTheUser", [] { ipc_remove_namespace_objects(); }},
                                         CleanUpCase{"TheTableOnly", [] { removeUsageObject(IpcObjectKind::Mapping); }},
                                         CleanUpCase{"TheTableMutexOnly",
                                                     [] { removeUsageObject(IpcObjectKind::Mutex); }}),
                         [](const testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });

// Entries left behind by consumers that are gone are taken by the next registration;
// entries of live consumers (even ones this process may not inspect) are kept.
struct LeftoverCase {
    const char* name;
    CameraUsageMemory::Entry (*make)();
    bool reclaimed;
};
void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

CameraUsageMemory::Entry entryOf(uint32_t pid, uint64_t created)
{
    CameraUsageMemory::Entry e{};
    e.pid = pid;
    e.processCreated = created;
    e.token = 99;
    e.state = 2;
    return e;
}

class CameraUsageLeftover : public CameraUsageMemoryTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(CameraUsageLeftover, IsReclaimedOnlyWhenItsProcessIsGone)
{
    const CameraUsageMemory::Entry leftover = GetParam().make();
    EXPECT_EQ(CameraUsageMemory::Alive(leftover), !GetParam().reclaimed);
    ASSERT_TRUE(publisher_.Open());
    ASSERT_TRUE(publisher_.Lock());
    std::u16string tableName;
    CameraObjectNames::usageMapping(4, &tableName);
    IpcFileMapping raw;
    ASSERT_TRUE(raw.open(IpcObjectKind::Mapping, tableName, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting,
                         nullptr));
    static_cast<CameraUsageTable*>(raw.data())->entries[0] = leftover;
    publisher_.Unlock();

    CameraUsageMemory consumer;
    ASSERT_TRUE(consumer.Register(2, 640, 480, 60, kNv12));
    EXPECT_EQ(consumer.Slot(), GetParam().reclaimed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraUsageLeftover,
    testing::Values(LeftoverCase{"process_exited", [] { return entryOf(reapedPid(), 0); }, true},
                    LeftoverCase{"pid_reused_by_a_later_process",
                                 [] { return entryOf(process_current_id(), process_current_start_time() + 1); }, true},
                    LeftoverCase{"pid_that_cannot_exist", [] { return entryOf(0x80000001u, 0); }, true},
                    LeftoverCase{"live_process",
                                 [] { return entryOf(process_current_id(), process_current_start_time()); }, false},
                    LeftoverCase{"init_process", [] { return entryOf(1, process_query(1).startTime); }, false}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

TEST_F(CameraUsageMemoryTest, CameraAboveFourFailsWithInvalidParameter)
{
    CameraUsageMemory fifth(5);
    EXPECT_FALSE(fifth.Open());
    EXPECT_EQ(fifth.LastError(), kIpcErrorInvalidParameter);
    EXPECT_FALSE(fifth.Register(2, 640, 480, 60, kNv12));
}

// Names are mapped to POSIX names of limited length; a name that does not fit (here made
// too long by the test's own namespace) fails the operation cleanly and creates nothing.
class TransportNameTooLong : public testing::Test {
protected:
    // A namespace that leaves exactly `room` characters of the longest POSIX name for
    // `name`'s POSIX form beyond what it needs (negative: does not fit by that much).
    static std::string namespaceLeaving(IpcObjectKind kind, const std::u16string& name, int room)
    {
        ::unsetenv("CORVANE_IPC_NAMESPACE");
        const int bare = int(ipc_posix_name(kind, name).size());
        return std::string(size_t(NAME_MAX - bare - 1 - room), 'n');  // the namespace brings its own '.'
    }
    void use(const std::string& ns) { ::setenv("CORVANE_IPC_NAMESPACE", ns.c_str(), 1); }
    ~TransportNameTooLong() override
    {
        for (int camera = 0; camera <= CameraObjectNames::kMaxCamera; ++camera) {
            std::u16string name;
            if (CameraObjectNames::usageMutex(camera, &name)) ipc_remove(IpcObjectKind::Mutex, name);
            if (CameraObjectNames::usageMapping(camera, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        }
        ::unsetenv("CORVANE_IPC_NAMESPACE");
    }
};

TEST_F(TransportNameTooLong, EveryOperationFailsWithoutTouchingMemory)
{
    std::u16string frame;
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &frame));
    use(namespaceLeaving(IpcObjectKind::Mapping, frame, -1));
    SharedImageMemory memory;
    EXPECT_FALSE(memory.Open());
    const CameraFrameLayout layout = CameraFrameLayout::rgba(4, 4, 16);
    std::vector<uint8_t> pixels(layout.payloadBytes(), 9);
    EXPECT_FALSE(memory.Publish(layout, pixels.data(), 0, 0));
    EXPECT_FALSE(memory.Heartbeat());
    EXPECT_FALSE(memory.Clear());
    EXPECT_EQ(memory.Read(nullptr, nullptr, nullptr, 0), SharedImageMemory::kNoFrame);

    CameraUsageMemory usage;
    EXPECT_FALSE(usage.Register(2, 640, 480, 60, kNv12));
    EXPECT_EQ(usage.LastError(), kIpcErrorInvalidName);
    EXPECT_FALSE(usage.NotifyFrame());
}

TEST_F(TransportNameTooLong, AConsumerWhoseEventNameDoesNotFitIsListedWithoutAnEvent)
{
    CameraUsageMemory consumer;
    std::u16string event;
    ASSERT_TRUE(CameraObjectNames::frameReadyEvent(4, process_current_id(), consumer.Token(), &event));
    use(namespaceLeaving(IpcObjectKind::Event, event, -1));
    // The table's own names are shorter and still fit.
    ASSERT_TRUE(consumer.Register(2, 640, 480, 60, kNv12));
    EXPECT_EQ(consumer.FrameReadyEvent(), nullptr);
    EXPECT_EQ(consumer.LastError(), kIpcErrorInvalidName);
    CameraUsageMemory publisher;
    EXPECT_TRUE(publisher.NotifyFrame()) << "an entry without an event is skipped";
}

}  // namespace
