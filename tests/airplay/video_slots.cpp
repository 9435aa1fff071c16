/*
 * Test helpers that fill and read a receiver's AirPlay video session slots directly, in place of
 * the play requests the server thread would handle. filled_airplay_video builds a session through
 * airplay_video_init and then sets its listed string fields and a two-entry media store, each from
 * its own heap allocation. put_airplay_video swaps fresh sessions into chosen slots, and the other
 * helpers report which slots are occupied and which index is current. Every helper that touches
 * the slots or current_video holds raop->airplay_video_lock for its whole body, so it does not
 * race the receiver's own threads.
 */
#include "tests/airplay/video_slots.h"

#include "airplay/airplay_video.h"
#include "airplay/raop_internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Returns a malloc'd copy that includes the terminator, or null if the allocation fails.
char* copy(const char* text)
{
    size_t size = std::strlen(text) + 1;
    auto* result = static_cast<char*>(std::malloc(size));
    if (result) std::memcpy(result, text, size);
    return result;
}

}  // namespace

airplay_video_t* filled_airplay_video(raop_t* raop, unsigned short port)
{
    airplay_video_t* video = airplay_video_init(raop, port, "en:fr", "de", "en-GB");
    if (!video) return nullptr;
    video->apple_session_id = copy("session-1");
    video->playback_uuid = copy("2E1C4B7A-0000-4000-8000-000000000001");
    video->uri_prefix = copy("http://sender.invalid/hls");
    video->playback_location = copy("http://127.0.0.1:7000/master.m3u8");
    video->master_playlist = copy("#EXTM3U\n");
    // calloc zero-fills both entries, so each field not set below stays zero; the second entry
    // gets only a uri and link = 1.
    video->media_data_store = static_cast<media_item_t*>(std::calloc(2, sizeof(media_item_t)));
    if (video->media_data_store) {
        video->num_media_uri = 2;
        video->media_data_store[0].uri = copy("http://sender.invalid/hls/a.m3u8");
        video->media_data_store[0].media_playlist = copy("#EXTM3U\n#EXTINF:6.0,\na.ts\n");
        video->media_data_store[1].uri = copy("http://sender.invalid/hls/b.m3u8");
        video->media_data_store[1].link = 1;
    }
    return video;
}

void put_airplay_video(raop_t* raop, const std::string& pattern)
{
    std::lock_guard lock(raop->airplay_video_lock);
    // Stops at the shorter of the slot count and the pattern. For "x.x", slots 0 and 2 get new
    // sessions and slot 1 is left exactly as it was, not cleared.
    for (int i = 0; i < RAOP_MAX_AIRPLAY_VIDEO && i < static_cast<int>(pattern.size()); ++i) {
        if (pattern[i] == '.') continue;
        // The old session in a filled slot is destroyed before it is replaced, so repeated calls
        // replace sessions rather than adding to them.
        airplay_video_destroy(raop->airplay_video[i]);
        raop->airplay_video[i] = filled_airplay_video(raop, raop->port);
    }
}

void set_current_video(raop_t* raop, int index)
{
    std::lock_guard lock(raop->airplay_video_lock);
    raop->current_video = index;
}

std::string airplay_video_slots(raop_t* raop)
{
    std::lock_guard lock(raop->airplay_video_lock);
    std::string slots;
    // Iterates the whole slot array, so the result always has one character per slot.
    for (airplay_video_t* video : raop->airplay_video) slots += video ? 'x' : '.';
    return slots;
}

int current_video(raop_t* raop)
{
    std::lock_guard lock(raop->airplay_video_lock);
    return raop->current_video;
}
