/*
 * Builds the replies for the control requests of a streaming session: capability queries, the
 * two-step key exchange, parameter get and set, record, flush and teardown. Each handler takes the
 * connection, the parsed request and the response, and may hand back a heap-allocated body through
 * the body and body_length out-parameters for the caller to send and free. Property-list bodies go
 * through request_plist for parsing and reply_with_plist for serializing. Handlers share
 * per-connection state: the audio stream object, the mirror stream object and the key-exchange
 * context. They also use the host callbacks stored on the server object.
 */
#include "airplay/raop_handlers_control.h"

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/plist_guard.h"
#include "airplay/raop_streams.h"
#include "airplay/utils.h"

#include <plist/plist.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char DISPLAY_UUID[] = "e0ff8a27-6738-3d56-8a16-cc53aacee925";
constexpr uint64_t AUDIO_FORMATS = 67108860;

bool audio_running(raop_conn_t* conn)
{
    // True only when an audio stream object exists and also reports itself running; a created but
    // stopped stream counts as not running.
    return conn->raop_rtp && raop_rtp_is_running(conn->raop_rtp);
}

void add_txt_record(plist_t dict, const char* key, const char* (*get)(void*, int*), void* context)
{
    int length = 0;
    // A null getter or a null text adds nothing. A negative length is also skipped, while a length
    // of zero still adds an empty data entry.
    const char* txt = get ? get(context, &length) : nullptr;
    if (txt && length >= 0) plist_dict_set_item(dict, key, plist_new_data(txt, static_cast<uint64_t>(length)));
}

void add_basic_info(raop_t* raop, plist_t dict)
{
    const raop_advertisement_t& ad = raop->advertisement;
    if (raop->has_advertisement && ad.hw_addr) {
        int hw_length = 0;
        const char* hw_addr = ad.hw_addr(ad.context, &hw_length);
        // Holds three characters per address byte for at most 16 bytes, plus one; longer addresses
        // are refused before the conversion call.
        char mac[3 * 16 + 1] = {};
        if (hw_addr && hw_length > 0 && hw_length <= 16 &&
            utils_hwaddr_airplay(mac, sizeof mac, hw_addr, hw_length) > 0) {
            // The same formatted address is stored under both keys, and neither key is added when
            // the address is missing or the conversion returns nothing.
            plist_dict_set_item(dict, "deviceID", plist_new_string(mac));
            plist_dict_set_item(dict, "macAddress", plist_new_string(mac));
        }
    }
    uint8_t pk[32];
    // Reads the key text as 64 hex characters, two per byte; byte i comes from characters 2i and
    // 2i+1. If a pair does not parse, value keeps its reset 0.
    for (int i = 0; i < 32; ++i) {
        unsigned value = 0;
        std::sscanf(raop->pk_str + 2 * i, "%2x", &value);
        pk[i] = static_cast<uint8_t>(value);
    }
    plist_dict_set_item(dict, "pk", plist_new_data(reinterpret_cast<const char*>(pk), sizeof pk));
    if (raop->has_advertisement) {
        // The advertisement callbacks are each optional; a missing callback or a null result
        // leaves its key out of the reply.
        if (ad.features) plist_dict_set_item(dict, "features", plist_new_uint(ad.features(ad.context)));
        int name_length = 0;
        const char* name = ad.name ? ad.name(ad.context, &name_length) : nullptr;
        if (name) plist_dict_set_item(dict, "name", plist_new_string(name));
        const char* pi = ad.pairing_id ? ad.pairing_id(ad.context) : nullptr;
        if (pi) plist_dict_set_item(dict, "pi", plist_new_string(pi));
    }
    plist_dict_set_item(dict, "vv", plist_new_uint(2));
    plist_dict_set_item(dict, "statusFlags", plist_new_uint(68));
    plist_dict_set_item(dict, "keepAliveLowPower", plist_new_bool(1));
    plist_dict_set_item(dict, "sourceVersion", plist_new_string("220.68"));
    plist_dict_set_item(dict, "keepAliveSendStatsAsBody", plist_new_bool(1));
    plist_dict_set_item(dict, "model", plist_new_string("AppleTV3,2"));
}

plist_t audio_latency(uint64_t type, bool type_first)
{
    plist_t entry = plist_new_dict();
    // Both branches store the same three values and differ only in the order the keys are
    // inserted.
    if (type_first) {
        plist_dict_set_item(entry, "type", plist_new_uint(type));
        plist_dict_set_item(entry, "inputLatencyMicros", plist_new_uint(0));
        plist_dict_set_item(entry, "audioType", plist_new_string("default"));
    } else {
        plist_dict_set_item(entry, "type", plist_new_uint(type));
        plist_dict_set_item(entry, "audioType", plist_new_string("default"));
        plist_dict_set_item(entry, "inputLatencyMicros", plist_new_uint(0));
    }
    plist_dict_set_item(entry, "outputLatencyMicros", plist_new_bool(0));
    return entry;
}

plist_t audio_format(uint64_t type)
{
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "audioOutputFormats", plist_new_uint(AUDIO_FORMATS));
    plist_dict_set_item(entry, "type", plist_new_uint(type));
    plist_dict_set_item(entry, "audioInputFormats", plist_new_uint(AUDIO_FORMATS));
    return entry;
}

void add_session_info(raop_t* raop, plist_t dict)
{
    // The volume comes from the host at the moment of the query.
    plist_dict_set_item(dict, "initialVolume", plist_new_real(raop->callbacks.volume_query(raop->callbacks.host)));

    plist_t latencies = plist_new_array();
    // One latency entry and one format entry are added for each of the two types, 100 and 101.
    plist_array_append_item(latencies, audio_latency(100, true));
    plist_array_append_item(latencies, audio_latency(101, false));
    plist_dict_set_item(dict, "audioLatencies", latencies);

    plist_t formats = plist_new_array();
    plist_array_append_item(formats, audio_format(100));
    plist_array_append_item(formats, audio_format(101));
    plist_dict_set_item(dict, "audioFormats", formats);

    plist_t display = plist_new_dict();
    plist_dict_set_item(display, "uuid", plist_new_string(DISPLAY_UUID));
    plist_dict_set_item(display, "widthPhysical", plist_new_uint(0));
    plist_dict_set_item(display, "heightPhysical", plist_new_uint(0));
    // The logical and pixel sizes are both taken from the configured width and height, while the
    // physical size is reported as 0.
    plist_dict_set_item(display, "width", plist_new_uint(raop->width));
    plist_dict_set_item(display, "height", plist_new_uint(raop->height));
    plist_dict_set_item(display, "widthPixels", plist_new_uint(raop->width));
    plist_dict_set_item(display, "heightPixels", plist_new_uint(raop->height));
    plist_dict_set_item(display, "rotation", plist_new_bool(0));
    // Seconds per frame; a refresh rate of 0 would divide by zero.
    double refresh = raop->refresh_rate ? 1.0 / raop->refresh_rate : 0.0;
    plist_dict_set_item(display, "refreshRate", plist_new_real(refresh));
    plist_dict_set_item(display, "maxFPS", plist_new_uint(raop->max_fps));
    plist_dict_set_item(display, "overscanned", plist_new_bool(raop->overscanned));
    plist_dict_set_item(display, "features", plist_new_uint(14));
    plist_t displays = plist_new_array();
    plist_array_append_item(displays, display);
    plist_dict_set_item(dict, "displays", displays);
}

// The first element of the request's "qualifier" array, when it is a string.
bool qualifier_is(plist_t request, const char* value)
{
    // Any missing, non-array, empty or non-string qualifier yields false rather than an error.
    plist_t qualifier = request ? plist_dict_get_item(request, "qualifier") : nullptr;
    if (!qualifier || plist_get_node_type(qualifier) != PLIST_ARRAY || plist_array_get_size(qualifier) == 0)
        return false;
    plist_t first = plist_array_get_item(qualifier, 0);
    return first && plist_get_node_type(first) == PLIST_STRING && plist_string_val_compare(first, value) == 0;
}

// Digits after a prefix as a non-negative int, or -1.
int number_after(const char* text, const char* prefix)
{
    size_t prefix_length = std::strlen(prefix);
    // For example, "seq=1234;rtptime=5" with prefix "seq=" gives 1234, while "seq=x" or text not
    // starting with the prefix gives -1.
    if (std::strncmp(text, prefix, prefix_length) != 0) return -1;
    const char* p = text + prefix_length;
    if (*p < '0' || *p > '9') return -1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The check runs after each digit, so a long digit run returns -1 as soon as it passes
        // INT_MAX instead of wrapping.
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

// One FairPlay step into a new reply body; a failed step leaves the reply without body.
void run_fairplay_step(int (*step)(fairplay_t*, const unsigned char*, unsigned char*), fairplay_t* fairplay,
                       const unsigned char* request, int reply_size, char** body, int* body_length)
{
    // On success the buffer passes to the caller as the body; on failure it is freed here and the
    // out-parameters stay untouched.
    auto* reply = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(reply_size)));
    if (reply && step(fairplay, request, reply) == 0) {
        *body = reinterpret_cast<char*>(reply);
        *body_length = reply_size;
    } else {
        std::free(reply);
    }
}

// The request's content type; without one the answer becomes 451 and null is returned.
const char* parameter_content_type(http_request_t* request, http_response_t* response)
{
    const char* content_type = http_request_get_header(request, "Content-Type");
    // Status 451 is set before returning, so callers only need to stop when they get null.
    if (!content_type) http_response_init(response, "RTSP/1.0", 451, "Parameter not understood");
    return content_type;
}

}  // namespace

// Hands a binary property list to the dispatcher as the reply body.
void reply_with_plist(plist_t plist, http_response_t* response, char** body, int* body_length)
{
    char* data = nullptr;
    uint32_t length = 0;
    // The serialized bytes are copied into a plain malloc buffer so the caller can release the
    // body with free, while the library's buffer goes back through its own free function.
    plist_to_bin(plist, &data, &length);
    if (data && length > 0) {
        char* copy = static_cast<char*>(std::malloc(length));
        if (copy) {
            std::memcpy(copy, data, length);
            *body = copy;
            *body_length = static_cast<int>(length);
        }
    }
    plist_to_bin_free(data);
    // The content type is added even when serialization or the copy failed, in which case the
    // reply has the header but no body. The caller still owns and must free plist.
    http_response_add_header(response, "Content-Type", "application/x-apple-binary-plist");
}

plist_t request_plist(logger_t* logger, http_request_t* request)
{
    int length = 0;
    const char* data = http_request_get_data(request, &length);
    // An empty or missing body returns null without logging. The URL only labels the request in
    // parse messages.
    if (!data || length <= 0) return nullptr;
    const char* url = http_request_get_url(request);
    return plist_guard_parse(logger, url ? url : "a request", data, static_cast<size_t>(length));
}

char* plist_text_copy(plist_t node)
{
    uint64_t length = 0;
    const char* text = node ? plist_get_string_ptr(node, &length) : nullptr;
    // Strings with an embedded zero byte are refused, because a terminated copy of them would
    // silently be cut short.
    if (!text || std::memchr(text, 0, length)) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
        std::memcpy(copy, text, length);
        // The returned copy is heap memory that the caller frees.
        copy[length] = '\0';
    }
    return copy;
}

bool raop_conn_destroy_audio(raop_conn_t* conn)
{
    // The pointer is cleared after destruction, so a second call returns false; the result tells
    // the caller whether anything was torn down.
    if (!conn->raop_rtp) return false;
    raop_rtp_destroy(conn->raop_rtp);
    conn->raop_rtp = nullptr;
    return true;
}

bool raop_conn_destroy_mirror(raop_conn_t* conn)
{
    if (!conn->raop_rtp_mirror) return false;
    raop_rtp_mirror_destroy(conn->raop_rtp_mirror);
    conn->raop_rtp_mirror = nullptr;
    return true;
}

void raop_handler_feedback(raop_conn_t* conn, http_request_t*, http_response_t*, char**, int*)
{
    // Only notifies the host; the reply keeps its default status and has no body.
    conn->raop->callbacks.feedback_received(conn->raop->callbacks.host);
}

void raop_handler_options(raop_conn_t*, http_request_t*, http_response_t* response, char**, int*)
{
    http_response_add_header(response, "Public",
                             "SETUP, RECORD, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER");
}

void raop_handler_audiomode(raop_conn_t* conn, http_request_t* request, http_response_t*, char**, int*)
{
    // This handler only logs the requested mode. A "default" mode is logged at debug level and any
    // other mode at info level.
    plist_t plist = request_plist(conn->raop->logger, request);
    plist_t mode =
        plist && plist_get_node_type(plist) == PLIST_DICT ? plist_dict_get_item(plist, "audioMode") : nullptr;
    if (mode && plist_get_node_type(mode) == PLIST_STRING) {
        char* text = plist_text_copy(mode);
        if (text) {
            int level = std::strstr(text, "default") ? LOGGER_DEBUG : LOGGER_INFO;
            logger_log(conn->raop->logger, level, "Unhandled RTSP request \"audioMode: %s\"", text);
            std::free(text);
        }
    }
    plist_free(plist);
}

void raop_handler_fpsetup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                          int* body_length)
{
    raop_t* raop = conn->raop;
    int length = 0;
    const char* data = http_request_get_data(request, &length);
    auto* bytes = reinterpret_cast<const unsigned char*>(data);

    // The body length alone selects the step: a setup-sized body runs the setup step, a
    // handshake-sized body runs the handshake step, and any other length is only logged.
    if (length == FAIRPLAY_SETUP_REQUEST_SIZE) {
        // Byte 4 of a setup request is the challenge type; only type 3 is accepted, and any other
        // answers 501 with no body.
        if (bytes[4] != 3) {
            logger_log(raop->logger, LOGGER_ERR,
                       " Client sent an unsupported type 0x%02x FairPlay challenge:\nOnly type 0x03 can be handled "
                       "using publically-available information",
                       bytes[4]);
            http_response_init(response, "RTSP/1.0", 501, "Not Implemented");
            return;
        }
        run_fairplay_step(conn->fairplay_module->setup, conn->fairplay, bytes, FAIRPLAY_SETUP_REPLY_SIZE, body,
                          body_length);
        // The header is set even when the step failed and no body was produced.
        http_response_add_header(response, "Content-Type", "application/octet-stream");
    } else if (length == FAIRPLAY_HANDSHAKE_REQUEST_SIZE) {
        run_fairplay_step(conn->fairplay_module->handshake, conn->fairplay, bytes, FAIRPLAY_HANDSHAKE_REPLY_SIZE, body,
                          body_length);
        http_response_add_header(response, "Content-Type", "application/octet-stream");
    } else {
        logger_log(raop->logger, LOGGER_ERR, "Invalid fp-setup data length");
    }
}

void raop_handler_info(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                       int* body_length)
{
    raop_t* raop = conn->raop;
    const raop_advertisement_t& ad = raop->advertisement;
    const char* content_type = http_request_get_header(request, "Content-Type");
    bool has_cseq = http_request_get_header(request, "CSeq") != nullptr;
    const char* url = http_request_get_url(request);
    plist_t dict = plist_new_dict();

    bool want_airplay = false, want_raop = false;
    // The txt records to include are chosen in one of three ways. With CSeq and a binary plist
    // body, they come from the body's qualifier. Without CSeq, they come from the URL text. With
    // CSeq and any other content type, no txt record is chosen.
    if (has_cseq && content_type && std::strstr(content_type, "application/x-apple-binary-plist")) {
        plist_t query = request_plist(raop->logger, request);
        if (query && plist_get_node_type(query) == PLIST_DICT) {
            want_airplay = qualifier_is(query, "txtAirPlay");
            want_raop = qualifier_is(query, "txtRAOP");
        }
        plist_free(query);
    } else if (!has_cseq) {
        want_airplay = std::strstr(url, "txtAirPlay") != nullptr;
        want_raop = std::strstr(url, "txtRAOP") != nullptr;
    }
    // Txt records need the advertisement callbacks, so without an advertisement a query for them
    // gets an empty dictionary.
    if (raop->has_advertisement) {
        if (want_airplay) add_txt_record(dict, "txtAirPlay", ad.airplay_txt, ad.context);
        if (want_raop) add_txt_record(dict, "txtRAOP", ad.raop_txt, ad.context);
    }

    // Requests with a content type get only txt records; the device info is added only when no
    // content type is given, and the session info also needs CSeq.
    if (!content_type) {
        add_basic_info(raop, dict);
        if (has_cseq) add_session_info(raop, dict);
    }
    reply_with_plist(dict, response, body, body_length);
    plist_free(dict);
}

void raop_handler_get_parameter(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length)
{
    raop_t* raop = conn->raop;
    const char* content_type = parameter_content_type(request, response);
    if (!content_type) return;
    int length = 0;
    const char* data = http_request_get_data(request, &length);
    // A type other than text/parameters, or a missing body, gives an empty reply with the default
    // status.
    if (std::strcmp(content_type, "text/parameters") != 0 || !data) return;

    const char* current = data;
    const char* end = data + length;
    while (current < end) {
        const char* line_end = nullptr;
        // Finds the next CRLF; a final line without one ends the scan and is ignored.
        for (const char* p = current; p + 1 < end; ++p) {
            if (p[0] == '\r' && p[1] == '\n') {
                line_end = p;
                break;
            }
        }
        if (!line_end) break;
        int line_length = static_cast<int>(line_end - current);
        // The first "volume" line answers the request and stops the scan. For example, a volume of
        // 0.5 gives "volume:  0.500000\r\n" because of the 9-character field width.
        if (line_length == 6 && std::strncmp(current, "volume", 6) == 0) {
            char text[64];
            int written = raop->callbacks.volume_query
                              ? std::snprintf(text, sizeof text, "volume: %9.6f\r\n",
                                              raop->callbacks.volume_query(raop->callbacks.host))
                              : std::snprintf(text, sizeof text, "volume: 0.0\r\n");
            char* reply = static_cast<char*>(std::malloc(static_cast<size_t>(written) + 1));
            if (reply) {
                // Copies the terminating zero as well, but body_length excludes it.
                std::memcpy(reply, text, static_cast<size_t>(written) + 1);
                *body = reply;
                *body_length = written;
            }
            http_response_add_header(response, "Content-Type", "text/parameters");
            break;
        }
        // Empty lines are skipped silently, while other unknown names are logged and the scan goes
        // on.
        if (line_length > 0)
            logger_log(raop->logger, LOGGER_WARNING, "Found an unknown parameter: %.*s", line_length, current);
        current = line_end + 2;
    }
}

void raop_handler_set_parameter(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    const char* content_type = parameter_content_type(request, response);
    if (!content_type) return;
    int length = 0;
    const char* data = http_request_get_data(request, &length);

    if (std::strcmp(content_type, "text/parameters") == 0) {
        if (!data) return;
        // Volume is checked before any stream check, so it is accepted even without an audio
        // stream and is then passed to the host callback, if one is set.
        if (std::strncmp(data, "volume: ", 8) == 0) {
            float volume = 0.0f;
            if (std::sscanf(data + 8, "%f", &volume) != 1) return;
            // "%f" also reads "nan" and "inf", which no volume control can take.
            if (!std::isfinite(volume)) {
                logger_log(raop->logger, LOGGER_WARNING, "Ignored a volume that is not a finite number");
                return;
            }
            // A running stream takes the volume itself; otherwise the host is told directly.
            if (audio_running(conn))
                raop_rtp_set_volume(conn->raop_rtp, volume);
            else if (raop->callbacks.volume_changed)
                raop->callbacks.volume_changed(raop->callbacks.host, volume);
        } else if (!conn->raop_rtp) {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER");
        } else if (std::strncmp(data, "progress: ", 10) == 0) {
            unsigned start = 0, current = 0, end = 0;
            if (std::sscanf(data + 10, "%u/%u/%u", &start, &current, &end) == 3)
                raop_rtp_set_progress(conn->raop_rtp, start, current, end);
        }
    } else if (std::strcmp(content_type, "image/jpeg") == 0 || std::strcmp(content_type, "image/png") == 0) {
        logger_log(raop->logger, LOGGER_DEBUG, "Got image data of %d bytes", length);
        if (conn->raop_rtp)
            raop_rtp_set_coverart(conn->raop_rtp, data, length);
        else
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER coverart");
    } else if (std::strcmp(content_type, "application/x-dmap-tagged") == 0) {
        logger_log(raop->logger, LOGGER_DEBUG, "Got metadata of %d bytes", length);
        if (conn->raop_rtp)
            raop_rtp_set_metadata(conn->raop_rtp, data, length);
        else
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER metadata");
    }
}

void raop_handler_record(raop_conn_t* conn, http_request_t*, http_response_t* response, char**, int*)
{
    // Converts the configured delay from microseconds to samples at 44100 Hz; for example, 250000
    // microseconds gives 11025.
    uint64_t samples = static_cast<uint64_t>(conn->raop->audio_delay_micros) * 44100ULL / 1000000ULL;
    char latency[24];
    std::snprintf(latency, sizeof latency, "%llu", static_cast<unsigned long long>(samples));
    http_response_add_header(response, "Audio-Latency", latency);
    http_response_add_header(response, "Audio-Jack-Status", "connected; type=analog");
}

void raop_handler_flush(raop_conn_t* conn, http_request_t* request, http_response_t*, char**, int*)
{
    raop_t* raop = conn->raop;
    const char* rtp_info = http_request_get_header(request, "RTP-Info");
    // Stays -1 when there is no RTP-Info header or it does not start with a "seq=" number, and is
    // passed as -1 to the flush call.
    int next_seq = -1;
    if (rtp_info) {
        logger_log(raop->logger, LOGGER_DEBUG, "Flush with RTP-Info: %s", rtp_info);
        next_seq = number_after(rtp_info, "seq=");
    }
    if (conn->raop_rtp)
        raop_rtp_flush(conn->raop_rtp, next_seq);
    else
        logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at FLUSH");
}

void raop_handler_teardown(raop_conn_t* conn, http_request_t* request, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    // Every teardown reply asks the client to close the connection, whichever branch runs below.
    http_response_add_header(response, "Connection", "close");

    bool audio = false, mirror = false;
    plist_t plist = request_plist(raop->logger, request);
    plist_t streams =
        plist && plist_get_node_type(plist) == PLIST_DICT ? plist_dict_get_item(plist, "streams") : nullptr;
    // A missing body, a non-dictionary body or a missing "streams" array gives a count of 0, which
    // leads to the full teardown at the end.
    uint32_t count = streams && plist_get_node_type(streams) == PLIST_ARRAY ? plist_array_get_size(streams) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        plist_t stream = plist_array_get_item(streams, i);
        plist_t type =
            stream && plist_get_node_type(stream) == PLIST_DICT ? plist_dict_get_item(stream, "type") : nullptr;
        // Entries without an unsigned "type" are skipped, and type 96 sets the audio flag and type
        // 110 the mirror flag.
        if (!type || plist_get_node_type(type) != PLIST_UINT) continue;
        uint64_t value = 0;
        plist_get_uint_val(type, &value);
        audio = audio || value == 96;
        mirror = mirror || value == 110;
    }
    plist_free(plist);
    logger_log(raop->logger, LOGGER_DEBUG, "TEARDOWN request,  96=%d, 110=%d", audio ? 1 : 0, mirror ? 1 : 0);

    // The audio flag wins: a request naming both types stops only the audio stream. Stopping keeps
    // the stream object, so it can still be reused or destroyed later.
    if (audio) {
        if (conn->raop_rtp) {
            raop_rtp_stop(conn->raop_rtp);
            if (raop->callbacks.audio_stopped) raop->callbacks.audio_stopped(raop->callbacks.host);
        }
        return;
    }
    if (mirror) {
        // The reset kind depends on whether server info was requested earlier; the mirror object
        // is stopped but kept.
        raop->callbacks.video_reset(raop->callbacks.host,
                                    raop->server_info_requested ? RESET_TYPE_ON_VIDEO_PLAY : RESET_TYPE_RTP_SHUTDOWN);
        if (conn->raop_rtp_mirror) raop_rtp_mirror_stop(conn->raop_rtp_mirror);
        return;
    }
    // When no stream type is named, both stream objects are destroyed. A video reset is sent only
    // if a mirror object existed, and another is sent whenever HLS connections remain open.
    raop_conn_destroy_audio(conn);
    if (raop_conn_destroy_mirror(conn)) raop->callbacks.video_reset(raop->callbacks.host, RESET_TYPE_RTP_SHUTDOWN);
    if (httpd_count_connection_type(raop->httpd, CONNECTION_TYPE_HLS) > 0)
        raop->callbacks.video_reset(raop->callbacks.host, RESET_TYPE_HLS_SHUTDOWN);
}
