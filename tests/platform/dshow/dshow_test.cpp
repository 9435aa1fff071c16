/*
 * Tests deep copies of media types and the memory allocator. The fixture sets one 100-byte,
 * 16-aligned buffer. Buffers are given out only between Commit and Decommit, samples enforce their
 * size, a returned sample comes back without a time, and Decommit wakes a caller blocked for a
 * buffer. thread_state reads /proc so the test decommits only once the waiter is really asleep.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/task_memory.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/mem_allocator.h"

using namespace dshow;
using com::E_POINTER;
using com::S_OK;

namespace {

TEST(MediaType, CopiesOwnTheirFormatBlock)
{
    CMediaType a;
    a.majortype = MEDIATYPE_Video;
    a.formattype = FORMAT_VideoInfo;
    ASSERT_TRUE(media_type_alloc_format(a, sizeof(VIDEOINFOHEADER)));
    video_info(a)->bmiHeader.biWidth = 640;
    // The copy owns its format block, so changing a's width afterwards leaves b at 640.
    CMediaType b(a);
    video_info(a)->bmiHeader.biWidth = 320;
    EXPECT_EQ(video_info(b)->bmiHeader.biWidth, 640);
    EXPECT_FALSE(media_type_equal(a, b));
    // A copy in task memory must compare equal and is freed with media_type_delete.
    AM_MEDIA_TYPE* task = media_type_create_copy(a);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(media_type_equal(*task, a));
    media_type_delete(task);
    // video_info refuses a format block smaller than the header. cbFormat is then restored to
    // match the block a actually owns.
    a.cbFormat = 40;  // too small to be a VIDEOINFOHEADER
    EXPECT_EQ(video_info(a), nullptr);
    a.cbFormat = sizeof(VIDEOINFOHEADER);
}

class Allocator : public testing::Test {
protected:
    void SetUp() override
    {
        allocator_ = CMemAllocator::create();
        ALLOCATOR_PROPERTIES request, actual;
        request.cBuffers = 1;
        request.cbBuffer = 100;
        request.cbAlign = 16;
        ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
        EXPECT_EQ(actual.cbBuffer, 100);
    }
    void TearDown() override { allocator_->Release(); }
    CMemAllocator* allocator_ = nullptr;
};

TEST_F(Allocator, BuffersComeOnlyWhileCommitted)
{
    IMediaSample* sample = nullptr;
    // Before Commit no buffer is handed out.
    EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    ASSERT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(sample->GetSize(), 100);
    // 101 bytes would exceed the 100-byte buffer.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    REFERENCE_TIME start = 5, stop = 9, s = 0, e = 0;
    sample->SetTime(&start, &stop);
    ASSERT_EQ(sample->GetTime(&s, &e), S_OK);
    EXPECT_EQ(e, 9);
    // Fields in order are buffers, size, alignment and prefix. Changing them while committed is
    // refused.
    ALLOCATOR_PROPERTIES again{1, 200, 1, 0}, actual;
    EXPECT_EQ(allocator_->SetProperties(&again, &actual), VFW_E_ALREADY_COMMITTED);
    sample->Release();
    // The returned sample comes back blank.
    ASSERT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // No time was set on the reused sample, so GetTime does not succeed.
    EXPECT_NE(sample->GetTime(&s, &e), S_OK);
    sample->Release();
}

// Scheduler state of a thread of this process ('S' while it sleeps), or 0 when unknown.
char thread_state(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state letter follows the ") " that closes the command name. rfind is used because the
    // name itself may contain ") ". For example, "42 (x) S 1" gives 'S'.
    const size_t end = stat.rfind(") ");
    // Returns 0 when the file cannot be read or ends right after the name.
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

TEST_F(Allocator, DecommitReleasesAWaitingCaller)
{
    ASSERT_EQ(allocator_->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator_->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    com::HRESULT waited = S_OK;
    std::atomic<pid_t> waiterTid{0};
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread waiter([&] {
        // The kernel thread id is needed for the /proc path; std::thread ids are not kernel ids.
        waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
        IMediaSample* second = nullptr;
        waited = allocator_->GetBuffer(&second, nullptr, nullptr, 0);  // blocks: the one buffer is out
        if (second) second->Release();
        std::lock_guard<std::mutex> guard(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    // Decommit only once the caller really waits; a decommit that comes first proves nothing.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond until the waiter sleeps or ten seconds pass.
    while ((waiterTid == 0 || thread_state(waiterTid) != 'S') && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(thread_state(waiterTid), 'S') << "the second caller never waited";
    allocator_->Decommit();
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        // wait_for returns false if done is still unset after ten seconds.
        EXPECT_TRUE(doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            << "the decommit left the caller waiting";
    }
    held->Release();  // frees a caller the decommit failed to free, so the test ends either way
    waiter.join();
    // The woken caller gets VFW_E_NOT_COMMITTED rather than a buffer.
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
}

}  // namespace
