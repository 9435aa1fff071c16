// The casting store's playlist processing: language tags, attributes, the URI table,
// the variant filter, the language choice and condensed-URL expansion, as tables.

#include "airplay/airplay_video.h"
#include "airplay/hls_playlist.h"
#include "airplay/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts a copy on the heap with strdup, because several functions below take the buffer, free or
// replace it, and are paired with std::free.
char* dup(const std::string& text)
{
    return strdup(text.c_str());
}

// Frees the returned C string after copying it; a null result becomes "<null>", so a failed call
// shows up as a readable mismatch instead of a null passed to std::string.
std::string take(char* text)
{
    std::string out = text ? text : "<null>";
    std::free(text);
    return out;
}

TEST(HlsPlaylist, LanguageTagsMatchByPrefixAtASubtagBoundary)
{
    struct Case {
        const char* preferred;
        const char* available;
        bool match;
    };
    // Case and '-' versus '_' are ignored ("EN_gb" matches "en-GB"). The preferred tag must be a
    // prefix that ends at a subtag boundary, so "eng" is not "en", and a longer preferred tag or
    // an empty one never matches.
    const Case cases[] = {
        {"en", "en-GB", true}, {"EN_gb", "en-GB", true}, {"en-GB", "en", false}, {"en", "eng", false},
        {"en", "en", true},    {"en", "en_US", true},    {"", "en", false},      {"fr", "en", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match_hls_language(c.preferred, c.available), c.match) << c.preferred << " / " << c.available;
}

TEST(HlsPlaylist, H264RateFromTheLevel)
{
    // The last two hex digits of an avc1 string decide: 2A, 2a and 33 give 60, 29 gives 30. Too
    // short a string, an hvc1 string, or a list whose first codec is avc1.64001F falls back to 30.
    const std::pair<const char*, int> cases[] = {
        {"avc1.64002A", 60}, {"avc1.640029", 30},   {"avc1.64002a", 60},          {"avc1.640033", 60},
        {"avc1.6400", 30},   {"hvc1.2.4.L153", 30}, {"avc1.64001F,mp4a.40.2", 30}};
    for (const auto& [codec, fps] : cases) EXPECT_EQ(deduce_h264_fps(codec), fps) << codec;
}

TEST(HlsPlaylist, AttributeValues)
{
    struct Case {
        const char* list;
        const char* name;
        size_t size;
        bool found;
        const char* value;
    };
    // Quotes are stripped, and an unquoted value ends at a comma or a line end. Size 4 keeps three
    // characters and the terminator. An unterminated quote runs to the end. An empty quoted value
    // counts as not found.
    const Case cases[] = {
        {"#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE=\"en\"", "LANGUAGE=", 64, true, "en"},
        {"#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE=\"en\"", "TYPE=", 64, true, "AUDIO"},
        {"RESOLUTION=1920x1080,CODECS=\"avc1.64002A,mp4a.40.2\"", "CODECS=", 64, true, "avc1.64002A,mp4a.40.2"},
        {"RESOLUTION=1920x1080,CODECS=\"avc1\"", "RESOLUTION=", 64, true, "1920x1080"},
        // Only at the start or after "," or ":" does a name count.
        {"XRESOLUTION=1,A=2", "RESOLUTION=", 64, false, ""},
        {"A=1,NAME=\"\"", "NAME=", 64, false, ""},
        {"A=abcdef\r\nB=2", "A=", 64, true, "abcdef"},
        {"A=abcdef", "A=", 4, true, "abc"},
        {"A=\"unterminated", "A=", 64, true, "unterminated"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // `buffer` is never initialised here, so every case, including not found, relies on
        // get_attr_value writing at least a terminator.
        EXPECT_EQ(get_attr_value(c.list, c.name, buffer, c.size), c.found) << c.list;
        EXPECT_STREQ(buffer, c.value) << c.list;
    }
}

TEST(HlsPlaylist, ListsAreCutAtTheirSeparator)
{
    // A trailing separator adds no entry, an inner empty field does, and an empty string gives a
    // count of 0.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"en:fr:de", {"en", "fr", "de"}}, {"en:", {"en"}}, {"en", {"en"}}, {"", {}}, {"a::b", {"a", "", "b"}}};
    for (const auto& [text, expected] : cases) {
        std::string copy = text;
        int count = -1;
        // A writable copy is passed and only the pointer array is freed afterwards, so the entries
        // are expected to point into `copy`.
        char** list = unpack_list(copy.data(), ':', &count);
        std::vector<std::string> got(list, list + count);
        EXPECT_EQ(got, expected) << text;
        std::free(list);
    }
}

TEST(HlsPlaylist, MediaPlaylistAnalysis)
{
    struct Case {
        const char* text;
        int chunks;
        float duration;
        bool endlist;
    };
    // The chunk count and the total are the sum over #EXTINF lines (5.5 + 4.5 = 10). Endlist is
    // reported only when #EXT-X-ENDLIST follows the last chunk.
    const Case cases[] = {
        {"#EXTM3U\n#EXTINF:5.5,\na.ts\n#EXTINF:4.5,\nb.ts\n#EXT-X-ENDLIST\n", 2, 10.0f, true},
        {"#EXTM3U\n#EXTINF:6,\na.ts\n", 1, 6.0f, false},
        {"#EXTM3U\n#EXT-X-ENDLIST\n#EXTINF:6,\na.ts\n", 1, 6.0f, false},
        {"#EXTM3U\n", 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        // Both outputs start on values the function must overwrite, so even the empty playlist
        // proves it writes 0 and false.
        float duration = -1;
        bool endlist = true;
        EXPECT_EQ(analyze_media_playlist(c.text, &duration, &endlist), c.chunks) << c.text;
        EXPECT_FLOAT_EQ(duration, c.duration) << c.text;
        EXPECT_EQ(endlist, c.endlist) << c.text;
    }
}

TEST(HlsPlaylist, UriTableAndItsLimits)
{
    const std::string prefix = "http://s/v";
    std::string many;
    // The loop runs to HLS_MEDIA_URI_MAX inclusive, one URI more than the table allows.
    for (int i = 0; i <= HLS_MEDIA_URI_MAX; ++i) many += prefix + "/" + std::to_string(i) + ".m3u8\n";
    struct Case {
        std::string master;
        int result;
        std::vector<std::string> uris;
    };
    // Lines without the prefix, such as "x", are skipped and a query string is cut off. A foreign
    // http URI gives -1, a prefixed URI that is not .m3u8 gives 1, and too many or too long URIs
    // give -1, each with no table.
    const Case cases[] = {
        {"#EXTM3U\n" + prefix + "/a.m3u8\nx\n" + prefix + "/b.m3u8?q=1\n", 0, {prefix + "/a.m3u8", prefix + "/b.m3u8"}},
        {"#EXTM3U\nhttp://other/a.m3u8\n", -1, {}},
        {"#EXTM3U\n" + prefix + "/a.m3u8\n" + prefix + "/b.ts\n", 1, {}},
        {many, -1, {}},
        {prefix + std::string(HLS_URI_MAX, 'x') + ".m3u8", -1, {}},
    };
    for (const Case& c : cases) {
        char** table = nullptr;
        // If count stays at -1 on failure, the collecting loop does nothing and free gets the null
        // table.
        int count = -1;
        EXPECT_EQ(
            create_media_uri_table(prefix.c_str(), c.master.c_str(), static_cast<int>(c.master.size()), &table, &count),
            c.result)
            << c.master.substr(0, 60);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) {
            got.emplace_back(table[i]);
            std::free(table[i]);
        }
        std::free(table);
        EXPECT_EQ(got, c.uris);
    }
}

TEST(HlsPlaylist, MasterPlaylistPointsAtTheLocalPrefix)
{
    std::string master = "#EXTM3U\nhttp://s/v/a.m3u8\nhttp://s/v/b.m3u8\n";
    // Each occurrence of the remote prefix is replaced by the local address, and the rest of every
    // line is kept.
    EXPECT_EQ(take(adjust_master_playlist(master.c_str(), static_cast<int>(master.size()), "http://s/v",
                                          "http://127.0.0.1:7000")),
              "#EXTM3U\nhttp://127.0.0.1:7000/a.m3u8\nhttp://127.0.0.1:7000/b.m3u8\n");
}

TEST(HlsPlaylist, VariantFilter)
{
    const std::string master =
        "#EXTM3U\r\n\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,CODECS=\"avc1.64002A\",FRAME-RATE=60\r\nhi.m3u8\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1280x720,CODECS=\"avc1.64001F\",FRAME-RATE=30\r\nmid.m3u8\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,CODECS=\"avc1.640028\"\r\nfull30.m3u8\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=3840x2160,CODECS=\"hvc1.2.4.L153\",FRAME-RATE=30\r\nuhd.m3u8\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=640x360,CODECS=\"mp4v.20.9\"\r\nold.m3u8\r\n"
        "#EXT-X-STREAM-INF:RESOLUTION=640x360,CODECS=\"avc1.64001E\",FRAME-RATE=120\r\nfast.m3u8\r\n";
    struct Case {
        const char* filter;
        const char* kept;  // the URI lines that stay, in order
    };
    // Each entry is a codec, then a height limit and an optional second limit. "AVC:1080,720"
    // drops the 1080p60 variant while "AVC:1080,2000" keeps it. An HEVC limit removes uhd. Limits
    // for other codecs leave AVC and HEVC alone, and old (mp4v) and fast (120 fps) are dropped in
    // every case.
    const Case cases[] = {
        {"AVC:1080,720", "mid full30 uhd"},     {"AVC:1080,720;HEVC:1080", "mid full30"}, {"AVC:720", "mid uhd"},
        {"AVC:1080,2000", "hi mid full30 uhd"},  // a second limit above the first keeps everything
        {"VP9:100", "hi mid full30 uhd"},
    };
    logger_t* logger = logger_init();
    for (const Case& c : cases) {
        char* text = dup(master);
        // The pointer is passed by address because the filter may replace the buffer; the return
        // value 1 means a filter was applied.
        ASSERT_EQ(filter_master_playlist(&text, c.filter, logger), 1) << c.filter;
        std::string got;
        for (const char* name : {"hi", "mid", "full30", "uhd", "old", "fast"}) {
            // The search needs a "\n" right before and after each URI, so it also depends on the
            // CRs and blank lines being gone, as checked just below.
            if (std::strstr(text, (std::string("\n") + name + ".m3u8\n").c_str()))
                got += (got.empty() ? "" : " ") + std::string(name);
        }
        EXPECT_EQ(got, c.kept) << c.filter;
        EXPECT_EQ(std::strchr(text, '\r'), nullptr);
        EXPECT_EQ(std::strstr(text, "\n\n"), nullptr);
        std::free(text);
    }
    char* text = dup(master);
    // With no filter the result is 0 and the text comes back byte for byte, CRs and blank lines
    // included.
    EXPECT_EQ(filter_master_playlist(&text, nullptr, logger), 0);
    EXPECT_EQ(text, master);
    std::free(text);
    logger_destroy(logger);
}

TEST(HlsPlaylist, MediaEntriesLinkDuplicatesAndReadTheirHeader)
{
    airplay_video_t* video = airplay_video_init(nullptr, 7000, nullptr, nullptr, nullptr);
    ASSERT_NE(video, nullptr);
    char** uris = static_cast<char**>(std::malloc(3 * sizeof(char*)));
    uris[0] = dup("http://s/v/a.m3u8");
    uris[1] = dup("http://s/v/b.m3u8");
    uris[2] = dup("http://s/v/a.m3u8");
    // The URI strings and the array are never freed here, so the store is expected to own them
    // after this call.
    ASSERT_EQ(create_media_data_store(video, uris, 3), 0);
    const char* header = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4,\n";
    // Results: 0 stores a new entry, -2 means entry 0 is already filled, -1 means the index is out
    // of range, and 1 means entry 2 repeats entry 0's URI and is linked to it instead.
    EXPECT_EQ(store_media_playlist(video, dup(header), 1, 4.0f, false, 0), 0);
    EXPECT_EQ(store_media_playlist(video, dup("x"), 1, 1.0f, false, 0), -2);
    EXPECT_EQ(store_media_playlist(video, dup("x"), 1, 1.0f, false, 3), -1);
    EXPECT_EQ(store_media_playlist(video, dup("x"), 1, 1.0f, false, -1), -1);
    EXPECT_EQ(store_media_playlist(video, dup("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n"), 2, 8.0f, true, 1), 0);
    EXPECT_EQ(store_media_playlist(video, dup("dup"), 1, 1.0f, false, 2), 1);
    // The header is read when stored: #EXT-X-VERSION:3, VOD as type 1, EVENT as type 2, media
    // sequence 7.
    EXPECT_EQ(video->media_data_store[0].version, 3);
    EXPECT_EQ(video->media_data_store[0].playlist_type, 1);
    EXPECT_EQ(video->media_data_store[0].media_sequence, 7);
    EXPECT_EQ(video->media_data_store[1].playlist_type, 2);
    EXPECT_EQ(video->media_data_store[2].link, 0);
    int chunks = 0;
    float duration = 0;
    // Lookup is by the path after the host, so "/v/b.m3u8" finds entry 1.
    EXPECT_STREQ(get_media_playlist(video, &chunks, &duration, "/v/b.m3u8"), "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n");
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(get_media_playlist(video, &chunks, &duration, "/v/c.m3u8"), nullptr);
    // 4.0 is entry 0's duration, not the 8.0 stored for entry 1.
    EXPECT_FLOAT_EQ(get_duration(video), 4.0f);
    EXPECT_STREQ(get_media_uri_by_num(video, 1), "http://s/v/b.m3u8");
    EXPECT_EQ(get_media_uri_by_num(video, 3), nullptr);
    // Request IDs count up from 1 on each call.
    EXPECT_EQ(get_next_FCUP_RequestID(video), 1);
    EXPECT_EQ(get_next_FCUP_RequestID(video), 2);

    char** too_many = static_cast<char**>(std::calloc(HLS_MEDIA_URI_MAX + 1, sizeof(char*)));
    // An oversized list is refused and the earlier three entries are gone, so a failed call still
    // empties the store.
    EXPECT_EQ(create_media_data_store(video, too_many, HLS_MEDIA_URI_MAX + 1), -1);
    EXPECT_EQ(get_num_media_uri(video), 0);
    airplay_video_destroy(video);
}

// The language choice: which AUDIO and SUBTITLES lines stay, and with which defaults.
TEST(HlsPlaylist, LanguageChoice)
{
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,URI=\"en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"fr\",DEFAULT=NO,AUTOSELECT=YES,URI=\"fr.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"de\",DEFAULT=NO,AUTOSELECT=NO,URI=\"de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"fr\",DEFAULT=NO,AUTOSELECT=YES,URI=\"sfr.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"de-AT\",DEFAULT=NO,URI=\"sde.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
    struct Case {
        const char* audio;
        const char* subtitles;
        const char* system;
        const char* audio_kept;
        const char* subtitle_kept;
        bool subtitle_default;
    };
    const Case cases[] = {
        // Requested audio chooses; subtitles follow the audio list when none are requested.
        {"fr", nullptr, "en", "fr", "fr", false},
        {"de:fr", "de", "en", "de", "de-AT", true},
        // System languages skip AUTOSELECT=NO lines, and a tag is shortened until it matches.
        {nullptr, nullptr, "de-CH:fr-CA-x-long", "fr", "de-AT", false},
        // Nothing matches: the DEFAULT=YES audio stays, and the subtitles become default.
        {nullptr, nullptr, "ja", "en", "", false},
    };
    for (const Case& c : cases) {
        // The three lists are colon-separated: requested audio, requested subtitles and system
        // languages.
        airplay_video_t* video = airplay_video_init(nullptr, 7000, c.audio, c.subtitles, c.system);
        // The function takes the heap copy and returns the text to free, either the same buffer or
        // a new one.
        char* out = select_master_playlist_language(video, dup(master));
        std::string text = take(out);
        std::string audio_kept, subtitle_kept;
        bool subtitle_default = false;
        // In every case exactly one of the three audio lines is expected to survive.
        for (const std::string& line : {std::string("en"), std::string("fr"), std::string("de")}) {
            if (text.find("TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"" + line + "\"") != std::string::npos)
                audio_kept += (audio_kept.empty() ? "" : " ") + line;
        }
        for (const std::string& line : {std::string("fr"), std::string("de-AT")}) {
            size_t at = text.find("TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"" + line + "\"");
            if (at == std::string::npos) continue;
            subtitle_kept += (subtitle_kept.empty() ? "" : " ") + line;
            std::string rest = text.substr(at, text.find('\n', at) - at);
            // A chosen subtitle line either gets ",DEFAULT=YES,AUTOSELECT=YES" or loses its
            // DEFAULT=NO form; never both.
            subtitle_default = rest.find(",DEFAULT=YES,AUTOSELECT=YES") != std::string::npos;
            EXPECT_EQ(rest.find("DEFAULT=NO,AUTOSELECT=YES"), std::string::npos) << rest;
        }
        SCOPED_TRACE(std::string(c.audio ? c.audio : "-") + " " + (c.system ? c.system : "-"));
        EXPECT_EQ(audio_kept, c.audio_kept);
        // An empty expectation skips the subtitle checks, as in the "ja" case.
        if (*c.subtitle_kept) {
            EXPECT_EQ(subtitle_kept, c.subtitle_kept);
            EXPECT_EQ(subtitle_default, c.subtitle_default);
        }
        EXPECT_NE(text.find("#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"), std::string::npos);
        // Kept audio lines carry exactly one pair of selection attributes.
        size_t audio_line = text.find("TYPE=AUDIO");
        // Only the first remaining audio line is checked. Its old DEFAULT and AUTOSELECT are
        // removed and the pair is appended after the URI's closing quote.
        std::string line = text.substr(audio_line, text.find('\n', audio_line) - audio_line);
        EXPECT_TRUE(line.ends_with("\",DEFAULT=YES,AUTOSELECT=YES")) << line;
        EXPECT_EQ(line.find("DEFAULT"), line.rfind("DEFAULT")) << line;
        airplay_video_destroy(video);
    }
    // One language each: nothing to remove, the same string comes back.
    airplay_video_t* video = airplay_video_init(nullptr, 7000, "en", nullptr, nullptr);
    char* single = dup("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE=\"en\",DEFAULT=YES\n");
    EXPECT_EQ(select_master_playlist_language(video, single), single);
    std::free(single);
    airplay_video_destroy(video);
}

TEST(HlsPlaylist, CondensedUrlsAreWrittenOut)
{
    const std::string tag =
        "#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"https://h/vp\",PARAMS=\"sq,rn\",PREFIX=\"seg/\"\n";
    struct Case {
        std::string playlist;
        int segments;
        const char* expected;
    };
    // PREFIX is cut from each segment line, and the remaining fields are paired in order with the
    // PARAMS names under BASE-URI: "seg/1/10" gives ".../sq/1/rn/10". A count of 0 or no tag
    // leaves the segments as they are, and a missing PREFIX or empty BASE-URI gives null.
    const Case cases[] = {
        {tag + "#EXTINF:5,\nseg/1/10\n#EXTINF:5,\nseg/2/20\n#EXT-X-ENDLIST\n", 2,
         "#EXTINF:5,\nhttps://h/vp/sq/1/rn/10\n#EXTINF:5,\nhttps://h/vp/sq/2/rn/20\n#EXT-X-ENDLIST\n"},
        {tag + "#EXTINF:5,\nseg/1/10\n", 0, "#EXTINF:5,\nseg/1/10\n"},
        {"#EXTM3U\n#EXTINF:5,\nseg/1/10\n", 1, "#EXTINF:5,\nseg/1/10\n"},
        {"#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"https://h/vp\",PARAMS=\"sq\"\n#EXTINF:5,\nx\n", 1, nullptr},
        {"#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"\",PARAMS=\"sq\",PREFIX=\"s\"\n#EXTINF:5,\nx\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        char* out = adjust_yt_condensed_playlist(c.playlist.c_str(), c.segments);
        if (!c.expected) {
            EXPECT_EQ(out, nullptr) << c.playlist;
            std::free(out);
            continue;
        }
        ASSERT_NE(out, nullptr) << c.playlist;
        std::string text = take(out);
        // Only the end is compared, because the tag line at the top may be changed or removed.
        EXPECT_TRUE(text.ends_with(c.expected)) << text;
    }
    // Expansion is bounded: many segments with a long base URI cannot grow without limit.
    std::string big =
        "#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"" + std::string(2000, 'b') + "\",PARAMS=\"p\",PREFIX=\"s/\"\n";
    for (int i = 0; i < 4000; ++i) big += "#EXTINF:1,\ns/" + std::to_string(i) + "\n";
    // 4000 segments with a 2000-character base would need about 8 MB, and the expected result is
    // null, so there is nothing to free.
    EXPECT_EQ(adjust_yt_condensed_playlist(big.c_str(), 4000), nullptr);
}

}  // namespace
