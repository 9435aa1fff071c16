/*
 * Rewrites and inspects HLS playlists. Master playlists can have their media URIs collected into a
 * table, their remote prefix swapped for a local one, variants dropped by a per-codec height
 * filter, and audio and subtitle renditions narrowed to one language each, chosen from requested
 * and then system languages. Media playlists are counted and timed by their #EXTINF entries, and a
 * condensed-URL form is expanded into full segment URIs. Results are malloc'd C strings the caller
 * frees; failures print a message and return null, -1 or the input unchanged, depending on the
 * function.
 */
#include "airplay/hls_playlist.h"

#include "airplay/airplay_video.h"
#include "airplay/logger.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The most parameter names a condensed-URL tag may list; with more, adjust_yt_condensed_playlist
// gives up.
constexpr int HLS_PARAMS_MAX = 32;
// System language tags are cut to this many characters before the system pass starts matching
// them.
constexpr size_t SYSTEM_TAG_MAX = 15;

enum MediaType { MEDIA_NONE, MEDIA_AUDIO, MEDIA_SUBTITLES, MEDIA_VIDEO, MEDIA_CLOSED_CAPTIONS };

// A malloc'd copy with terminator, to be released with free(); on failure it prints the given text
// and returns null.
char* to_c_string(const std::string& text, const char* failure)
{
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) {
        std::printf("%s", failure);
        return nullptr;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Empty items between adjacent separators are kept, but a trailing separator yields none: "a::b:"
// gives "a", "", "b", and empty text gives no items.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The attribute's value through get_attr_value, truncated to HLS_URI_MAX - 1 characters; empty
// when it is missing or empty.
std::string attr(const std::string& line, const char* name)
{
    char buffer[HLS_URI_MAX];
    return get_attr_value(line.c_str(), name, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// One line of a master playlist as the language choice sees it.
struct MediaLine {
    std::string text;
    MediaType type = MEDIA_NONE;
    std::string language;
    bool default_yes = false;
    bool autoselect_no = false;
    bool remove = false;
};

MediaType media_type(const std::string& value)
{
    if (value == "AUDIO") return MEDIA_AUDIO;
    if (value == "SUBTITLES") return MEDIA_SUBTITLES;
    if (value == "VIDEO") return MEDIA_VIDEO;
    if (value == "CLOSED-CAPTIONS") return MEDIA_CLOSED_CAPTIONS;
    return MEDIA_NONE;
}

struct PassResult {
    std::string chosen;
    // none_available means no line of the type has a usable language, so the caller skips the
    // later pass for that type.
    bool none_available = false;
    bool matched = false;
};

// One pass of the language choice over the lines of one media type.
PassResult language_pass(const std::vector<MediaLine>& lines, MediaType type, const std::vector<std::string>& preferred,
                         bool system)
{
    PassResult result;
    std::vector<std::string> available;
    for (const MediaLine& line : lines) {
        // Candidates are lines of this type with a LANGUAGE, in playlist order without repeats;
        // the system pass also drops AUTOSELECT=NO lines.
        if (line.type != type || line.language.empty() || (system && line.autoselect_no)) continue;
        bool seen = false;
        for (const auto& a : available) seen = seen || a == line.language;
        if (!seen) available.push_back(line.language);
    }
    std::string listed;
    for (const auto& a : available) listed += (listed.empty() ? "" : " ") + a;
    std::printf("%d available languages (%s%s) %s\n", static_cast<int>(available.size()),
                type == MEDIA_AUDIO ? "AUDIO" : "SUBTITLES", system ? ", AUTOSELECT" : "", listed.c_str());
    result.none_available = available.empty();
    // Preferences are tried in their own order, so the first preferred language present wins,
    // whatever order the playlist lists languages in.
    for (const std::string& wanted : preferred) {
        std::string tag = system ? wanted.substr(0, SYSTEM_TAG_MAX) : wanted;
        while (!tag.empty()) {
            for (const auto& a : available) {
                if (match_hls_language(tag.c_str(), a.c_str())) {
                    result.chosen = a;
                    result.matched = true;
                    return result;
                }
            }
            // A requested tag is tried once; a system tag is shortened at its last dash until it
            // matches or runs out: "en-GB-oxendict" tries "en-GB-oxendict", then "en-GB", then
            // "en".
            if (!system) break;
            size_t dash = tag.rfind('-');
            tag = dash == std::string::npos ? std::string() : tag.substr(0, dash);
        }
    }
    return result;
}

// Drops the DEFAULT/AUTOSELECT attributes of a line, each with the comma that follows it
// (or, for the last attribute, the comma before it).
std::string without_selection_attributes(std::string line)
{
    static const char* const names[] = {"DEFAULT=YES", "DEFAULT=NO", "AUTOSELECT=YES", "AUTOSELECT=NO"};
    for (const char* name : names) {
        size_t length = std::strlen(name);
        size_t at = 0;
        while ((at = line.find(name, at)) != std::string::npos) {
            // A match counts only as a whole attribute, preceded by the start, ',' or ':' and
            // followed by the end, ',' or '\r', so "XDEFAULT=YES" is left alone.
            bool starts = at == 0 || line[at - 1] == ',' || line[at - 1] == ':';
            size_t end = at + length;
            bool ends = end == line.size() || line[end] == ',' || line[end] == '\r';
            if (!starts || !ends) {
                at = end;
                continue;
            }
            // Example: "TYPE=AUDIO,DEFAULT=YES,NAME=a" becomes "TYPE=AUDIO,NAME=a", and a final
            // "NAME=a,AUTOSELECT=NO" becomes "NAME=a". at is not advanced, so the text that now
            // sits there is checked next.
            if (end < line.size() && line[end] == ',')
                line.erase(at, length + 1);
            else if (at > 0 && line[at - 1] == ',')
                line.erase(at - 1, length + 1);
            else
                line.erase(at, length);
        }
    }
    return line;
}

// The name comes from the start of the CODECS value, so only its first codec decides; any other
// codec gives false and the variant is dropped.
bool codec_name(const std::string& codecs, const char** name)
{
    if (starts_with(codecs, "avc1"))
        *name = "AVC";
    else if (starts_with(codecs, "hvc1") || starts_with(codecs, "hev1"))
        *name = "HEVC";
    else if (starts_with(codecs, "vp09"))
        *name = "VP9";
    else if (starts_with(codecs, "av01"))
        *name = "AV1";
    else
        return false;
    return true;
}

// Whether a variant stays under the filter's limits for its codec.
bool keep_variant(const std::string& info, const char* filter)
{
    std::string resolution = attr(info, "RESOLUTION="), codecs = attr(info, "CODECS="),
                frame_rate = attr(info, "FRAME-RATE=");
    size_t x = resolution.find('x');
    long height = x == std::string::npos ? 0 : std::strtol(resolution.c_str() + x + 1, nullptr, 10);
    // The frame rate is FRAME-RATE when present, else the AVC estimate from deduce_h264_fps, else
    // 30.
    double rate = 30.0;
    if (!frame_rate.empty())
        rate = std::strtod(frame_rate.c_str(), nullptr);
    else if (starts_with(codecs, "avc1") && codecs.size() > 10)
        rate = deduce_h264_fps(codecs.c_str());
    const char* name = nullptr;
    // Unknown codecs and rates above 60 are always dropped, whatever the filter says.
    if (!codec_name(codecs, &name) || rate > 60.0) return false;
    bool high_rate = rate > 30.0;
    std::string key = std::string(name) + ":";
    // The filter is read as "NAME:limit" or "NAME:limit,high_limit"; a match preceded by a letter
    // belongs to a longer name, so "AVC:" inside "HEVC:" is passed over.
    const char* spec = std::strstr(filter, key.c_str());
    // "AVC:" also sits inside "HEVC:"-free text only once; a name preceded by a letter is another codec.
    while (spec && spec != filter && std::isalpha(static_cast<unsigned char>(spec[-1])))
        spec = std::strstr(spec + 1, key.c_str());
    // A codec absent from the filter, or with no number after its name, is kept.
    if (!spec) return true;
    const char* digits = spec + key.size();
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return true;
    char* end = nullptr;
    long limit = std::strtol(digits, &end, 10);
    long high_limit = limit;
    if (*end == ',' && std::isdigit(static_cast<unsigned char>(end[1]))) {
        high_limit = std::strtol(end + 1, nullptr, 10);
        // A second limit above the first keeps the variant, whatever its height.
        if (high_limit > limit) return true;
    }
    // Example: filter "HEVC:1080,720" drops an HEVC 1920x1080 variant at 50 fps, because 1080
    // stays within 1080 but exceeds 720 for rates above 30, and keeps it at 25 fps.
    return !(height > limit || (high_rate && height > high_limit));
}

}  // namespace

// The match ignores case and treats '_' as '-'. preferred must be all of available, or a prefix of
// it that ends at a '-' or '_': "en" matches "EN_us" and "en" but not "eng", and "en-US" does not
// match "en".
bool match_hls_language(const char* preferred, const char* available)
{
    if (!preferred || !available || !*preferred) return false;
    size_t i = 0;
    for (; preferred[i] && available[i]; ++i) {
        char p = static_cast<char>(std::tolower(static_cast<unsigned char>(preferred[i])));
        char a = static_cast<char>(std::tolower(static_cast<unsigned char>(available[i])));
        if (p == '_') p = '-';
        if (a == '_') a = '-';
        if (p != a) return false;
    }
    if (preferred[i]) return false;
    return available[i] == '\0' || available[i] == '-' || available[i] == '_';
}

// Reads the hex value from the tenth character on: "avc1.64002A" gives 0x2A = 42 and so 60,
// "avc1.64001F" gives 31 and so 30. Strings of 10 characters or fewer give 30.
int deduce_h264_fps(const char* codec)
{
    if (!codec || std::strncmp(codec, "avc1", 4) != 0 || std::strlen(codec) <= 10) return 30;
    return std::strtol(codec + 9, nullptr, 16) >= 42 ? 60 : 30;
}

bool get_attr_value(const char* attributes, const char* name, char* buffer, size_t size)
{
    if (!attributes || !name || !buffer || size == 0) return false;
    buffer[0] = '\0';
    size_t name_length = std::strlen(name);
    const char* at = attributes;
    while ((at = std::strstr(at, name))) {
        // A match must start the text or follow ',' or ':', so "NAME=" is not found inside
        // "XNAME=".
        if (at == attributes || at[-1] == ',' || at[-1] == ':') break;
        at += 1;
    }
    if (!at) return false;
    const char* value = at + name_length;
    // A quoted value runs to its closing quote and an unquoted one to the next comma; either stops
    // at a line end.
    bool quoted = *value == '"';
    if (quoted) ++value;
    size_t n = 0;
    for (; value[n] && value[n] != '\r' && value[n] != '\n'; ++n) {
        if (quoted ? value[n] == '"' : value[n] == ',') break;
    }
    size_t kept = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, value, kept);
    buffer[kept] = '\0';
    // The value is truncated to size - 1 characters; an empty value also gives false.
    return kept > 0;
}

// Splits text in place by writing terminators over the separators. The malloc'd list points into
// text, so only the list is freed and text must outlive it. "a,,b," gives "a", "", "b".
char** unpack_list(char* text, char separator, int* count)
{
    *count = 0;
    if (!text || !*text) return nullptr;
    int items = 1;
    for (char* p = text; *p; ++p) {
        if (*p == separator && p[1]) ++items;
    }
    auto** list = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(items)));
    if (!list) return nullptr;
    int n = 0;
    list[n++] = text;
    for (char* p = text; *p; ++p) {
        if (*p != separator) continue;
        *p = '\0';
        if (p[1]) list[n++] = p + 1;
    }
    *count = n;
    return list;
}

int analyze_media_playlist(const char* playlist, float* duration, bool* endlist)
{
    *duration = 0.0f;
    *endlist = false;
    if (!playlist) return 0;
    // One pass over the text: a search that measures the rest of the text at each segment
    // would take time in the square of a 4 MiB playlist.
    const std::string_view text(playlist);
    int count = 0;
    double total = 0.0;
    size_t last = 0;
    for (size_t at = text.find("#EXTINF:"); at != std::string_view::npos; at = text.find("#EXTINF:", at + 8)) {
        ++count;
        total += std::strtod(playlist + at + 8, nullptr);
        last = at;
    }
    *duration = static_cast<float>(total);
    *endlist = text.find("#EXT-X-ENDLIST", last) != std::string_view::npos;
    return count;
}

// Collects each URI, from uri_prefix up to and including the next "m3u8", into a calloc'd table of
// malloc'd strings the caller frees. Returns -1 when the prefix is absent, a URI exceeds
// HLS_URI_MAX or there are more than HLS_MEDIA_URI_MAX URIs. Returns 1, with nothing stored, when
// a prefix has no "m3u8" after it.
int create_media_uri_table(const char* uri_prefix, const char* master_playlist, int length, char*** table, int* count)
{
    *table = nullptr;
    *count = 0;
    if (!uri_prefix || !*uri_prefix || !master_playlist || length < 0) return -1;
    try {
        std::string_view text(master_playlist, static_cast<size_t>(length));
        std::vector<std::string> uris;
        size_t at = text.find(uri_prefix);
        if (at == std::string_view::npos) return -1;
        while (at != std::string_view::npos) {
            size_t end = text.find("m3u8", at);
            if (end == std::string_view::npos) return 1;
            end += 4;
            if (end - at > static_cast<size_t>(HLS_URI_MAX) || uris.size() >= static_cast<size_t>(HLS_MEDIA_URI_MAX))
                return -1;
            uris.emplace_back(text.substr(at, end - at));
            at = text.find(uri_prefix, end);
        }
        auto** out = static_cast<char**>(std::calloc(uris.size(), sizeof(char*)));
        if (!out) return -1;
        for (size_t i = 0; i < uris.size(); ++i) {
            out[i] = to_c_string(uris[i], "Memory allocation failure (uri)\n");
            if (!out[i]) {
                for (size_t j = 0; j < i; ++j) std::free(out[j]);
                std::free(out);
                return -1;
            }
        }
        *table = out;
        *count = static_cast<int>(uris.size());
        return 0;
    } catch (const std::bad_alloc&) {
        std::printf("Memory allocation failure (uri)\n");
        return -1;
    }
}

// Every occurrence of uri_prefix is replaced by local_prefix. The result is null when it would
// exceed HLS_PLAYLIST_MAX, checked after each replacement so the growth stops early.
char* adjust_master_playlist(const char* master_playlist, int length, const char* uri_prefix, const char* local_prefix)
{
    if (!master_playlist || !uri_prefix || !*uri_prefix || !local_prefix || length < 0) return nullptr;
    try {
        std::string_view text(master_playlist, static_cast<size_t>(length));
        std::string out;
        size_t from = 0, at = 0, prefix_length = std::strlen(uri_prefix);
        while ((at = text.find(uri_prefix, from)) != std::string_view::npos) {
            out.append(text.substr(from, at - from)).append(local_prefix);
            from = at + prefix_length;
            if (out.size() > static_cast<size_t>(HLS_PLAYLIST_MAX)) return nullptr;
        }
        out.append(text.substr(from));
        if (out.size() > static_cast<size_t>(HLS_PLAYLIST_MAX)) return nullptr;
        return to_c_string(out, "Memory allocation failure (new_master)\n");
    } catch (const std::bad_alloc&) {
        std::printf("Memory allocation failure (new_master)\n");
        return nullptr;
    }
}

// Returns 1 after replacing *master_playlist with the filtered copy and freeing the old one, or 0
// with the input left untouched. CRs and blank lines are dropped, and each remaining line ends in
// "\n".
int filter_master_playlist(char** master_playlist, const char* filter, logger_t* logger)
{
    if (!filter || !master_playlist || !*master_playlist) return 0;
    try {
        std::vector<std::string> lines;
        for (std::string line : split(*master_playlist, '\n')) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(std::move(line));
        }
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!starts_with(lines[i], "#EXT-X-STREAM-INF:")) {
                out += lines[i] + "\n";
                continue;
            }
            bool keep = keep_variant(lines[i], filter);
            logger_log(logger, LOGGER_DEBUG, "%s%s", keep ? "KEEP  :" : "REMOVE:", lines[i].c_str());
            // The line after a stream entry is taken as its URI and is kept or dropped with it.
            const std::string* uri = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
            if (keep) {
                out += lines[i] + "\n";
                if (uri) {
                    logger_log(logger, LOGGER_DEBUG, "       %s\n", uri->c_str());
                    out += *uri + "\n";
                }
            }
            // The URI line is skipped even when its entry is dropped, so it is never copied on its
            // own.
            if (uri) ++i;
        }
        char* copy = static_cast<char*>(std::malloc(out.size() + 1));
        if (!copy) {
            std::fprintf(stderr, "filter_master_playlist: failed to allocate filtered playlist\n");
            return 0;
        }
        std::memcpy(copy, out.c_str(), out.size() + 1);
        std::free(*master_playlist);
        *master_playlist = copy;
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "filter_master_playlist: failed to allocate filtered playlist\n");
        return 0;
    }
}

// Returns either master_playlist itself or a rebuilt copy; in the second case the original is
// freed, so the caller must take the result in place of the argument.
char* select_master_playlist_language(const airplay_video_t* airplay_video, char* master_playlist)
{
    if (!master_playlist) return nullptr;
    try {
        std::vector<MediaLine> lines;
        for (std::string& text : split(master_playlist, '\n')) {
            MediaLine line;
            line.text = std::move(text);
            if (line.text.find("TYPE=") != std::string::npos) {
                line.type = media_type(attr(line.text, "TYPE="));
                line.language = attr(line.text, "LANGUAGE=");
                std::string def = attr(line.text, "DEFAULT="), autoselect = attr(line.text, "AUTOSELECT=");
                // Any DEFAULT value other than NO counts as yes; only an explicit AUTOSELECT=NO
                // counts as no.
                line.default_yes = !def.empty() && def != "NO";
                line.autoselect_no = autoselect == "NO";
            }
            lines.push_back(std::move(line));
        }
        // Language lists are colon-separated, so "fr:en" requests French before English; a null
        // list is empty.
        auto list = [](const char* text) { return text ? split(text, ':') : std::vector<std::string>(); };
        std::vector<std::string> audio = list(airplay_video->lang_audio),
                                 subtitles = list(airplay_video->lang_subtitles),
                                 system = list(airplay_video->lang_system);
        std::printf(" (%d requested languages)\n", static_cast<int>(audio.size()));
        std::printf(" (%d requested languages (subtitles))\n", static_cast<int>(subtitles.size()));
        std::printf("%s (%d system languages)\n", airplay_video->lang_system ? airplay_video->lang_system : "",
                    static_cast<int>(system.size()));

        std::string audio_choice, subtitle_choice;
        bool audio_none = false, subtitles_none = false, audio_system_unmatched = false, subtitle_requested = false;
        if (!audio.empty()) {
            PassResult pass = language_pass(lines, MEDIA_AUDIO, audio, false);
            audio_choice = pass.chosen;
            audio_none = pass.none_available;
            if (!audio_choice.empty())
                std::printf("iteration 0 type='a',  selected language: %s\n", audio_choice.c_str());
        }
        // The system pass runs when the requested languages found nothing, unless no audio line
        // has a language at all. If it matches nothing, the first audio line marked DEFAULT that
        // has a language is used.
        if (audio_choice.empty() && !audio_none) {
            PassResult pass = language_pass(lines, MEDIA_AUDIO, system, true);
            audio_choice = pass.chosen;
            if (!pass.matched) {
                audio_system_unmatched = true;
                for (const MediaLine& line : lines) {
                    if (line.type == MEDIA_AUDIO && line.default_yes && !line.language.empty()) {
                        audio_choice = line.language;
                        break;
                    }
                }
            }
            if (!audio_choice.empty())
                std::printf("iteration 1 type='a',  selected language: %s\n", audio_choice.c_str());
        }
        // Subtitles use the requested audio languages when no subtitle languages are requested.
        const std::vector<std::string>& subtitle_wanted = subtitles.empty() ? audio : subtitles;
        if (!subtitle_wanted.empty()) {
            PassResult pass = language_pass(lines, MEDIA_SUBTITLES, subtitle_wanted, false);
            subtitle_choice = pass.chosen;
            subtitles_none = pass.none_available;
            // Set only when an explicitly requested subtitle language was found.
            subtitle_requested = !subtitle_choice.empty() && !subtitles.empty();
            if (!subtitle_choice.empty())
                std::printf("iteration 2 type='s',  selected language: %s\n", subtitle_choice.c_str());
        }
        if (subtitle_choice.empty() && !subtitles_none) {
            subtitle_choice = language_pass(lines, MEDIA_SUBTITLES, system, true).chosen;
            if (!subtitle_choice.empty())
                std::printf("iteration 3 type='s',  selected language: %s\n", subtitle_choice.c_str());
        }

        bool marked = false;
        for (MediaLine& line : lines) {
            const std::string* chosen = line.type == MEDIA_AUDIO       ? &audio_choice
                                        : line.type == MEDIA_SUBTITLES ? &subtitle_choice
                                                                       : nullptr;
            // Every line of a chosen type whose language differs is dropped, including lines of
            // that type without LANGUAGE; a type with no choice keeps all its lines.
            if (chosen && !chosen->empty() && line.language != *chosen) {
                line.remove = true;
                marked = true;
            }
        }
        // When nothing is dropped the playlist is returned untouched, its DEFAULT and AUTOSELECT
        // attributes included.
        if (!marked) return master_playlist;

        // Subtitles are switched on when asked for explicitly, when no audio was chosen, or when
        // audio fell back to the playlist's default.
        bool subtitle_default =
            !subtitle_choice.empty() && (subtitle_requested || audio_choice.empty() || audio_system_unmatched);
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const MediaLine& line = lines[i];
            if (line.remove) continue;
            std::string text = line.text;
            if (line.type == MEDIA_AUDIO || line.type == MEDIA_SUBTITLES) {
                bool cr = !text.empty() && text.back() == '\r';
                if (cr) text.pop_back();
                // The old selection attributes are replaced: kept audio lines get
                // DEFAULT=YES,AUTOSELECT=YES, subtitle lines follow subtitle_default, and a
                // trailing CR is put back after them.
                text = without_selection_attributes(text);
                bool on = line.type == MEDIA_AUDIO || subtitle_default;
                text += on ? ",DEFAULT=YES,AUTOSELECT=YES" : ",DEFAULT=NO,AUTOSELECT=NO";
                if (cr) text += '\r';
            }
            out += text;
            if (i + 1 < lines.size()) out += '\n';
        }
        // split() leaves no item for the text after a final line feed.
        if (!out.empty() && master_playlist[std::strlen(master_playlist) - 1] == '\n') out += '\n';
        char* rebuilt = to_c_string(out, "Memory allocation failure (new_playlist)\n");
        // On allocation failure the original playlist is returned and stays owned by the caller.
        if (!rebuilt) return master_playlist;
        std::free(master_playlist);
        return rebuilt;
    } catch (const std::bad_alloc&) {
        std::printf("Memory allocation failure (new_playlist)\n");
        return master_playlist;
    }
}

// Expands a condensed media playlist whose #YT-EXT-CONDENSED-URL tag comes before the first
// #EXTINF. For each of segments, the next PREFIX is replaced by BASE-URI and "/", and the values
// after it are labelled with the PARAMS names: BASE-URI "b", PARAMS "x,y" and PREFIX "p/" turn
// "p/1/2" into "b/x/1/y/2". The result is malloc'd; it is null when an attribute is missing,
// PARAMS lists too many names or the text outgrows HLS_PLAYLIST_MAX.
char* adjust_yt_condensed_playlist(const char* media_playlist, int segments)
{
    if (!media_playlist) return nullptr;
    try {
        std::string_view text(media_playlist);
        size_t first = text.find("#EXTINF");
        size_t tag = text.find("#YT-EXT-CONDENSED-URL");
        // With no segments, no tag, or a tag after the first #EXTINF, a plain copy is returned.
        if (segments <= 0 || tag == std::string_view::npos || (first != std::string_view::npos && tag > first))
            return to_c_string(std::string(text), "Memory allocation failure (playlist_copy)\n");
        size_t tag_end = text.find('\n', tag);
        std::string tag_line(
            text.substr(tag, tag_end == std::string_view::npos ? std::string_view::npos : tag_end - tag));
        std::string base = attr(tag_line, "BASE-URI="), params = attr(tag_line, "PARAMS="),
                    prefix = attr(tag_line, "PREFIX=");
        if (base.empty() || params.empty() || prefix.empty()) return nullptr;
        std::vector<std::string> names = split(params, ',');
        if (names.empty() || names.size() > static_cast<size_t>(HLS_PARAMS_MAX)) {
            std::printf("Memory allocation failure (params/params_size)\n");
            return nullptr;
        }
        // Everything before the first #EXTINF, the tag line included, is copied unchanged.
        std::string out(text.substr(0, first));
        size_t at = first == std::string_view::npos ? text.size() : first;
        for (int segment = 0; segment < segments; ++segment) {
            size_t found = text.find(prefix, at);
            // When there are fewer prefixes than segments the expansion ends there, and the rest
            // of the text is copied as it is.
            if (found == std::string_view::npos) break;
            out.append(text.substr(at, found - at)).append(base).append("/");
            at = found + prefix.size();
            bool last_segment = segment + 1 == segments;
            for (size_t n = 0; n < names.size(); ++n) {
                size_t end;
                if (n + 1 < names.size()) {
                    end = text.find('/', at);
                } else {
                    // The last value runs to the next #EXTINF, or to the end of the text for the
                    // final segment, so it carries the line break and any tags before that entry.
                    end = last_segment ? std::string_view::npos : text.find("#EXTINF", at);
                }
                if (end == std::string_view::npos) end = text.size();
                if (n > 0) out.append("/");
                out.append(names[n]).append("/").append(text.substr(at, end - at));
                // Skips the '/' between two values; after the last value, at stays on the text
                // that follows.
                at = end < text.size() && n + 1 < names.size() ? end + 1 : end;
            }
            if (out.size() > static_cast<size_t>(HLS_PLAYLIST_MAX)) return nullptr;
        }
        out.append(text.substr(at));
        if (out.size() > static_cast<size_t>(HLS_PLAYLIST_MAX)) return nullptr;
        return to_c_string(out, "Memory allocation failure (playlist_copy)\n");
    } catch (const std::bad_alloc&) {
        std::printf("Memory allocation failure (playlist_copy)\n");
        return nullptr;
    }
}
