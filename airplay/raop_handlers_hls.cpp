/*
 * Serves the HTTP side of a video session in which the host plays an HLS stream. A play request
 * either resumes a stored session or fills a slot of `raop->airplay_video` and makes it current.
 * For a relative master-playlist location, an FCUP request asks the sender for the master
 * playlist. Each later `/action` answer stores one playlist and then asks for the next media URI,
 * and only after the last one does the host get `hls_play` with a local master URL. The host's
 * player then fetches the rewritten playlists back through `http_handler_hls`. The slot array and
 * `current_video` are shared state guarded by `airplay_video_lock`; handlers collect their
 * decisions in a `HostCall` under the lock and make host callbacks and FCUP requests only after
 * releasing it.
 */
#include "airplay/raop_handlers_hls.h"

#include "airplay/airplay_video.h"
#include "airplay/hls_playlist.h"
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/raop_handlers_control.h"
#include "airplay/utils.h"
#include "platform/net/net_socket.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Path that marks a master playlist in a Content-Location or FCUP URL (matched as a substring),
// and the exact URL under which the host later fetches the rewritten master playlist.
constexpr char MASTER_PLAYLIST[] = "/master.m3u8";
// Checked with strstr against the whole list, so any process name that is a substring of this text
// counts as listed, and a name not found only causes a warning.
constexpr char SUPPORTED_HLS_PROC_NAMES[] = "YouTube;";
// On each new play, stored sessions shorter than this many seconds are destroyed; longer ones stay
// so a later play with the same uuid can resume them.
constexpr float KEEP_DURATION_SECONDS = 90.0f;
constexpr char PLIST_XML[] = "text/x-apple-plist+xml";

// Owns a parsed property list and releases it when the scope ends, so every early return in the
// handlers frees the request's list.
struct Plist {
    plist_t node = nullptr;
    ~Plist() { plist_free(node); }
};

// Owns a malloc'd C string, such as one from plist_text_copy or strdup, and frees it on scope
// exit; free of a null pointer does nothing.
struct Text {
    char* text = nullptr;
    ~Text() { std::free(text); }
};

void bad_request(http_response_t* response)
{
    http_response_init(response, "HTTP/1.1", 400, "Bad Request");
}

// Serializes the dictionary to XML and copies it into a malloc'd buffer of exactly `length` bytes
// with no terminator, so the dispatcher can free the body with free while the library's own buffer
// goes back through plist_to_xml_free. When serializing or copying fails the body is left unset,
// but the Content-Type header is still added.
void reply_xml(plist_t dict, http_response_t* response, char** body, int* body_length)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    if (xml && length > 0) {
        auto* copy = static_cast<char*>(std::malloc(length));
        if (copy) {
            std::memcpy(copy, xml, length);
            *body = copy;
            *body_length = static_cast<int>(length);
        }
    }
    plist_to_xml_free(xml);
    http_response_add_header(response, "Content-Type", PLIST_XML);
}

// The request body as a dictionary when its headers name a binary property list.
plist_t binary_plist_dict(logger_t* logger, http_request_t* request)
{
    // Searches the full header text rather than one header, so the marker counts wherever it
    // appears among the request's headers.
    char* headers = nullptr;
    http_request_get_header_string(request, &headers);
    bool binary = headers && std::strstr(headers, "x-apple-binary-plist");
    std::free(headers);
    if (!binary) return nullptr;
    plist_t plist = request_plist(logger, request);
    // A list that parses but is not a dictionary is freed here, so callers only ever see a
    // dictionary or null.
    if (plist && plist_get_node_type(plist) != PLIST_DICT) {
        plist_free(plist);
        return nullptr;
    }
    return plist;
}

// A key that is missing or holds a value of another type both give null, and a null dictionary
// gives null too, so lookups can chain through an optional parent such as `item(entry, "uuid",
// ...)`.
plist_t item(plist_t dict, const char* key, plist_type type)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    return node && plist_get_node_type(node) == type ? node : nullptr;
}

// The current session, checked; null (with the log line) when there is none. Lock held.
airplay_video_t* current_video(raop_t* raop)
{
    int current = raop->current_video;
    // The index is checked against the array bounds before it is used, since `current_video` is -1
    // whenever no session is current.
    if (current < 0 || current >= RAOP_MAX_AIRPLAY_VIDEO) {
        logger_log(raop->logger, LOGGER_ERR, "hls_get_current_video: failed to identify current_playlist");
        return nullptr;
    }
    if (!raop->airplay_video[current]) {
        logger_log(raop->logger, LOGGER_ERR, "hls_get_current_video: current_playlist %d is empty", current);
        return nullptr;
    }
    return raop->airplay_video[current];
}

// Caller holds the lock. Besides destroying the session, it nulls the slot and clears
// `current_video` when that slot was current, so no later lookup reaches the destroyed session.
void destroy_slot(raop_t* raop, int index, const char* reason_uuid, float duration)
{
    logger_log(raop->logger, LOGGER_INFO, "deleting playlist playback_uuid %s duration (seconds) %f",
               reason_uuid ? reason_uuid : "", static_cast<double>(duration));
    airplay_video_destroy(raop->airplay_video[index]);
    raop->airplay_video[index] = nullptr;
    if (raop->current_video == index) raop->current_video = -1;
}

// A number after the first "=" that follows "?"; 0 when there is none or it does not parse.
double query_value(const char* url)
{
    // Reads the value after the first "=" that comes after "?". For example "/scrub?position=12.5"
    // gives 12.5; "/rate?value=abc" and "/rate" both give 0, because strtod consumed nothing or
    // there was no "=".
    const char* query = std::strchr(url, '?');
    const char* equals = query ? std::strchr(query, '=') : nullptr;
    if (!equals) return 0.0;
    char* end = nullptr;
    double value = std::strtod(equals + 1, &end);
    return end == equals + 1 ? 0.0 : value;
}

// What a play or action request asks of the host once the lock is let go.
struct HostCall {
    // Set with `location` and `position` when the host should start playback.
    bool play = false;
    std::string location;
    float position = 0.0f;
    // Set with the URL, session id and request id when an FCUP request must go to the sender. The
    // strings are owned copies, so they outlive both the lock and the session they were read from.
    bool fcup = false;
    std::string fcup_url;
    std::string session_id;
    int request_id = 0;
};

// Runs after the lock is released. Within the shown code each path sets at most one of `fcup` and
// `play`, and with neither set nothing happens.
void make_host_call(raop_conn_t* conn, const HostCall& call)
{
    raop_t* raop = conn->raop;
    if (call.fcup) fcup_request(conn, call.fcup_url.c_str(), call.session_id.c_str(), call.request_id);
    if (call.play && raop->callbacks.hls_play)
        raop->callbacks.hls_play(raop->callbacks.host, call.location.c_str(), call.position);
}

// The play steps under the lock; false on a failure that the caller answers. The request is
// checked whole before any stored session changes, so a refused play leaves them as they were.
bool start_play(raop_conn_t* conn, const char* session_id, plist_t dict, HostCall& call)
{
    raop_t* raop = conn->raop;
    plist_t uuid_node = item(dict, "uuid", PLIST_STRING);
    // A missing or non-text uuid refuses the play before anything stored is touched.
    Text uuid{uuid_node ? plist_text_copy(uuid_node) : nullptr};
    if (!uuid.text) return false;

    int stored = get_playlist_by_uuid(raop, uuid.text);
    // A stored session with this uuid that already has a playback location is resumed rather than
    // rebuilt. It becomes current, takes the new session id, and starts at the larger of its
    // resume and start positions; for example resume 42.0 and start 0.0 give 42.0.
    if (stored >= 0 && get_playback_location(raop->airplay_video[stored])) {
        airplay_video_t* video = raop->airplay_video[stored];
        raop->current_video = stored;
        set_apple_session_id(video, session_id, static_cast<int>(std::strlen(session_id)));
        call.play = true;
        call.location = get_playback_location(video);
        call.position = std::max(get_resume_position_seconds(video), get_start_position_seconds(video));
        return true;
    }

    plist_t location_node = item(dict, "Content-Location", PLIST_STRING);
    Text location{location_node ? plist_text_copy(location_node) : nullptr};
    // The location must be present and no longer than HLS_URI_MAX; longer text is refused rather
    // than truncated.
    if (!location.text || std::strlen(location.text) > static_cast<size_t>(HLS_URI_MAX)) return false;
    plist_t start_node = item(dict, "Start-Position-Seconds", PLIST_REAL);
    double start = 0.0;
    // An absent or non-real start position leaves playback starting at 0.
    if (start_node)
        plist_get_real_val(start_node, &start);
    else
        logger_log(raop->logger, LOGGER_INFO, "No Start-Position-Seconds in Play request");
    // An absolute http or https URL goes straight to the host's player. Any other location must
    // contain the master-playlist path, whose playlists are then fetched through the sender.
    const bool direct =
        std::strncmp(location.text, "http://", 7) == 0 || std::strncmp(location.text, "https://", 8) == 0;
    const char* master = direct ? nullptr : std::strstr(location.text, MASTER_PLAYLIST);
    if (!direct && !master) {
        logger_log(raop->logger, LOGGER_ERR, "Content-Location has unsupported form:\n%s\n", location.text);
        return false;
    }
    // The playlists come only through the sender, asked on its reverse channel.
    if (master && fcup_channel_socket(raop) < 0) {
        logger_log(raop->logger, LOGGER_ERR,
                   "Play request for %s refused: the sender opened no reverse channel to fetch its playlists through",
                   location.text);
        return false;
    }

    // All checks of the request end here, and from this line on the stored slots change. A stored
    // session with the same uuid but no playback location is replaced by a new one.
    if (stored >= 0) destroy_slot(raop, stored, uuid.text, get_duration(raop->airplay_video[stored]));
    // Sessions shorter than KEEP_DURATION_SECONDS are dropped, which includes those whose duration
    // is still 0 because none of their media playlists were stored.
    for (int i = 0; i < RAOP_MAX_AIRPLAY_VIDEO; ++i) {
        airplay_video_t* video = raop->airplay_video[i];
        if (video && get_duration(video) < KEEP_DURATION_SECONDS)
            destroy_slot(raop, i, get_playback_uuid(video), get_duration(video));
    }
    int slot = -1;
    // Takes the lowest-numbered empty slot. The eviction below keeps one slot free after every
    // successful play, so this search normally succeeds.
    for (int i = 0; i < RAOP_MAX_AIRPLAY_VIDEO && slot < 0; ++i) {
        if (!raop->airplay_video[i]) slot = i;
    }
    if (slot < 0) {
        logger_log(raop->logger, LOGGER_ERR, "hls_get_current_video: failed to identify current_playlist");
        return false;
    }
    // Slots already purged stay purged when creating the new session fails.
    airplay_video_t* video =
        airplay_video_init(raop, raop->port, raop->lang_a, raop->lang_b, static_cast<const char*>(raop->lang_data));
    if (!video) return false;
    raop->airplay_video[slot] = video;
    raop->current_video = slot;
    set_apple_session_id(video, session_id, static_cast<int>(std::strlen(session_id)));
    set_playback_uuid(video, uuid.text, static_cast<int>(std::strlen(uuid.text)));
    int others = 0;
    // Counts the occupied slots other than the new one; when all of them are full, the next slot
    // in circular order is evicted. For example, with four slots and the new session in slot 3,
    // slot 0 is destroyed.
    for (int i = 0; i < RAOP_MAX_AIRPLAY_VIDEO; ++i) others += i != slot && raop->airplay_video[i];
    // Always leave one slot free for the next new session.
    if (others == RAOP_MAX_AIRPLAY_VIDEO - 1) {
        int next = (slot + 1) % RAOP_MAX_AIRPLAY_VIDEO;
        destroy_slot(raop, next, get_playback_uuid(raop->airplay_video[next]), get_duration(raop->airplay_video[next]));
    }
    // Stored for both forms, so the play that follows the last FCUP answer uses this as its
    // starting point.
    set_start_position_seconds(video, static_cast<float>(start));

    // A direct URL needs no playlists from the sender, so the host is told to play it as soon as
    // the lock is released.
    if (direct) {
        set_playback_location(video, location.text, static_cast<int>(std::strlen(location.text)));
        call.play = true;
        call.location = location.text;
        call.position = static_cast<float>(start);
        return true;
    }
    plist_t proc_node = item(dict, "clientProcName", PLIST_STRING);
    Text proc{proc_node ? plist_text_copy(proc_node) : nullptr};
    if (proc.text && !std::strstr(SUPPORTED_HLS_PROC_NAMES, proc.text))
        logger_log(raop->logger, LOGGER_WARNING,
                   "Unsupported m3u8 HLS streaming format: clientProcName %s not found in supported list: %s",
                   proc.text, SUPPORTED_HLS_PROC_NAMES);
    // The host is given the local master URL, so its player fetches playlists from
    // `http_handler_hls` instead of from the sender.
    std::string playback = std::string(get_uri_local_prefix(video)) + master;
    set_playback_location(video, playback.c_str(), static_cast<int>(playback.size()));
    set_uri_prefix(video, location.text, static_cast<int>(master - location.text));
    // The first FCUP asks for the master playlist itself, and the media URI counter starts again
    // at 0 for the requests that follow it.
    set_next_media_uri_id(video, 0);
    call.fcup = true;
    call.fcup_url = location.text;
    call.session_id = session_id;
    call.request_id = get_next_FCUP_RequestID(video);
    return true;
}

// A fetched master playlist: filtered, one language each, its URIs listed and rewritten.
bool take_master_playlist(raop_t* raop, airplay_video_t* video, char* playlist, const char* filter)
{
    // A filter that fails is only logged, and the playlist continues through the next steps in
    // whatever form the filter left it.
    if (filter && !filter_master_playlist(&playlist, filter, raop->logger))
        logger_log(raop->logger, LOGGER_ERR, "failed to filter master playlist");
    // The returned buffer replaces `playlist` and becomes the one this function owns and frees.
    playlist = select_master_playlist_language(video, playlist);
    const char* prefix = get_uri_prefix(video);
    char** table = nullptr;
    int count = 0;
    int length = static_cast<int>(std::strlen(playlist));
    // The media URI table is built from the playlist text as the sender wrote it, before the URIs
    // are rewritten. A missing prefix or a failure to build the table refuses the playlist.
    if (!prefix || create_media_uri_table(prefix, playlist, length, &table, &count) != 0) {
        std::free(playlist);
        return false;
    }
    // Rewrites each remote prefix into the local one, so the stored master playlist points the
    // player back at this server; the unrewritten text is freed right after.
    char* local = adjust_master_playlist(playlist, length, prefix, get_uri_local_prefix(video));
    std::free(playlist);
    if (!local || create_media_data_store(video, table, count) != 0) {
        if (!local) {
            for (int i = 0; i < count; ++i) std::free(table[i]);
            std::free(table);
        }
        std::free(local);
        return false;
    }
    // Resetting the counter makes the FCUP chain in take_fcup_response begin with media URI 0.
    store_master_playlist(video, local);
    set_next_media_uri_id(video, 0);
    return true;
}

// Whether `length` more bytes keep the playlists of every session within the receiver's
// total; a master playlist replaces everything its session holds.
bool store_has_room(const raop_t* raop, const airplay_video_t* video, uint64_t length, bool master)
{
    // A master playlist replaces everything its session holds, so that session's current bytes are
    // left out of the total. For example, with 300 bytes in other sessions, 200 in this one and a
    // new 100-byte list, a master counts 400 and a media playlist counts 600 against
    // HLS_STORE_TOTAL_MAX.
    uint64_t total = length;
    for (const airplay_video_t* other : raop->airplay_video) {
        if (!master || other != video) total += get_playlist_bytes(other);
    }
    return total <= HLS_STORE_TOTAL_MAX;
}

// The sender's answer to an FCUP request. False: answered 400.
bool take_fcup_response(raop_conn_t* conn, airplay_video_t* video, plist_t params, const char* filter, HostCall& call)
{
    raop_t* raop = conn->raop;
    plist_t url_node = item(params, "FCUP_Response_URL", PLIST_STRING);
    plist_t data_node = item(params, "FCUP_Response_Data", PLIST_DATA);
    Text url{url_node ? plist_text_copy(url_node) : nullptr};
    // Both the response URL as text and the payload as data are required; a missing one or one of
    // the wrong type answers 400.
    if (!url.text || !data_node) return false;
    uint64_t length = 0;
    const char* data = plist_get_data_ptr(data_node, &length);
    // A single playlist larger than HLS_PLAYLIST_MAX is refused before any copy is made.
    if (!data || length > static_cast<uint64_t>(HLS_PLAYLIST_MAX)) return false;
    const bool master = std::strstr(url.text, MASTER_PLAYLIST) != nullptr;
    if (!store_has_room(raop, video, length, master)) {
        logger_log(raop->logger, LOGGER_ERR, "playlist of %llu bytes would pass the playlist store's total: refused",
                   static_cast<unsigned long long>(length));
        return false;
    }
    // The copy is made to end in a newline and a NUL. For example, 10 bytes without a final
    // newline get a 12-byte buffer with '\n' at 10 and NUL at 11; 10 bytes that end in '\n' get 11
    // bytes. Empty data becomes "\n" and then fails the header check.
    bool newline = length > 0 && data[length - 1] == '\n';
    auto* playlist = static_cast<char*>(std::malloc(length + (newline ? 1 : 2)));
    if (!playlist) {
        std::printf("Memory allocation failed (playlist)\n");
        return false;
    }
    std::memcpy(playlist, data, length);
    if (!newline) playlist[length++] = '\n';
    playlist[length] = '\0';
    // The text must begin with the M3U8 header line and hold no NUL among its bytes, so
    // string-based parsing downstream sees the whole playlist.
    if (std::strncmp(playlist, "#EXTM3U\n", 8) != 0 || std::memchr(playlist, 0, length)) {
        logger_log(raop->logger, LOGGER_ERR, "playlist is not a valid M3U8 playlist");
        std::free(playlist);
        return false;
    }
    if (master) {
        // take_master_playlist frees or keeps the buffer on both of its paths, so nothing is freed
        // here.
        if (!take_master_playlist(raop, video, playlist, filter)) return false;
    } else {
        float duration = 0.0f;
        bool endlist = false;
        // The playlist is stored under index next-1, which is the media URI whose FCUP request
        // this message answers.
        int chunks = analyze_media_playlist(playlist, &duration, &endlist);
        if (store_media_playlist(video, playlist, chunks, duration, endlist, get_next_media_uri_id(video) - 1) == 1)
            logger_log(raop->logger, LOGGER_INFO, "media_playlist is a duplicate: do not store");
    }
    // Works through the media URIs one request at a time. With three URIs, the master answer leads
    // to FCUP for URI 0 and the counter becomes 1; the answers for URIs 0 and 1 ask for 1 and 2;
    // after URI 2 is stored the counter is 3, so the host is told to play.
    int next = get_next_media_uri_id(video);
    if (next < get_num_media_uri(video)) {
        call.fcup = true;
        call.fcup_url = get_media_uri_by_num(video, next);
        call.session_id = get_apple_session_id(video) ? get_apple_session_id(video) : "";
        call.request_id = get_next_FCUP_RequestID(video);
        set_next_media_uri_id(video, next + 1);
    } else if (get_playback_location(video)) {
        call.play = true;
        call.location = get_playback_location(video);
        // This plays from the stored start position, not from a resume position.
        call.position = get_start_position_seconds(video);
    }
    return true;
}

// The caller takes ownership of the returned dictionary, here by appending it to an array that the
// reply dictionary then owns.
plist_t time_range_dict(double start, double duration)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "duration", plist_new_real(duration));
    plist_dict_set_item(dict, "start", plist_new_real(start));
    return dict;
}

}  // namespace

int get_playlist_by_uuid(raop_t* raop, const char* uuid)
{
    // A null uuid matches nothing and gives -1. Otherwise the lowest slot whose uuid matches
    // exactly is returned.
    for (int i = 0; uuid && i < RAOP_MAX_AIRPLAY_VIDEO; ++i) {
        const char* stored = get_playback_uuid(raop->airplay_video[i]);
        if (stored && std::strcmp(stored, uuid) == 0) return i;
    }
    return -1;
}

void http_handler_server_info(raop_conn_t* conn, http_request_t*, http_response_t* response, char** body,
                              int* body_length)
{
    raop_t* raop = conn->raop;
    // Room for up to 16 address bytes, written three characters each plus a terminator. Any
    // failure to get or format the address leaves the string empty.
    char mac[3 * 16 + 1] = {};
    const raop_advertisement_t& ad = raop->advertisement;
    if (raop->has_advertisement && ad.hw_addr) {
        int hw_length = 0;
        const char* hw_addr = ad.hw_addr(ad.context, &hw_length);
        if (!hw_addr || hw_length <= 0 || hw_length > 16 ||
            utils_hwaddr_airplay(mac, sizeof mac, hw_addr, hw_length) <= 0)
            mac[0] = '\0';
    }
    // Apart from the address, which is sent as both macAddress and deviceid, every value in this
    // reply is fixed.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "features", plist_new_uint(639));
    plist_dict_set_item(dict, "macAddress", plist_new_string(mac));
    plist_dict_set_item(dict, "model", plist_new_string("AppleTV3,2"));
    plist_dict_set_item(dict, "osBuildVersion", plist_new_string("12B435"));
    plist_dict_set_item(dict, "protovers", plist_new_string("1.0"));
    plist_dict_set_item(dict, "srcvers", plist_new_string("220.68"));
    plist_dict_set_item(dict, "vv", plist_new_uint(2));
    plist_dict_set_item(dict, "deviceid", plist_new_string(mac));
    reply_xml(dict, response, body, body_length);
    plist_free(dict);
}

void http_handler_reverse(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    const char* connection = http_request_get_header(request, "Connection");
    const char* upgrade = http_request_get_header(request, "Upgrade");
    const char* purpose = http_request_get_header(request, "X-Apple-Purpose");
    logger_log(raop->logger, LOGGER_INFO, "client requested reverse connection: %s; purpose: %s  \"%s\"",
               connection ? connection : "", upgrade ? upgrade : "", purpose ? purpose : "");
    // A failed socket lookup is only logged; the upgrade checks continue anyway.
    int socket = httpd_get_connection_socket(raop->httpd, conn);
    if (socket < 0) logger_log(raop->logger, LOGGER_ERR, "fcup_request failed to retrieve socket_fd from httpd");
    int channels = httpd_count_connection_type(raop->httpd, CONNECTION_TYPE_PTTH);
    // Only one reverse channel is allowed. When one already exists the response is left as the
    // dispatcher set it, without the protocol switch; the logged count includes this request.
    if (channels > 0) {
        logger_log(raop->logger, LOGGER_ERR, "multiple EVENT (PTTH) connections (%d) are forbidden", channels + 1);
        return;
    }
    logger_log(raop->logger, LOGGER_DEBUG, "will use socket %d for %s connections", socket, "EVENT");
    // The 101 reply with these headers is what makes the connection the PTTH event channel that
    // FCUP requests are later sent over.
    http_response_init(response, "HTTP/1.1", 101, "Switching Protocols");
    http_response_add_header(response, "Connection", "Upgrade");
    http_response_add_header(response, "Upgrade", "PTTH/1.0");
}

void http_handler_play(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    const char* session_id = http_request_get_header(request, "X-Apple-Session-ID");
    // The body is parsed only when the session id header is present, since without it the play is
    // refused anyway.
    Plist dict{session_id ? binary_plist_dict(raop->logger, request) : nullptr};
    if (!session_id) logger_log(raop->logger, LOGGER_ERR, "Play request had no X-Apple-Session-ID");
    if (session_id && !dict.node)
        logger_log(raop->logger, LOGGER_ERR, "Play request Content is not binary_plist (unsupported)");
    HostCall call;
    bool ok = false;
    if (dict.node) {
        // The lock covers only the slot and session changes. Host callbacks happen after it is
        // released in make_host_call.
        std::lock_guard lock(raop->airplay_video_lock);
        ok = start_play(conn, session_id, dict.node, call);
    }
    // A refused play answers 400 and closes the connection, then reports a connection reset to the
    // host when the host registered that callback.
    if (!ok) {
        logger_log(raop->logger, LOGGER_ERR, "Could not find valid Plist Data for POST/play request, Unhandled");
        bad_request(response);
        http_response_set_disconnect(response, 1);
        if (raop->callbacks.connection_reset) raop->callbacks.connection_reset(raop->callbacks.host, 2);
        return;
    }
    make_host_call(conn, call);
}

void http_handler_action(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    const char* session_id = http_request_get_header(request, "X-Apple-Session-ID");
    // The host's filter text is asked for before the lock is taken. The text stays the host's:
    // it is copied and never freed here.
    Plist dict{binary_plist_dict(raop->logger, request)};
    // The action type is read before the lock is taken, because an FCUP answer needs the host's
    // filter and that callback must run without the lock.
    plist_t type_node = item(dict.node, "type", PLIST_STRING);
    Text type{type_node ? plist_text_copy(type_node) : nullptr};
    bool is_fcup = type.text && std::strcmp(type.text, "unhandledURLResponse") == 0;
    Text filter{nullptr};
    if (is_fcup && raop->callbacks.hls_playlist_filter) {
        char* host_filter = nullptr;
        raop->callbacks.hls_playlist_filter(raop->callbacks.host, &host_filter);
        // Short of memory for the copy, the playlist goes unfiltered.
        if (host_filter) filter.text = strdup(host_filter);
    }

    HostCall call;
    bool ok = true, resume_query = false;
    {
        std::lock_guard lock(raop->airplay_video_lock);
        // Every action must come from the current session's sender: no current session, a missing
        // id or a different id all answer 400.
        airplay_video_t* video = current_video(raop);
        const char* expected = video ? get_apple_session_id(video) : nullptr;
        if (!video) {
            ok = false;
        } else if (!session_id || !expected || std::strcmp(session_id, expected) != 0) {
            logger_log(raop->logger, LOGGER_ERR, "X-Apple-Session-ID has changed:\n  was:\"%s\"\n  now:\"%s\"",
                       expected ? expected : "", session_id ? session_id : "");
            ok = false;
        } else if (!dict.node) {
            logger_log(raop->logger, LOGGER_INFO, "POST /action: did not receive expected plist from client");
            ok = false;
        } else {
            plist_t params = item(dict.node, "params", PLIST_DICT);
            if (!type.text || !params) {
                ok = false;
            } else if (std::strcmp(type.text, "playlistRemove") == 0) {
                plist_t entry = item(params, "item", PLIST_DICT);
                plist_t uuid_node = item(entry, "uuid", PLIST_STRING);
                Text uuid{uuid_node ? plist_text_copy(uuid_node) : nullptr};
                if (!uuid.text) {
                    ok = false;
                } else if (get_playback_uuid(video) && std::strcmp(uuid.text, get_playback_uuid(video)) == 0) {
                    resume_query = true;
                } else {
                    logger_log(raop->logger, LOGGER_WARNING, "playlistRemove uuid %s does not match current_video\n",
                               uuid.text);
                }
            } else if (std::strcmp(type.text, "playlistInsert") == 0) {
                plist_t entry = item(params, "item", PLIST_DICT);
                plist_t uuid_node = item(entry, "uuid", PLIST_STRING);
                Text uuid{uuid_node ? plist_text_copy(uuid_node) : nullptr};
                if (!uuid.text) {
                    ok = false;
                } else {
                    logger_log(raop->logger, LOGGER_INFO, "action type playlistInsert (start playback)");
                    int stored = get_playlist_by_uuid(raop, uuid.text);
                    if (stored >= 0)
                        logger_log(raop->logger, LOGGER_INFO, "playlistInsert uuid %s is stored at airplay_video[%d]",
                                   uuid.text, stored);
                    else
                        logger_log(raop->logger, LOGGER_INFO, "playlistInsert uuid %s is not a stored playlist",
                                   uuid.text);
                    char* xml = nullptr;
                    uint32_t xml_length = 0;
                    plist_to_xml(entry, &xml, &xml_length);
                    if (xml) std::printf("playlistInsert parameter item list is:\n%s", xml);
                    plist_to_xml_free(xml);
                    logger_log(raop->logger, LOGGER_ERR, "FIXME: playlistInsert is not yet implemented");
                }
            } else if (is_fcup) {
                ok = take_fcup_response(conn, video, params, filter.text, call);
            } else {
                logger_log(raop->logger, LOGGER_INFO, "unknown action type (unhandled)");
            }
        }
    }
    // Failed actions answer 400 but, unlike a refused play, leave the connection open.
    if (!ok) {
        bad_request(response);
        return;
    }
    if (resume_query) {
        // The resume position is the host's answer, asked without the lock.
        float position = raop->callbacks.hls_resume_position
                             ? static_cast<float>(raop->callbacks.hls_resume_position(raop->callbacks.host))
                             : 0.0f;
        // The lock is taken again after the host has answered, so `current_video` is read anew.
        // The position goes to whatever session is current at that moment, and clearing
        // `current_video` leaves no current session until a play with a stored uuid resumes it.
        std::lock_guard lock(raop->airplay_video_lock);
        int current = raop->current_video;
        if (current >= 0 && raop->airplay_video[current]) {
            set_resume_position_seconds(raop->airplay_video[current], position);
            raop->current_video = -1;
        }
    }
    make_host_call(conn, call);
}

void http_handler_scrub(raop_conn_t* conn, http_request_t* request, http_response_t*, char**, int*)
{
    raop_t* raop = conn->raop;
    // A URL without a "?...=" number seeks to 0.
    double position = query_value(http_request_get_url(request));
    logger_log(raop->logger, LOGGER_DEBUG, "http_handler_scrub: got position = %.6f", position);
    logger_log(raop->logger, LOGGER_DEBUG, "**********************SCRUB %f ***********************", position);
    // The response is left as the dispatcher set it; only the host is told.
    if (raop->callbacks.hls_scrub) raop->callbacks.hls_scrub(raop->callbacks.host, static_cast<float>(position));
}

void http_handler_rate(raop_conn_t* conn, http_request_t* request, http_response_t*, char**, int*)
{
    raop_t* raop = conn->raop;
    // A missing or unparsable rate is passed to the host as 0.
    auto rate = static_cast<float>(query_value(http_request_get_url(request)));
    logger_log(raop->logger, LOGGER_DEBUG, "http_handler_rate: got rate = %.6f", static_cast<double>(rate));
    if (raop->callbacks.hls_rate) raop->callbacks.hls_rate(raop->callbacks.host, rate);
}

void http_handler_stop(raop_conn_t* conn, http_request_t*, http_response_t*, char**, int*)
{
    raop_t* raop = conn->raop;
    logger_log(raop->logger, LOGGER_INFO, "client HTTP request POST stop");
    if (raop->callbacks.hls_stop) raop->callbacks.hls_stop(raop->callbacks.host);
}

void http_handler_playback_info(raop_conn_t* conn, http_request_t*, http_response_t* response, char** body,
                                int* body_length)
{
    raop_t* raop = conn->raop;
    playback_info_s info{};
    // Preset to -1 so that a host that does not fill in the position is recognized below.
    info.position = -1.0;
    if (raop->callbacks.hls_playback_info)
        raop->callbacks.hls_playback_info(raop->callbacks.host, &info, nullptr, nullptr);
    // A duration of -1 from the host means playback is ending: the connection is closed and the
    // host is told to shut down the HLS video.
    if (info.duration == -1.0) {
        logger_log(raop->logger, LOGGER_DEBUG, "playback_info not available (finishing)");
        http_response_set_disconnect(response, 1);
        raop->callbacks.video_reset(raop->callbacks.host, RESET_TYPE_HLS_SHUTDOWN);
        return;
    }
    // Without a position the reply carries no body.
    if (info.position == -1.0) {
        logger_log(raop->logger, LOGGER_DEBUG, "playback_info not available");
        return;
    }
    // One loaded range from the position on, and the seekable range the host reported.
    info.num_loaded_time_ranges = 1;
    info.num_seekable_time_ranges = 1;
    info.loaded_time_range_start = info.position;
    // For example, a duration of 300 and a position of 120 give one loaded range that starts at
    // 120 and lasts 180.
    info.loaded_time_range_duration = info.duration - info.position;
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "duration", plist_new_real(info.duration));
    plist_dict_set_item(dict, "position", plist_new_real(info.position));
    plist_dict_set_item(dict, "rate", plist_new_real(info.rate));
    plist_dict_set_item(dict, "readyToPlay", plist_new_uint(info.ready_to_play ? 1 : 0));
    plist_dict_set_item(dict, "playbackBufferEmpty", plist_new_uint(info.playback_buffer_empty ? 1 : 0));
    plist_dict_set_item(dict, "playbackBufferFull", plist_new_uint(info.playback_buffer_full ? 1 : 0));
    plist_dict_set_item(dict, "playbackLikelyToKeepUp", plist_new_uint(info.playback_likely_to_keep_up ? 1 : 0));
    plist_t loaded_array = plist_new_array();
    plist_array_append_item(loaded_array,
                            time_range_dict(info.loaded_time_range_start, info.loaded_time_range_duration));
    plist_dict_set_item(dict, "loadedTimeRanges", loaded_array);
    plist_t seekable_array = plist_new_array();
    plist_array_append_item(seekable_array,
                            time_range_dict(info.seekable_time_range_start, info.seekable_time_range_duration));
    plist_dict_set_item(dict, "seekableTimeRanges", seekable_array);
    reply_xml(dict, response, body, body_length);
    plist_free(dict);
}

void http_handler_get_property(raop_conn_t* conn, http_request_t* request, http_response_t*, char**, int*)
{
    const char* url = http_request_get_url(request);
    const char* query = std::strchr(url, '?');
    // Only the query part of the URL is logged; the response is not changed.
    logger_log(conn->raop->logger, LOGGER_DEBUG, "http_handler_get_property: %s (unhandled)", query ? query : url);
}

void http_handler_set_property(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                               int* body_length)
{
    raop_t* raop = conn->raop;
    // The property name is taken as the text after the 13-character "/setProperty?" prefix, so the
    // URL must begin with that prefix.
    const char* name = http_request_get_url(request) + std::strlen("/setProperty?");
    logger_log(raop->logger, LOGGER_DEBUG, "http_handler_set_property: %s", name);
    static const char* const known[] = {"actionAtItemEnd",        "selectedMediaArray", "reverseEndTime",
                                        "forwardEndTime",         "interstitialEvents", "textMarkupArray",
                                        "isInterestedInDateRange"};
    for (const char* property : known) {
        // Only an exact match counts, so a name with trailing text such as "=value" falls through
        // to the unknown case.
        if (std::strcmp(name, property) != 0) continue;
        logger_log(raop->logger, LOGGER_DEBUG, "property %s is known but unhandled", name);
        // Known properties are acknowledged with an XML errorCode of 0 and otherwise ignored.
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "errorCode", plist_new_uint(0));
        reply_xml(dict, response, body, body_length);
        plist_free(dict);
        return;
    }
    logger_log(raop->logger, LOGGER_DEBUG, "property %s is unknown, unhandled", name);
    // Unknown properties get an empty body, declared with a Content-Length of 0.
    http_response_add_header(response, "Content-Length", "0");
}

void http_handler_fpsetup2(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    int length = 0;
    const char* data = http_request_get_data(request, &length);
    logger_log(raop->logger, LOGGER_WARNING, "client HTTP request POST fp-setup2 is unhandled");
    // The version byte is read only from a body long enough to hold it.
    if (data && length >= 5)
        logger_log(raop->logger, LOGGER_ERR, "only FairPlay version 0x03 is implemented, version is 0x%2.2x",
                   static_cast<unsigned char>(data[4]));
    else
        logger_log(raop->logger, LOGGER_ERR, "fp-setup2 body of %d bytes holds no FairPlay version", length);
    // Every fp-setup2 request answers 421, whatever its body holds.
    http_response_init(response, "HTTP/1.1", 421, "Misdirected Request");
}

void http_handler_hls(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                      int* body_length)
{
    raop_t* raop = conn->raop;
    const char* url = http_request_get_url(request);
    const char* protocol = http_request_get_protocol(request);
    // Any upgrade request is declined by returning with the response unchanged and no playlist.
    if (http_request_get_header(request, "Upgrade")) {
        char* headers = nullptr;
        http_request_get_header_string(request, &headers);
        logger_log(raop->logger, LOGGER_INFO, "%s\nhls upgrade request declined", headers ? headers : "");
        std::free(headers);
        return;
    }
    char* playlist = nullptr;
    bool have_video = false;
    {
        std::lock_guard lock(raop->airplay_video_lock);
        int current = raop->current_video;
        if (current < 0 || current >= RAOP_MAX_AIRPLAY_VIDEO) {
            logger_log(raop->logger, LOGGER_ERR, "airplay_video playlist  not found");
        } else if (!raop->airplay_video[current]) {
            logger_log(raop->logger, LOGGER_ERR, "hls_get_current_video: current_playlist %d is empty", current);
        } else {
            have_video = true;
            airplay_video_t* video = raop->airplay_video[current];
            if (std::strcmp(url, MASTER_PLAYLIST) == 0) {
                const char* master = get_master_playlist(video);
                if (master) {
                    // The master playlist is copied while the lock is held, so the reply body
                    // stays valid even if the session is destroyed after the lock is released.
                    playlist = strdup(master);
                    if (!playlist) std::printf("Memory allocation failed (playlist)\n");
                } else {
                    logger_log(raop->logger, LOGGER_ERR, "requested master playlist %s not found", url);
                }
            } else {
                int chunks = 0;
                float duration = 0.0f;
                const char* media = get_media_playlist(video, &chunks, &duration, url);
                if (!media) {
                    logger_log(raop->logger, LOGGER_ERR, "requested media playlist %s not found", url);
                } else {
                    // The media playlist is expanded into a new buffer owned by this handler, and
                    // a null result means the playlist was rejected.
                    playlist = adjust_yt_condensed_playlist(media, chunks);
                    if (playlist)
                        logger_log(raop->logger, LOGGER_INFO,
                                   "Requested media_playlist %s has %5d chunks, total duration %9.3f secs", url, chunks,
                                   static_cast<double>(duration));
                    else
                        logger_log(raop->logger, LOGGER_ERR,
                                   "requested media playlist %s rejected (invalid YT-EXT-CONDENSED-URL)", url);
                }
            }
        }
    }
    (void)have_video;
    // No current session, an unknown URL and a failed copy or expansion all answer 404.
    if (!playlist) {
        http_response_init(response, protocol, 404, "Not Found");
        return;
    }
    http_response_add_header(response, "Access-Control-Allow-Headers", "Content-type");
    http_response_add_header(response, "Access-Control-Allow-Origin", "*");
    // The body is handed to the dispatcher, with its length taken from the string's terminating
    // NUL.
    http_response_add_header(response, "Date", gmt_time_string());
    http_response_add_header(response, "Content-Type", "application/x-mpegURL; charset=utf-8");
    *body = playlist;
    *body_length = static_cast<int>(std::strlen(playlist));
}
