// Accesses to a shared mapping that another program truncates: a guarded access fails
// cleanly and the mapping comes back; every other bus error still reaches whatever the
// process had set for SIGBUS before the guard came in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/mapping_access.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/ipc/zero_pages.h"
#include "tests/platform/ipc/ipc_test_namespace.h"
#include "tests/support/ipc_object_size.h"

namespace {

constexpr size_t kPages = 4;

size_t pageBytes()
{
    return size_t(::sysconf(_SC_PAGESIZE));
}

// Reads every byte, so that a missing page anywhere is touched.
unsigned sumOf(const IpcFileMapping& m)
{
    unsigned sum = 0;
    const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(m.data());
    for (size_t i = 0; i < m.size(); ++i) sum += bytes[i];
    return sum;
}

class MappingAccess : public testing::Test {
protected:
    void SetUp() override
    {
        ns_.track(IpcObjectKind::Mapping, name_);
        ASSERT_TRUE(
            mapping_.open(IpcObjectKind::Mapping, name_, kPages * pageBytes(), IpcOpenMode::OpenOrCreate, nullptr));
        ASSERT_TRUE(
            peer_.open(IpcObjectKind::Mapping, name_, kPages * pageBytes(), IpcOpenMode::OpenExisting, nullptr));
        std::memset(mapping_.data(), 1, mapping_.size());
    }

    IpcTestNamespace ns_;
    const std::u16string name_ = u"Local\\TestShrinking";
    IpcFileMapping mapping_;
    IpcFileMapping peer_;  // another process's view of the same object
};

TEST_F(MappingAccess, AnAccessOfAnIntactMappingSucceedsAndSeesTheObject)
{
    IpcMappingAccess access(mapping_);
    EXPECT_EQ(sumOf(mapping_), kPages * pageBytes());
    EXPECT_FALSE(access.failed());
}

struct ShrinkCase {
    const char* name;
    off_t keptBytes;  // what the truncation leaves of the object
    bool write;       // the access writes, else it reads
};

void PrintTo(const ShrinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShrunkMapping : public MappingAccess, public testing::WithParamInterface<ShrinkCase> {};

TEST_P(ShrunkMapping, FailsTheAccessWhichRunsOnZerosAndRestoreBringsTheObjectBack)
{
    ipc_set_object_size(IpcObjectKind::Mapping, name_, GetParam().keptBytes);
    bool failed = false;
    {
        IpcMappingAccess access(mapping_);
        if (GetParam().write)
            std::memset(mapping_.data(), 7, mapping_.size());
        else
            EXPECT_EQ(sumOf(mapping_), unsigned(GetParam().keptBytes)) << "zeros from the fault on";
        failed = access.failed();
    }
    EXPECT_TRUE(failed);

    ASSERT_TRUE(mapping_.restore());
    IpcMappingAccess access(mapping_);
    // Shared again, at the same address: what one view writes the other sees, and what the
    // failed write put into the private pages went nowhere.
    EXPECT_EQ(sumOf(mapping_), unsigned(GetParam().keptBytes));
    std::memset(mapping_.data(), 3, mapping_.size());
    {
        IpcMappingAccess peerAccess(peer_);
        EXPECT_EQ(sumOf(peer_), 3 * kPages * pageBytes());
        EXPECT_FALSE(peerAccess.failed()) << "the restore grew the object back for every view";
    }
    EXPECT_FALSE(access.failed());
}

INSTANTIATE_TEST_SUITE_P(Table, ShrunkMapping,
                         testing::Values(ShrinkCase{"ReadOfAnEmptiedObject", 0, false},
                                         ShrinkCase{"ReadPastAShortenedObject", 4096, false},
                                         ShrinkCase{"WriteIntoAnEmptiedObject", 0, true}),
                         [](const testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

TEST_F(MappingAccess, AViewLeftWithZeroPagesIsRestoredByTheNextAccess)
{
    ipc_set_object_size(IpcObjectKind::Mapping, name_, 0);
    {
        IpcMappingAccess access(mapping_);
        sumOf(mapping_);
        ASSERT_TRUE(access.failed());
    }
    EXPECT_TRUE(mapping_.detached());
    IpcMappingAccess access(mapping_);
    EXPECT_FALSE(mapping_.detached());
    std::memset(mapping_.data(), 5, mapping_.size());
    EXPECT_EQ(sumOf(peer_), 5 * kPages * pageBytes()) << "the next access works on the shared object again";
    EXPECT_FALSE(access.failed());
}

TEST_F(MappingAccess, OnlyTheAccessesOfTheShrunkMappingFail)
{
    const std::u16string other = ns_.track(IpcObjectKind::Mapping, u"Local\\TestIntact");
    IpcFileMapping intact;
    ASSERT_TRUE(intact.open(IpcObjectKind::Mapping, other, pageBytes(), IpcOpenMode::OpenOrCreate, nullptr));
    ipc_set_object_size(IpcObjectKind::Mapping, name_, 0);
    IpcMappingAccess outer(mapping_);
    {
        IpcMappingAccess inner(intact);
        sumOf(mapping_);  // inside the inner access, but of the outer one's mapping
        sumOf(intact);
        EXPECT_FALSE(inner.failed());
    }
    EXPECT_TRUE(outer.failed());
}

// Two views replaced at once, as when the launcher's frame memory and a capture program's
// two cameras all lose their objects: what a failed write left in one replaced view never
// shows through another, whichever of them was replaced first.
struct ReplacementOrder {
    const char* name;
    bool writerFirst;  // the writing view is replaced (and written) before the reading one
};

void PrintTo(const ReplacementOrder& c, std::ostream* os)
{
    *os << c.name;
}

class ReplacedViews : public MappingAccess, public testing::WithParamInterface<ReplacementOrder> {};

TEST_P(ReplacedViews, AReplacedViewReadsZerosWhateverAnotherReplacedViewWrote)
{
    const std::u16string otherName = ns_.track(IpcObjectKind::Mapping, u"Local\\TestOtherShrinking");
    IpcFileMapping other;
    ASSERT_TRUE(
        other.open(IpcObjectKind::Mapping, otherName, kPages * pageBytes(), IpcOpenMode::OpenOrCreate, nullptr));
    std::memset(other.data(), 1, other.size());
    ipc_set_object_size(IpcObjectKind::Mapping, name_, 0);
    ipc_set_object_size(IpcObjectKind::Mapping, otherName, 0);
    const auto writeThroughFailedView = [this] {
        IpcMappingAccess access(mapping_);
        std::memset(mapping_.data(), 7, mapping_.size());
        EXPECT_TRUE(access.failed());
    };
    if (GetParam().writerFirst) writeThroughFailedView();
    IpcMappingAccess reading(other);
    const unsigned before = sumOf(other);  // replaces the reading view
    if (!GetParam().writerFirst) writeThroughFailedView();
    const unsigned after = sumOf(other);
    EXPECT_TRUE(reading.failed());
    EXPECT_EQ(before, 0u) << "the reading view shows another view's failed write";
    EXPECT_EQ(after, 0u) << "the reading view shows another view's failed write";
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacedViews,
                         testing::Values(ReplacementOrder{"WrittenBeforeTheReaderIsReplaced", true},
                                         ReplacementOrder{"WrittenWhileTheReaderIsReplaced", false}),
                         [](const testing::TestParamInfo<ReplacementOrder>& info) {
                             return std::string(info.param.name);
                         });

// The guard puts zero pages in place of the whole view, under every thread that is using
// it: an access of the same mapping on another thread then reads those zeros as well, and
// must fail as the faulting one does, not pass them off as the object.
TEST_F(MappingAccess, AnAccessOfTheReplacedMappingOnAnotherThreadFailsToo)
{
    ipc_set_object_size(IpcObjectKind::Mapping, name_,
                        off_t(pageBytes()));  // the first page stays; the other thread reads only it
    std::promise<void> begun, replaced;
    unsigned before = 0, after = 0;
    bool otherFailed = false;
    std::thread other([&] {
        IpcMappingAccess access(mapping_);
        const volatile uint8_t* first = static_cast<const volatile uint8_t*>(mapping_.data());
        for (size_t i = 0; i < pageBytes(); ++i) before += first[i];
        begun.set_value();
        replaced.get_future().wait();
        for (size_t i = 0; i < pageBytes(); ++i) after += first[i];
        otherFailed = access.failed();
    });
    begun.get_future().wait();
    {
        IpcMappingAccess access(mapping_);
        sumOf(mapping_);  // faults past the first page
        EXPECT_TRUE(access.failed());
    }
    replaced.set_value();
    other.join();
    EXPECT_EQ(before, pageBytes()) << "the other thread saw the object before the fault";
    EXPECT_EQ(after, 0u) << "and the zero pages after it";
    EXPECT_TRUE(otherFailed) << "zeros read on another thread passed for the object";
}

// With strict overcommit (vm.overcommit_memory=2) the system charges a private writable
// mapping in full, MAP_NORESERVE or not, and with little left to commit it refuses one the
// size of a frame view. This mapper refuses every mapping that would be charged so. An
// access of a view whose object was emptied still fails as it does elsewhere, and the view
// comes back; nothing dies of the fault.
void* strictOvercommitMap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if ((flags & MAP_PRIVATE) && (protection & PROT_WRITE)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return ::mmap(address, length, protection, flags, fd, offset);
}

// In the child of a death test: the exit status tells what went wrong, 0 nothing. The
// child runs the fixture anew, in a namespace of its own, and leaves by _exit, which runs
// no destructor: it removes the object it made before each exit.
void touchEmptiedUnderStrictOvercommit(IpcFileMapping& mapping, const std::u16string& name, bool write)
{
    const auto leave = [&name](int status) {
        ipc_remove(IpcObjectKind::Mapping, name);
        ::_exit(status);
    };
    ::alarm(10);
    ipc_zero_pages_set_mapper(&strictOvercommitMap);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDWR, 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) leave(2);
    ::close(fd);
    bool failed = false;
    {
        IpcMappingAccess access(mapping);
        if (write)
            std::memset(mapping.data(), 7, mapping.size());
        else if (sumOf(mapping) != 0)
            leave(3);
        failed = access.failed();
    }
    if (!failed) leave(4);
    if (!mapping.restore()) leave(5);
    IpcMappingAccess access(mapping);
    if (sumOf(mapping) != 0 || access.failed()) leave(6);
    leave(0);
}

class StrictOvercommit : public MappingAccess, public testing::WithParamInterface<bool> {};

TEST_P(StrictOvercommit, AnAccessOfAnEmptiedObjectFailsAndNothingDies)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(touchEmptiedUnderStrictOvercommit(mapping_, name_, GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, StrictOvercommit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Write" : "Read"; });

// A process out of descriptors (its RLIMIT_NOFILE used up, as a capture program that
// leaks them gets) can make no memory file for the view it must replace: the one made
// ahead stands in, so under strict overcommit an access of an emptied object still fails
// as elsewhere and nothing dies. In the child of a death test, as above.
void touchEmptiedWithoutDescriptors(IpcFileMapping& mapping, const std::u16string& name)
{
    std::vector<int> taken;
    taken.reserve(1024);
    const auto leave = [&](int status) {
        for (int fd : taken) ::close(fd);
        ipc_remove(IpcObjectKind::Mapping, name);
        ::_exit(status);
    };
    ::alarm(10);
    if (IpcMappingAccess(mapping).failed()) leave(2);  // the guard goes in while descriptors are left
    ipc_zero_pages_set_mapper(&strictOvercommitMap);
    if (!ipc_zero_pages_prepare()) leave(2);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDWR, 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) leave(3);
    ::close(fd);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) leave(4);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, taken.capacity());
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) leave(4);
    for (int more = ::dup(STDERR_FILENO); more >= 0; more = ::dup(STDERR_FILENO)) taken.push_back(more);
    if (errno != EMFILE) leave(5);
    bool failed = false;
    {
        IpcMappingAccess access(mapping);
        if (sumOf(mapping) != 0) leave(6);
        failed = access.failed();
    }
    for (int fd : taken) ::close(fd);
    taken.clear();
    if (!failed) leave(7);
    if (!mapping.restore()) leave(8);
    IpcMappingAccess access(mapping);
    if (sumOf(mapping) != 0 || access.failed()) leave(9);
    leave(0);
}

TEST_F(MappingAccess, AProcessOutOfDescriptorsReplacesAViewWithTheMemoryFileMadeAhead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(touchEmptiedWithoutDescriptors(mapping_, name_), testing::ExitedWithCode(0), "");
}

// The open descriptors of this process.
int openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the listing's own
}

// Each replaced view gets a memory file of its own, whose descriptor goes once the view
// maps it: a capture program whose frame object another program empties again and again
// keeps the descriptors it had.
TEST_F(MappingAccess, ViewsReplacedAgainAndAgainLeaveNoDescriptorOpen)
{
    constexpr int kReplacements = 50;
    const auto replaceOnce = [this] {
        ipc_set_object_size(IpcObjectKind::Mapping, name_, 0);
        {
            IpcMappingAccess access(mapping_);
            sumOf(mapping_);
            ASSERT_TRUE(access.failed());
        }
        ASSERT_TRUE(mapping_.restore());
    };
    ASSERT_NO_FATAL_FAILURE(replaceOnce());  // the guard and its spare memory file are in place
    const int before = openDescriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < kReplacements; ++i) ASSERT_NO_FATAL_FAILURE(replaceOnce());
    EXPECT_EQ(openDescriptors(), before);
}

// ---- the records of named mutexes and events ----

// Truncation empties the record: the mutex comes back free and works on between its users.
TEST_F(MappingAccess, AMutexWhoseRecordIsTruncatedComesBackFreeAndShared)
{
    const std::u16string name = ns_.track(IpcObjectKind::Mutex, u"Local\\TestMutex");
    IpcNamedMutex mine, theirs;
    ASSERT_TRUE(mine.open(name, nullptr));
    ASSERT_TRUE(theirs.open(name, nullptr));
    ASSERT_EQ(mine.wait(100), IpcWaitResult::Acquired);
    ipc_set_object_size(IpcObjectKind::Mutex, name, 0);
    mine.release();
    ipc_set_object_size(IpcObjectKind::Mutex, name, 0);
    ASSERT_EQ(theirs.wait(100), IpcWaitResult::Acquired);
    EXPECT_EQ(mine.wait(20), IpcWaitResult::Timeout) << "both wait on the one restored record";
    theirs.release();
    EXPECT_EQ(mine.wait(100), IpcWaitResult::Acquired);
    mine.release();
}

TEST_F(MappingAccess, AnEventWhoseRecordIsTruncatedIsSetAndWaitedOnAgain)
{
    const std::u16string name = ns_.track(IpcObjectKind::Event, u"Local\\TestEvent");
    IpcNamedEvent waiter, setter;
    ASSERT_TRUE(waiter.create(name, nullptr));
    ASSERT_TRUE(setter.openExisting(name, nullptr));
    ipc_set_object_size(IpcObjectKind::Event, name, 0);
    setter.set();
    EXPECT_TRUE(waiter.waitMs(0)) << "the set reached the restored record";
    EXPECT_FALSE(waiter.waitMs(0));
    ipc_set_object_size(IpcObjectKind::Event, name, 0);
    EXPECT_TRUE(waiter.waitMs(1000)) << "a wait cut short counts as woken";
    EXPECT_FALSE(waiter.waitMs(0));
    setter.set();
    EXPECT_TRUE(waiter.waitMs(0));
}

// ---- bus errors that are not ours go where they went before ----

enum class Previous { InfoHandler, PlainHandler, Default };

struct ForeignCase {
    const char* name;
    Previous previous;
    bool insideAnAccess;  // the fault happens during an access of another mapping
    bool sent;            // SIGBUS sent by a program rather than raised by a fault
};

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForeignBusError : public MappingAccess, public testing::WithParamInterface<ForeignCase> {};

constexpr int kInfoHandlerExit = 42;
constexpr int kPlainHandlerExit = 43;

// In the child of a death test: maps `guarded` and `faulty`, installs the guard through an
// access of `guarded`, then empties the object behind `faulty`, whose every touch faults
// from then on. This process ends without cleaning up: the names go now, the objects stay
// mapped.
void installTheGuardAndEmpty(IpcFileMapping& guarded, const std::u16string& guardedName, IpcFileMapping& faulty,
                             const std::u16string& faultyName)
{
    if (!guarded.open(IpcObjectKind::Mapping, guardedName, pageBytes(), IpcOpenMode::OpenOrCreate, nullptr) ||
        !faulty.open(IpcObjectKind::Mapping, faultyName, kPages * pageBytes(), IpcOpenMode::OpenExisting, nullptr))
        ::_exit(2);
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, faultyName).c_str(), O_RDWR, 0);
    ipc_remove(IpcObjectKind::Mapping, guardedName);
    ipc_remove(IpcObjectKind::Mapping, faultyName);
    {
        IpcMappingAccess installs(guarded);
    }
    if (fd < 0 || ::ftruncate(fd, 0) != 0) ::_exit(3);
    ::close(fd);
}

// Runs in the child of a death test, which starts from a fresh process: the process's
// handler goes in first, then an access installs the guard over it.
void faultOutsideTheGuard(const ForeignCase& c, const std::u16string& guardedName, const std::u16string& faultyName)
{
    struct sigaction previous {};
    sigemptyset(&previous.sa_mask);
    switch (c.previous) {
        case Previous::InfoHandler:
            previous.sa_flags = SA_SIGINFO;
            previous.sa_sigaction = [](int, siginfo_t* info, void*) {
                // A fault arrives with its address, a sent signal as sent.
                ::_exit(info->si_code > 0 ? kInfoHandlerExit : kInfoHandlerExit + 10);
            };
            break;
        case Previous::PlainHandler:
            previous.sa_handler = [](int) { ::_exit(kPlainHandlerExit); };
            break;
        case Previous::Default:
            previous.sa_handler = SIG_DFL;
            break;
    }
    ::sigaction(SIGBUS, &previous, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::alarm(10);  // a fault nobody handles would otherwise repeat forever

    IpcFileMapping guarded, faulty;
    installTheGuardAndEmpty(guarded, guardedName, faulty, faultyName);
    IpcMappingAccess* access = c.insideAnAccess ? new IpcMappingAccess(guarded) : nullptr;
    if (c.sent)
        ::raise(SIGBUS);
    else
        sumOf(faulty);
    delete access;
    ::_exit(0);  // the bus error was swallowed
}

TEST_P(ForeignBusError, ReachesTheHandlerThatWasThereBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ForeignCase& c = GetParam();
    const std::u16string guardedName = ns_.track(IpcObjectKind::Mapping, u"Local\\TestGuarded");
    switch (c.previous) {
        case Previous::InfoHandler:
            EXPECT_EXIT(faultOutsideTheGuard(c, guardedName, name_),
                        testing::ExitedWithCode(c.sent ? kInfoHandlerExit + 10 : kInfoHandlerExit), "");
            break;
        case Previous::PlainHandler:
            EXPECT_EXIT(faultOutsideTheGuard(c, guardedName, name_), testing::ExitedWithCode(kPlainHandlerExit), "");
            break;
        case Previous::Default:
            EXPECT_EXIT(faultOutsideTheGuard(c, guardedName, name_), testing::KilledBySignal(SIGBUS), "");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignBusError,
    testing::Values(ForeignCase{"FaultAfterTheAccessesToAHostHandler", Previous::InfoHandler, false, false},
                    ForeignCase{"FaultOfAnotherMappingDuringAnAccess", Previous::InfoHandler, true, false},
                    ForeignCase{"SentSignalDuringAnAccess", Previous::InfoHandler, true, true},
                    ForeignCase{"FaultToAPlainHandler", Previous::PlainHandler, false, false},
                    ForeignCase{"FaultToTheDefaultDeath", Previous::Default, true, false},
                    ForeignCase{"SentSignalToTheDefaultDeath", Previous::Default, true, true}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// ---- a host handler is called as the system would call it ----

struct ChainCase {
    const char* name;
    unsigned flags;    // the host handler's own flags besides SA_SIGINFO
    bool blockUsr1;    // the host handler's mask holds SIGUSR1
    int expectedExit;  // what the host handler (or a second fault) ends the child with; -1: killed by SIGBUS
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChainedHandler : public MappingAccess, public testing::WithParamInterface<ChainCase> {};

constexpr int kUsr1Deferred = 60;     // SIGUSR1 raised in the handler waited for the handler's end
constexpr int kUsr1Interrupted = 61;  // it interrupted the handler
constexpr int kBusErrorBlocked = 62;  // the handler ran with SIGBUS blocked
constexpr int kBusErrorUnblocked = 63;
constexpr int kCalledAgain = 64;  // a one-shot handler was called for a second fault

volatile sig_atomic_t g_raiseUsr1 = 0;   // the handler raises SIGUSR1 and then ends
volatile sig_atomic_t g_mendFaults = 0;  // the handler mends the faulting page and returns
volatile sig_atomic_t g_calls = 0;

// Runs in the child of a death test: the host's handler goes in, then the guard over it,
// then faults outside every access reach the host's handler through the guard.
void faultThroughTheGuard(const ChainCase& c, const std::u16string& guardedName, const std::u16string& faultyName)
{
    struct sigaction usr1 {};
    usr1.sa_handler = [](int) { ::_exit(kUsr1Interrupted); };
    sigemptyset(&usr1.sa_mask);
    ::sigaction(SIGUSR1, &usr1, nullptr);

    struct sigaction host {};
    host.sa_flags = int(SA_SIGINFO | c.flags);
    sigemptyset(&host.sa_mask);
    if (c.blockUsr1) sigaddset(&host.sa_mask, SIGUSR1);
    g_raiseUsr1 = c.blockUsr1;
    g_mendFaults = (c.flags & SA_RESETHAND) != 0;
    host.sa_sigaction = [](int, siginfo_t* info, void*) {
        g_calls = g_calls + 1;
        if (g_calls > 1) ::_exit(kCalledAgain);
        if (g_mendFaults) {
            const uintptr_t page = uintptr_t(info->si_addr) & ~uintptr_t(pageBytes() - 1);
            ::mmap(reinterpret_cast<void*>(page), pageBytes(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            return;
        }
        if (g_raiseUsr1) {
            ::raise(SIGUSR1);
            ::_exit(kUsr1Deferred);
        }
        sigset_t now;
        ::sigprocmask(SIG_BLOCK, nullptr, &now);
        ::_exit(sigismember(&now, SIGBUS) ? kBusErrorBlocked : kBusErrorUnblocked);
    };
    ::sigaction(SIGBUS, &host, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::alarm(10);

    IpcFileMapping guarded, faulty;
    installTheGuardAndEmpty(guarded, guardedName, faulty, faultyName);
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(faulty.data());
    (void)bytes[0];
    (void)bytes[2 * pageBytes()];  // a second fault: the handler was for one only
    ::_exit(0);
}

TEST_P(ChainedHandler, RunsWithTheMaskAndFlagsItAskedFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChainCase& c = GetParam();
    const std::u16string guardedName = ns_.track(IpcObjectKind::Mapping, u"Local\\TestGuarded");
    if (c.expectedExit < 0)
        EXPECT_EXIT(faultThroughTheGuard(c, guardedName, name_), testing::KilledBySignal(SIGBUS), "");
    else
        EXPECT_EXIT(faultThroughTheGuard(c, guardedName, name_), testing::ExitedWithCode(c.expectedExit), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainedHandler,
    testing::Values(ChainCase{"MaskDefersTheSignalsItHolds", 0, true, kUsr1Deferred},
                    ChainCase{"OwnSignalIsBlockedDuringTheHandler", 0, false, kBusErrorBlocked},
                    ChainCase{"NoDeferLeavesItsOwnSignalOpen", SA_NODEFER, false, kBusErrorUnblocked},
                    ChainCase{"ResetHandGivesTheSecondFaultToTheDefaultDeath", SA_RESETHAND, false, -1}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
