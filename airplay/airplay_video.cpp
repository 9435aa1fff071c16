#include "airplay/airplay_video.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The server always listens on IPv4 and only sometimes on IPv6, so the player is sent to
// the IPv4 loopback address rather than a name that may resolve to "::1".
constexpr char LOCAL_HOST[] = "127.0.0.1";

}  // namespace

airplay_video_t* airplay_video_init(raop_t* raop, unsigned short http_port, const char* lang_audio,
                                    const char* lang_subtitles, const char* lang_system)
{
    auto* airplay_video = static_cast<airplay_video_t*>(std::calloc(1, sizeof(airplay_video_t)));
    if (!airplay_video) return nullptr;
    // "http://" + address + ":" + at most five digits + NUL.
    constexpr size_t prefix_size = sizeof "http://" + sizeof LOCAL_HOST + 1 + 5;
    airplay_video->uri_local_prefix = static_cast<char*>(std::malloc(prefix_size));
    if (!airplay_video->uri_local_prefix) {
        std::free(airplay_video);
        return nullptr;
    }
    std::snprintf(airplay_video->uri_local_prefix, prefix_size, "http://%s:%u", LOCAL_HOST,
                  static_cast<unsigned>(http_port));
    airplay_video->raop = raop;
    airplay_video->lang_audio = lang_audio;
    airplay_video->lang_subtitles = lang_subtitles;
    airplay_video->lang_system = lang_system;
    return airplay_video;
}

void airplay_video_destroy(airplay_video_t* airplay_video)
{
    if (!airplay_video) return;
    std::free(airplay_video->apple_session_id);
    std::free(airplay_video->playback_uuid);
    std::free(airplay_video->uri_prefix);
    std::free(airplay_video->uri_local_prefix);
    std::free(airplay_video->playback_location);
    std::free(airplay_video->master_playlist);
    if (airplay_video->media_data_store) {
        for (int i = 0; i < airplay_video->num_media_uri; ++i) {
            std::free(airplay_video->media_data_store[i].uri);
            std::free(airplay_video->media_data_store[i].media_playlist);
        }
        std::free(airplay_video->media_data_store);
    }
    std::free(airplay_video);
}
