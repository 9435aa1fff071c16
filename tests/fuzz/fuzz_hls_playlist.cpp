// A playlist as a sender returns it, through every step of the casting store. The language
// choice's lines on stdout go to /dev/null.
#include "airplay/airplay_video.h"
#include "airplay/hls_playlist.h"
#include "airplay/logger.h"
#include "tests/fuzz/quiet_stdout.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Each run uses the playlist text for every stage: the media analysis and expansion, the master
// filter, the language choice, the URI table and the per-index media store.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_quiet_stdout();
    // Static, so one logger is created for the process and shared by every run; it is never
    // destroyed.
    static logger_t* logger = logger_init();
    std::string text(reinterpret_cast<const char*>(data), size);
    // Cuts the text at its first NUL byte so that its size matches strlen of c_str(). Every call
    // below takes a C string; for example, the input "ab\0cd" becomes "ab".
    text.resize(std::strlen(text.c_str()));
    float duration = 0;
    bool endlist = false;
    int chunks = analyze_media_playlist(text.c_str(), &duration, &endlist);
    char* expanded = adjust_yt_condensed_playlist(text.c_str(), chunks);
    // The expanded playlist, when one is returned, must never exceed HLS_PLAYLIST_MAX characters.
    if (expanded && std::strlen(expanded) > static_cast<size_t>(HLS_PLAYLIST_MAX)) std::abort();
    std::free(expanded);
    airplay_video_t* video = airplay_video_init(nullptr, 7000, "en:fr", "de", "fr-CA:en");
    // A heap copy, because filter_master_playlist takes the pointer's address and can replace it.
    char* master = strdup(text.c_str());
    filter_master_playlist(&master, "AVC:1080,720;HEVC:2160", logger);
    // The returned pointer replaces master; the code below passes it to strlen and frees it.
    master = select_master_playlist_language(video, master);
    char** table = nullptr;
    int count = 0;
    int length = static_cast<int>(std::strlen(master));
    // The table is used only when this returns 0.
    if (create_media_uri_table("http", master, length, &table, &count) == 0) {
        std::free(adjust_master_playlist(master, length, "http", "http://127.0.0.1:7000"));
        if (create_media_data_store(video, table, count) == 0) {
            for (int i = 0; i < count; ++i)
                store_media_playlist(video, strdup(text.c_str()), chunks, duration, endlist, i);
            get_media_playlist(video, nullptr, nullptr, ".m3u8");
        }
    }
    std::free(master);
    airplay_video_destroy(video);
    return 0;
}
