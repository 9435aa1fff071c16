// The last user of a shared object hands its memory back when it closes, however many
// users close at the same moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/ipc/shared_mapping.h"
#include "tests/platform/ipc/ipc_test_namespace.h"

namespace {

constexpr size_t kPagesPerUser = 4;
constexpr int kUsers = 8;
constexpr int kRounds = 400;

size_t pageBytes()
{
    return size_t(::sysconf(_SC_PAGESIZE));
}

// The memory the object holds, as du counts it.
uint64_t heldBytes(const std::u16string& name)
{
    const int fd = ::shm_open(ipc_posix_name(IpcObjectKind::Mapping, name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(ok) << "no object";
    return uint64_t(st.st_blocks) * 512;
}

// One user in a process of its own: opens the object, writes pages of its own, says so on
// `ready`, waits until `go` ends (every user wakes at the same moment) and closes, handing
// the whole object's memory back if it is the last. Its exit status tells what went wrong.
[[noreturn]] void user(const std::u16string& name, int index, int ready, int go, std::atomic<int>* handedBack)
{
    IpcFileMapping mapping;
    const size_t bytes = kUsers * kPagesPerUser * pageBytes();
    if (!mapping.open(IpcObjectKind::Mapping, name, bytes, IpcOpenMode::OpenExisting, nullptr)) ::_exit(2);
    std::memset(static_cast<char*>(mapping.data()) + index * kPagesPerUser * pageBytes(), 1,
                kPagesPerUser * pageBytes());
    if (::write(ready, "r", 1) != 1) ::_exit(3);
    char none = 0;
    if (::read(go, &none, 1) != 0) ::_exit(4);
    mapping.closeLast([&] {
        mapping.releaseRange(0, bytes);
        handedBack->fetch_add(1);
    });
    ::_exit(0);
}

// Eight users leave together, over and over: each time the memory must be gone once the
// last has closed. Should two of them each see the other still there, neither would hand
// it back, and it would stay until some later user left alone.
TEST(SharedMappingClose, TheLastOfUsersClosingTogetherAlwaysHandsTheMemoryBack)
{
    IpcTestNamespace ns;
    const std::u16string& name = ns.track(IpcObjectKind::Mapping, u"Local\\TestLeavingTogether");
    const size_t bytes = kUsers * kPagesPerUser * pageBytes();
    {
        IpcFileMapping creator;  // makes the object and leaves it to the users
        ASSERT_TRUE(creator.open(IpcObjectKind::Mapping, name, bytes, IpcOpenMode::OpenOrCreate, nullptr));
    }
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* handedBack = new (shared) std::atomic<int>(0);

    int roundsLeavingMemory = 0, firstSuchRound = -1;
    for (int round = 0; round < kRounds; ++round) {
        int ready[2], go[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        handedBack->store(0);
        std::vector<pid_t> users;
        for (int i = 0; i < kUsers; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                user(name, i, ready[1], go[0], handedBack);
            }
            users.push_back(child);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char mark = 0;
        for (int i = 0; i < kUsers; ++i) ASSERT_EQ(::read(ready[0], &mark, 1), 1) << "a user did not open";
        ASSERT_GT(heldBytes(name), bytes / 2);
        ::close(go[1]);  // all at once
        for (const pid_t child : users) {
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "user status " << status;
        }
        ::close(ready[0]);
        if (heldBytes(name) != 0 || handedBack->load() == 0) {
            if (firstSuchRound < 0) firstSuchRound = round;
            ++roundsLeavingMemory;
        }
    }
    ::munmap(shared, sizeof(std::atomic<int>));
    EXPECT_EQ(roundsLeavingMemory, 0) << "rounds after which nobody handed the memory back, of " << kRounds
                                      << "; the first was round " << firstSuchRound;
}

}  // namespace
