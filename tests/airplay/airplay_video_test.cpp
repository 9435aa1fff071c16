// Streaming-mode sessions: the session record and the receiver's ten session slots as the
// host ends them from its own thread.

#include "airplay/airplay_video.h"
#include "airplay/raop.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/video_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Every port case is formatted into the local prefix, including both ends of the unsigned short
// range. Every pointer the session owns must start null, and every counter must start at zero.
TEST(AirplayVideo, NewSessionServesItsPlaylistsAtTheGivenPort)
{
    struct Case {
        unsigned short port;
        const char* prefix;
    };
    const Case cases[] = {
        {7000, "http://127.0.0.1:7000"}, {0, "http://127.0.0.1:0"}, {65535, "http://127.0.0.1:65535"}};
    RecordingHost host;
    raop_host_callbacks_t callbacks = recording_callbacks(&host);
    raop_t* receiver = raop_init(&callbacks);
    ASSERT_NE(receiver, nullptr);
    // Named variables let the checks below compare the stored pointers with these exact strings,
    // not just their contents.
    const char *audio = "en:fr", *subtitles = "de", *system = "en-GB";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        airplay_video_t* video = airplay_video_init(receiver, c.port, audio, subtitles, system);
        ASSERT_NE(video, nullptr);
        EXPECT_STREQ(video->uri_local_prefix, c.prefix);
        EXPECT_EQ(video->raop, receiver);
        // The language lists stay the receiver's: the session only points at them.
        EXPECT_EQ(video->lang_audio, audio);
        EXPECT_EQ(video->lang_subtitles, subtitles);
        EXPECT_EQ(video->lang_system, system);
        EXPECT_EQ(video->apple_session_id, nullptr);
        EXPECT_EQ(video->playback_uuid, nullptr);
        EXPECT_EQ(video->uri_prefix, nullptr);
        EXPECT_EQ(video->playback_location, nullptr);
        EXPECT_EQ(video->master_playlist, nullptr);
        EXPECT_EQ(video->media_data_store, nullptr);
        EXPECT_EQ(video->num_media_uri, 0);
        EXPECT_EQ(video->next_media_uri_id, 0);
        EXPECT_EQ(video->fcup_request_id, 0);
        EXPECT_EQ(video->start_position_seconds, 0.0f);
        EXPECT_EQ(video->resume_position_seconds, 0.0f);
        // Each session is destroyed before the next one is made, so one receiver hosts all three
        // in turn.
        airplay_video_destroy(video);
    }
    raop_destroy(receiver);
}

// The leak checker at exit tells whether anything the session owned was left behind.
TEST(AirplayVideo, DestroyFreesEverythingTheSessionOwns)
{
    airplay_video_t* video = filled_airplay_video(nullptr, 7000);
    ASSERT_NE(video, nullptr);
    // Two media URIs are required so that destroy has nested data to free; with none, the leak
    // check would prove little.
    ASSERT_EQ(video->num_media_uri, 2);
    airplay_video_destroy(video);
    // A null session is passed as well; the test only needs the call to return.
    airplay_video_destroy(nullptr);
}

TEST(AirplayVideo, EntryPointsAcceptNoReceiver)
{
    // With no receiver, a single index and -1 (every slot) both give -1. End of stream has no
    // result and only has to return.
    EXPECT_EQ(raop_destroy_airplay_video(nullptr, 0), -1);
    EXPECT_EQ(raop_destroy_airplay_video(nullptr, -1), -1);
    raop_handle_eos(nullptr);
}

// Records which thread reported each video reset; may end sessions from inside the report.
struct ResetHost : RecordingHost {
    // Written by the callback and read by the tests, both under the host's lock.
    std::thread::id reset_thread;
    raop_t* raop = nullptr;
    bool end_all_on_reset = false;
};

void recording_video_reset(void* h, reset_type_e reason)
{
    // SetUp stores the host as a RecordingHost pointer in callbacks.host, so the void pointer goes
    // back through that type before the downcast.
    auto* host = static_cast<ResetHost*>(static_cast<RecordingHost*>(h));
    {
        std::lock_guard guard(host->lock);
        host->reset_thread = std::this_thread::get_id();
    }
    // Re-enters the receiver from inside its own report;
    // HostMayEndSessionsFromTheEndOfStreamReport relies on this.
    if (host->end_all_on_reset) raop_destroy_airplay_video(host->raop, -1);
    host->record("video_reset:" + std::to_string(reason));
}

class ReceiverVideoSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        callbacks = recording_callbacks(&host);
        // This is the base pointer that recording_video_reset casts back from.
        callbacks.host = static_cast<RecordingHost*>(&host);
        callbacks.video_reset = recording_video_reset;
        ReceiverOptions options;
        options.callbacks = &callbacks;
        raop = start_test_receiver(&host, options, &port);
        ASSERT_NE(raop, nullptr);
        host.raop = raop;
        ASSERT_EQ(airplay_video_slots(raop), "..........");
        ASSERT_EQ(current_video(raop), -1);
    }
    void TearDown() override
    {
        raop_destroy(raop);
        host.receiver_gone = true;
        EXPECT_EQ(host.late_calls, 0);
    }
    // Empties every slot first with -1, then fills the slots marked "x" and sets the current
    // index. For example, "x.x......." with current 0 fills slots 0 and 2. The final check proves
    // the layout was placed exactly.
    void arrange(const std::string& slots, int current)
    {
        raop_destroy_airplay_video(raop, -1);
        put_airplay_video(raop, slots);
        set_current_video(raop, current);
        ASSERT_EQ(airplay_video_slots(raop), slots);
    }
    ResetHost host;
    raop_host_callbacks_t callbacks{};
    raop_t* raop = nullptr;
    unsigned short port = 0;
};

// Each case starts from its own layout, where "x" marks a filled slot and "." an empty one. An
// index from 0 to 9 frees only that slot, and clears the current session only when it is that
// slot: "the current slot" ends slot 4 and leaves current at -1. Any negative index empties every
// slot. An index of 10 or more returns -1 and changes nothing. An already empty slot still returns
// 0.
TEST_F(ReceiverVideoSessions, DestroyEndsTheNamedSlotOrEverySlot)
{
    struct Case {
        const char* name;
        std::string before;
        int current;
        int index;
        int result;
        std::string after;
        int current_after;
    };
    const Case cases[] = {
        {"one slot", "xxxxxxxxxx", 4, 2, 0, "xx.xxxxxxx", 4},
        {"the current slot", "xxxxxxxxxx", 4, 4, 0, "xxxx.xxxxx", -1},
        {"the first slot", "xxxxxxxxxx", 9, 0, 0, ".xxxxxxxxx", 9},
        {"the last, current slot", "xxxxxxxxxx", 9, 9, 0, "xxxxxxxxx.", -1},
        {"an empty slot", "x.x.......", 0, 1, 0, "x.x.......", 0},
        {"every slot", "xxxxxxxxxx", 3, -1, 0, "..........", -1},
        {"every slot without a current one", "xx.xx.xx.x", -1, -1, 0, "..........", -1},
        {"any negative index means every slot", "x..x..x..x", 6, INT_MIN, 0, "..........", -1},
        {"just past the slots", "xxxxxxxxxx", 5, 10, -1, "xxxxxxxxxx", 5},
        {"far past the slots", "xxxxxxxxxx", 5, INT_MAX, -1, "xxxxxxxxxx", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.before, c.current);
        EXPECT_EQ(raop_destroy_airplay_video(raop, c.index), c.result);
        EXPECT_EQ(airplay_video_slots(raop), c.after);
        EXPECT_EQ(current_video(raop), c.current_after);
    }
    // Destroying slots never produces an end-of-stream report.
    EXPECT_EQ(host.count("video_reset:3"), 0);
}

TEST_F(ReceiverVideoSessions, EndOfStreamEndsTheCurrentSessionAndReportsOnTheCallersThread)
{
    struct Case {
        const char* name;
        std::string before;
        int current;
        std::string after;
    };
    // With a current session only that slot ends. With none, every slot is cleared, as in
    // "xx..xx..xx" becoming "..........". The current index is -1 afterwards in each case.
    const Case cases[] = {
        {"a current session", "xxxxxxxxxx", 3, "xxx.xxxxxx"},
        {"the last slot current", "x........x", 9, "x........."},
        {"no current session", "xx..xx..xx", -1, ".........."},
        {"no session at all", "..........", -1, ".........."},
    };
    // Reports are recorded across all cases, so the expected count grows by one per call, even
    // when no session exists at all.
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.before, c.current);
        raop_handle_eos(raop);
        // Reported before the call returns, on this thread.
        EXPECT_EQ(host.count("video_reset:3"), ++reports);
        std::lock_guard guard(host.lock);
        EXPECT_EQ(host.reset_thread, std::this_thread::get_id());
        EXPECT_EQ(airplay_video_slots(raop), c.after);
        EXPECT_EQ(current_video(raop), -1);
    }
}

TEST_F(ReceiverVideoSessions, HostMayEndSessionsFromTheEndOfStreamReport)
{
    arrange("xxxxxxxxxx", 0);
    host.end_all_on_reset = true;
    raop_handle_eos(raop);
    EXPECT_EQ(host.count("video_reset:3"), 1);
    EXPECT_EQ(airplay_video_slots(raop), "..........");
}

// The server thread fills slots and reads the current session under the receiver's lock
// while the host ends sessions; the address checker reports any session freed under it.
TEST_F(ReceiverVideoSessions, HostEndsSessionsWhileTheServerThreadUsesThem)
{
    constexpr int rounds = 20000;
    // Both threads pass the latch together, so their loops overlap as much as possible.
    std::latch both_ready(2);
    std::thread server([this, &both_ready] {
        both_ready.arrive_and_wait();
        size_t seen = 0;
        for (int i = 0; i < rounds; ++i) {
            std::lock_guard lock(raop->airplay_video_lock);
            int slot = i % RAOP_MAX_AIRPLAY_VIDEO;
            // Refills any slot the host emptied and makes one current if none is. It then reads
            // the current session's strings, so a session freed under the lock would be touched
            // here.
            if (!raop->airplay_video[slot]) raop->airplay_video[slot] = filled_airplay_video(raop, port);
            if (raop->current_video < 0) raop->current_video = slot;
            airplay_video_t* current = raop->airplay_video[raop->current_video];
            // Filled sessions carry media URIs (DestroyFreesEverythingTheSessionOwns checks for
            // two), so entry 0 exists.
            if (current) seen += std::strlen(current->uri_local_prefix) + std::strlen(current->media_data_store[0].uri);
        }
        EXPECT_GT(seen, 0u);
    });
    both_ready.arrive_and_wait();
    for (int i = 0; i < rounds; ++i) {
        // Rounds 0, 3, 6 and so on end the stream. The others destroy index i % 11 - 1, which
        // ranges from -1 to 9, so "every slot" and each single slot are all hit.
        if (i % 3 == 0)
            raop_handle_eos(raop);
        else
            raop_destroy_airplay_video(raop, i % (RAOP_MAX_AIRPLAY_VIDEO + 1) - 1);
    }
    server.join();
    // Counts the i in [0, 20000) divisible by 3: 0 through 19998 gives 6667, which equals (20000 +
    // 2) / 3.
    EXPECT_EQ(host.count("video_reset:3"), (rounds + 2) / 3);
}

// While the server thread holds the receiver's lock, neither entry point touches a slot.
TEST_F(ReceiverVideoSessions, EntryPointsWaitForTheServerThreadsLock)
{
    struct Case {
        const char* name;
        void (*call)(raop_t* raop);
        std::string after;
    };
    const Case cases[] = {
        {"destroy one", [](raop_t* r) { raop_destroy_airplay_video(r, 3); }, "xxx.xxxxxx"},
        {"destroy every", [](raop_t* r) { raop_destroy_airplay_video(r, -1); }, ".........."},
        {"end of stream", [](raop_t* r) { raop_handle_eos(r); }, "x.xxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange("xxxxxxxxxx", 1);
        std::mutex done_lock;
        std::condition_variable done_changed;
        bool done = false;
        // The test thread takes the lock itself, standing in for the server thread, before the
        // host thread starts.
        std::unique_lock server_holds(raop->airplay_video_lock);
        std::thread host_thread([&] {
            c.call(raop);
            std::lock_guard guard(done_lock);
            done = true;
            done_changed.notify_all();
        });
        {
            // A call that ignored the lock would finish well within this bound.
            std::unique_lock guard(done_lock);
            // wait_for returns false only when the timeout passes with done still false, meaning
            // the call is still blocked.
            EXPECT_FALSE(done_changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return done; }));
        }
        // While the lock is still held, all ten slots and current index 1 must be untouched.
        for (airplay_video_t* video : raop->airplay_video) EXPECT_NE(video, nullptr);
        EXPECT_EQ(raop->current_video, 1);
        // Releasing the lock lets the blocked call run. After the join, its effect matches the
        // case: slot 3 for destroy one, slot 1 (the current one) for end of stream.
        server_holds.unlock();
        host_thread.join();
        EXPECT_EQ(airplay_video_slots(raop), c.after);
    }
}

// The leak checker at exit tells whether the receiver left any session behind.
TEST_F(ReceiverVideoSessions, DestroyingTheReceiverFreesItsSessions)
{
    arrange("xxxxxxxxxx", 2);
    raop_destroy(raop);
    // Cleared so TearDown does not destroy the same receiver a second time.
    raop = nullptr;
}

}  // namespace
