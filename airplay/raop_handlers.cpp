// The server's connection callbacks: typing connections, one client at a time, dispatch
// of RTSP requests to their handlers and the headers every answer carries.

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/pairing.h"
#include "airplay/plist_guard.h"
#include "airplay/raop_handlers_control.h"
#include "airplay/raop_handlers_hls.h"
#include "airplay/raop_internal.h"
#include "airplay/raop_streams.h"
#include "airplay/utils.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Implements the server's per-connection callbacks. conn_init builds each connection's decrypt
// context, pairing session and address copies, and conn_request answers one request at a time;
// conn_expired, conn_held, raop_report_paired and conn_destroy decide when a connection ends.
// conn_request checks header sizes and CSeq and types the connection on its first request: RAOP
// for RTSP with a CSeq or a beacon probe, and AirPlay or HLS for streaming requests without one.
// It then picks a handler by method and URL, adds the Server and CSeq headers, and finishes the
// response. Only an RAOP connection whose pairing session finished holds the receiver; unpaired
// ones coexist until one pairs, and then the others are removed.
constexpr char SERVER_NAME[] = "AirTunes/220.68";

// Always allocates at least one byte, so a zero-length address still yields a non-null copy and
// conn_init does not take it for an allocation failure.
void* copy_address(const unsigned char* address, int length)
{
    void* copy = std::malloc(static_cast<size_t>(length > 0 ? length : 1));
    if (copy && length > 0) std::memcpy(copy, address, static_cast<size_t>(length));
    return copy;
}

void log_address(logger_t* logger, const char* label, const unsigned char* address, int length, unsigned int zone)
{
    char text[40];
    utils_ipaddress_to_string(length, address, zone, text, sizeof text);
    logger_log(logger, LOGGER_INFO, "%s%s", label, text);
}

void log_body(logger_t* logger, const char* headers, const char* data, int length)
{
    // Picks the rendering from the content type named in the header text: a binary plist is
    // reparsed and logged as XML with its data stripped, text and playlist bodies as text,
    // anything else as a hex dump. Without header text a body always falls to the hex dump.
    if (!data || length <= 0) return;
    if (headers && std::strstr(headers, "apple-binary-plist")) {
        plist_t plist = plist_guard_parse(logger, "a logged body", data, static_cast<size_t>(length));
        // A binary plist body that fails to parse is not logged at all.
        if (!plist) return;
        char* xml = nullptr;
        uint32_t xml_length = 0;
        plist_to_xml(plist, &xml, &xml_length);
        plist_free(plist);
        if (!xml) return;
        char* shortened = utils_strip_data_from_plist_xml(xml);
        // Falls back to the full XML when stripping returns null.
        logger_log(logger, LOGGER_DEBUG, "%s", shortened ? shortened : xml);
        std::free(shortened);
        plist_to_xml_free(xml);
    } else if (headers && (std::strstr(headers, "text/") || std::strstr(headers, "x-mpegURL"))) {
        char* text = utils_data_to_text(data, length);
        if (text) logger_log(logger, LOGGER_DEBUG, "%s", text);
        std::free(text);
    } else {
        char* dump = utils_data_to_string(reinterpret_cast<const unsigned char*>(data), length, 16);
        if (dump) logger_log(logger, LOGGER_DEBUG, "%s", dump);
        std::free(dump);
    }
}

void log_request(raop_t* raop, http_request_t* request, const char* method, const char* url, const char* protocol)
{
    int level = logger_get_level(raop->logger);
    if (level < LOGGER_DEBUG) return;
    logger_log(raop->logger, LOGGER_DEBUG, "\n%s %s %s", method, url, protocol);
    // Headers and body print only when the level exceeds INFO, or exceeds DEBUG for
    // /playback-info, so at DEBUG that URL logs only its request line.
    bool verbose = level > (std::strcmp(url, "/playback-info") == 0 ? LOGGER_DEBUG : LOGGER_INFO);
    if (verbose) {
        char* headers = nullptr;
        if (http_request_get_header_string(request, &headers) > 0)
            logger_log(raop->logger, LOGGER_DEBUG, "%s", headers);
        int length = 0;
        const char* data = http_request_get_data(request, &length);
        log_body(raop->logger, headers, data, length);
        std::free(headers);
    }
    logger_log(raop->logger, LOGGER_DEBUG, "Handling request %s with URL %s", method, url);
}

void log_response(raop_t* raop, http_response_t* response, const char* body, int body_length)
{
    int level = logger_get_level(raop->logger);
    if (level < LOGGER_DEBUG) return;
    int length = 0;
    const char* data = http_response_get_data(response, &length);
    if (level > LOGGER_INFO) {
        // Header length is the finished response's length minus the body; a non-positive
        // body_length counts as no body.
        int header_length = length - (body_length > 0 ? body_length : 0);
        logger_log(raop->logger, LOGGER_DEBUG, "%.*s", header_length, data);
        char* headers = utils_data_to_text(data, header_length);
        log_body(raop->logger, headers, body, body_length);
        std::free(headers);
    } else {
        // At the lower level only the status line is logged, up to the first carriage return, or
        // the whole data if there is none.
        const char* line_end = static_cast<const char*>(std::memchr(data, '\r', static_cast<size_t>(length)));
        logger_log(raop->logger, LOGGER_DEBUG, "%.*s", line_end ? static_cast<int>(line_end - data) : length, data);
    }
}

// POST matches exact paths, while GET takes any URL containing /info; the other methods ignore the
// URL. A null return for a known method leaves the 200 that conn_request set.
raop_handler_t rtsp_handler(raop_t* raop, const char* method, const char* url)
{
    if (std::strcmp(method, "POST") == 0) {
        if (std::strcmp(url, "/feedback") == 0) return raop_handler_feedback;
        if (std::strcmp(url, "/pair-pin-start") == 0) return raop_handler_pairpinstart;
        if (std::strcmp(url, "/pair-setup-pin") == 0) return raop_handler_pairsetup_pin;
        if (std::strcmp(url, "/pair-setup") == 0) return raop_handler_pairsetup;
        if (std::strcmp(url, "/pair-verify") == 0) return raop_handler_pairverify;
        if (std::strcmp(url, "/fp-setup") == 0) return raop_handler_fpsetup;
        if (std::strcmp(url, "/audioMode") == 0) return raop_handler_audiomode;
        return nullptr;
    }
    if (std::strcmp(method, "GET") == 0) return std::strstr(url, "/info") ? raop_handler_info : nullptr;
    if (std::strcmp(method, "OPTIONS") == 0) return raop_handler_options;
    if (std::strcmp(method, "SETUP") == 0) {
        // A SETUP clears the flag that GET /server-info sets in http_handler.
        raop->server_info_requested = 0;
        return raop_handler_setup;
    }
    if (std::strcmp(method, "GET_PARAMETER") == 0) return raop_handler_get_parameter;
    if (std::strcmp(method, "SET_PARAMETER") == 0) return raop_handler_set_parameter;
    if (std::strcmp(method, "RECORD") == 0) return raop_handler_record;
    if (std::strcmp(method, "FLUSH") == 0) return raop_handler_flush;
    if (std::strcmp(method, "TEARDOWN") == 0) return raop_handler_teardown;
    return nullptr;
}

// The HTTP/1.1 requests of HLS casting; null for any other.
raop_handler_t http_handler(raop_t* raop, const char* method, const char* url)
{
    // begins tests only a prefix, so "/scrub?position=1" matches, while a bare "/scrub" differs at
    // its terminator and does not.
    auto begins = [url](const char* prefix) { return std::strncmp(url, prefix, std::strlen(prefix)) == 0; };
    if (std::strcmp(method, "POST") == 0) {
        if (std::strcmp(url, "/reverse") == 0) return http_handler_reverse;
        if (std::strcmp(url, "/play") == 0) return http_handler_play;
        if (std::strcmp(url, "/stop") == 0) return http_handler_stop;
        if (std::strcmp(url, "/action") == 0) return http_handler_action;
        if (std::strcmp(url, "/fp-setup2") == 0) return http_handler_fpsetup2;
        if (begins("/getProperty?")) return http_handler_get_property;
        if (begins("/scrub?")) return http_handler_scrub;
        if (begins("/rate?")) return http_handler_rate;
        return nullptr;
    }
    if (std::strcmp(method, "GET") == 0) {
        if (std::strcmp(url, "/server-info") == 0) {
            // Records that server info was asked for; the next SETUP clears it again.
            raop->server_info_requested = 1;
            return http_handler_server_info;
        }
        if (std::strcmp(url, "/playback-info") == 0) return http_handler_playback_info;
        return nullptr;
    }
    if (std::strcmp(method, "PUT") == 0 && begins("/setProperty?")) return http_handler_set_property;
    return nullptr;
}

// Lists every method rtsp_handler recognizes; conn_request answers 501 only to a method outside
// this list.
bool is_known_rtsp_method(const char* method)
{
    static const char* const methods[] = {"POST",          "GET",    "OPTIONS", "SETUP",   "GET_PARAMETER",
                                          "SET_PARAMETER", "RECORD", "FLUSH",   "TEARDOWN"};
    for (const char* known : methods) {
        if (std::strcmp(method, known) == 0) return true;
    }
    return false;
}

// How many RAOP connections hold a paired session.
int held_raop_connections(raop_t* raop)
{
    int held = 0;
    // The server's connection index starts at 1, and the walk stops at the first null.
    for (int n = 1;; ++n) {
        void* other = httpd_get_connection_by_type(raop->httpd, CONNECTION_TYPE_RAOP, n);
        if (!other) return held;
        held += conn_held(other);
    }
}

// Returns false when the request was answered with 409 and no handler may run.
bool type_rtsp_connection(raop_conn_t* conn, http_response_t* response, const char* cseq_text)
{
    raop_t* raop = conn->raop;
    // Runs only on a connection's first request; once typed, every later request passes straight
    // through.
    if (conn->connection_type != CONNECTION_TYPE_UNKNOWN) return true;
    // With another RAOP connection present there are three outcomes. In nohold mode all known
    // connections are removed and the host is told to reset video. Otherwise a held connection
    // makes this one get a finished 409 carrying Server and CSeq, and with none held this one
    // joins the unpaired ones.
    if (httpd_count_connection_type(raop->httpd, CONNECTION_TYPE_RAOP) > 0) {
        char remote[40];
        utils_ipaddress_to_string(conn->remotelen, conn->remote, conn->zone_id, remote, sizeof remote);
        if (httpd_nohold(raop->httpd)) {
            logger_log(raop->logger, LOGGER_INFO, "*****\"nohold\" feature: switch to new connection request from %s",
                       remote);
            httpd_remove_known_connections(raop->httpd);
            if (raop->callbacks.video_reset) raop->callbacks.video_reset(raop->callbacks.host, RESET_TYPE_NOHOLD);
        } else if (held_raop_connections(raop) > 0) {
            logger_log(raop->logger, LOGGER_WARNING, "rejecting new connection request from %s", remote);
            http_response_init(response, "RTSP/1.0", 409, "Conflict: Server is connected to another client");
            http_response_add_header(response, "Server", SERVER_NAME);
            if (cseq_text) http_response_add_header(response, "CSeq", cseq_text);
            http_response_finish(response, nullptr, 0);
            return false;
        } else {
            // Anyone can send one request: only a sender that proved itself with pair-verify
            // holds the receiver. Unpaired clients neither block nor displace each other, or a
            // host that reconnects at once would cut every real sender's handshake short; the
            // first to complete pair-verify holds and the others go then.
            logger_log(raop->logger, LOGGER_INFO,
                       "new connection request from %s beside clients that have not completed pair-verify", remote);
        }
    }
    conn->connection_type = CONNECTION_TYPE_RAOP;
    httpd_set_connection_type(raop->httpd, conn, CONNECTION_TYPE_RAOP);
    logger_log(raop->logger, LOGGER_DEBUG, "New connection %p identified as Connection type RAOP",
               static_cast<void*>(conn));
    return true;
}

// Types a connection from its first HTTP request (no CSeq) while streaming mode is on.
void type_http_connection(raop_conn_t* conn, http_request_t* request)
{
    raop_t* raop = conn->raop;
    // A request with neither header leaves the connection untyped, so its next request tries
    // again.
    if (conn->connection_type != CONNECTION_TYPE_UNKNOWN) return;
    const char* session_id = http_request_get_header(request, "X-Apple-Session-ID");
    // A session id types the connection as AirPlay; the copy belongs to the connection and is
    // freed in conn_destroy. If the copy cannot be made, the connection stays untyped.
    if (session_id) {
        char* copy = strdup(session_id);
        if (!copy) return;
        conn->connection_type = CONNECTION_TYPE_AIRPLAY;
        conn->client_session_id = copy;
        httpd_set_connection_type(raop->httpd, conn, CONNECTION_TYPE_AIRPLAY);
        logger_log(raop->logger, LOGGER_INFO, "New connection %p identified as Connection type AirPlay",
                   static_cast<void*>(conn));
        // Starting an AirPlay session stops, without destroying, the mirror, audio and timing
        // sessions of the first RAOP connection the server lists.
        auto* raop_conn = static_cast<raop_conn_t*>(httpd_get_connection_by_type(raop->httpd, CONNECTION_TYPE_RAOP, 1));
        if (raop_conn) {
            if (raop_conn->raop_rtp_mirror) {
                logger_log(raop->logger, LOGGER_INFO,
                           "New AirPlay connection: stopping RAOP mirror service on RAOP connection %p",
                           static_cast<void*>(raop_conn));
                raop_rtp_mirror_stop(raop_conn->raop_rtp_mirror);
            }
            if (raop_conn->raop_rtp) {
                logger_log(raop->logger, LOGGER_INFO,
                           "New AirPlay connection: stopping RAOP audio service on RAOP connection %p",
                           static_cast<void*>(raop_conn));
                raop_rtp_stop(raop_conn->raop_rtp);
            }
            if (raop_conn->raop_ntp) {
                logger_log(raop->logger, LOGGER_INFO,
                           "New AirPlay connection: stopping NTP time service on RAOP connection %p",
                           static_cast<void*>(raop_conn));
                raop_ntp_stop(raop_conn->raop_ntp);
            }
        }
    } else if (http_request_get_header(request, "Host")) {
        conn->connection_type = CONNECTION_TYPE_HLS;
        httpd_set_connection_type(raop->httpd, conn, CONNECTION_TYPE_HLS);
        logger_log(raop->logger, LOGGER_INFO, "New connection %p identified as Connection type HLS",
                   static_cast<void*>(conn));
    } else {
        logger_log(raop->logger, LOGGER_WARNING, "connection from unknown connection type");
    }
}

}  // namespace

void* conn_init(void* opaque, unsigned char* local, int locallen, unsigned char* remote, int remotelen,
                unsigned int zone_id)
{
    auto* raop = static_cast<raop_t*>(opaque);
    // Allocation failure returns null to the server instead of throwing.
    auto* conn = new (std::nothrow) raop_conn_t();
    if (!conn) return nullptr;
    conn->raop = raop;
    // clock_ns, when set, replaces the monotonic clock; conn_expired reads the same source, so
    // ages compare on one clock.
    conn->created_ns = raop->clock_ns ? raop->clock_ns() : utils_monotonic_ns();
    conn->fairplay_module = raop->fairplay;
    conn->fairplay = conn->fairplay_module->create(raop->logger);
    conn->session = pairing_session_init(raop->pairing);
    conn->local = static_cast<unsigned char*>(copy_address(local, locallen));
    conn->remote = static_cast<unsigned char*>(copy_address(remote, remotelen));
    // Any failed part undoes all the others before returning null; the lengths and zone are stored
    // only once all four exist.
    if (!conn->fairplay || !conn->session || !conn->local || !conn->remote) {
        if (conn->fairplay) conn->fairplay_module->destroy(conn->fairplay);
        pairing_session_destroy(conn->session);
        std::free(conn->local);
        std::free(conn->remote);
        delete conn;
        return nullptr;
    }
    conn->locallen = locallen;
    conn->remotelen = remotelen;
    conn->zone_id = zone_id;
    log_address(raop->logger, "Local : ", local, locallen, zone_id);
    log_address(raop->logger, "Remote: ", remote, remotelen, zone_id);
    if (raop->callbacks.connection_opened) raop->callbacks.connection_opened(raop->callbacks.host);
    return conn;
}

void conn_request(void* ptr, http_request_t* request, http_response_t** response_out)
{
    auto* conn = static_cast<raop_conn_t*>(ptr);
    raop_t* raop = conn->raop;
    *response_out = nullptr;
    logger_log(raop->logger, LOGGER_DEBUG, "conn_request");
    const char* method = http_request_get_method(request);
    const char* url = http_request_get_url(request);
    const char* protocol = http_request_get_protocol(request);
    // Requests missing a method, URL or protocol get no answer.
    if (!method || !url || !protocol) return;

    http_response_t* response = http_response_create();
    if (!response) return;

    int header_count = 0, longest_name = 0, longest_value = 0;
    http_request_header_get_size(request, &header_count, &longest_name, &longest_value);
    // Limits apply to the number of header fields and to the longest name and value; exceeding any
    // one gives 431 with no Server or CSeq header.
    if (header_count > HTTP_HEADER_COUNT_MAX || longest_name > HTTP_HEADER_NAME_MAX ||
        longest_value > HTTP_HEADER_VALUE_MAX) {
        logger_log(raop->logger, LOGGER_ERR,
                   "rejecting request with overlong headers: %d fields,max field_name length %d, max field value "
                   "length %d",
                   header_count, longest_name, longest_value);
        http_response_init(response, protocol, 431, "Request Header Fields Too Large");
        http_response_finish(response, nullptr, 0);
        *response_out = response;
        return;
    }

    const char* cseq_header = http_request_get_header(request, "CSeq");
    char cseq_text[16] = {};
    if (cseq_header) {
        // A negative parsed CSeq drops the request unanswered; a valid one is echoed as the parsed
        // number printed again, not as the raw header text.
        int cseq = parse_int(cseq_header);
        if (cseq < 0) {
            logger_log(raop->logger, LOGGER_ERR, "rejecting request with invalid CSeq value %s", cseq_header);
            http_response_destroy(response);
            return;
        }
        std::snprintf(cseq_text, sizeof cseq_text, "%u", static_cast<unsigned>(cseq));
    }
    const char* cseq = cseq_header ? cseq_text : nullptr;
    // Only exactly RTSP/1.0 counts as RTSP; any other protocol gets an answer only while streaming
    // is on.
    bool rtsp = std::strcmp(protocol, "RTSP/1.0") == 0;
    // HTTP/1.1 is HLS casting alone: while it is off, a CSeq does not open the way either.
    if (!rtsp && !raop->hls_support) {
        logger_log(raop->logger, LOGGER_INFO, "AirPlay video streaming request ignored: streaming is off");
        http_response_destroy(response);
        return;
    }
    bool hls_request = false;

    // A beacon probe is an RTSP request without CSeq whose URL names one of the advertisement
    // records; it is typed and answered like RTSP.
    bool beacon = !cseq && rtsp && (std::strstr(url, "txtAirPlay") || std::strstr(url, "txtRAOP"));
    if (beacon) logger_log(raop->logger, LOGGER_INFO, "response to Bluetooth LE beacon advertisement received)");

    // Other requests without CSeq are streaming traffic, so even over RTSP/1.0 they are dropped
    // while streaming is off.
    if (!cseq && !beacon) {
        if (!raop->hls_support) {
            logger_log(raop->logger, LOGGER_INFO, "AirPlay video streaming request ignored: streaming is off");
            http_response_destroy(response);
            return;
        }
        // A request with Host but no session id is a playlist fetch; it skips the Server and CSeq
        // headers added below.
        hls_request =
            http_request_get_header(request, "Host") && !http_request_get_header(request, "X-Apple-Session-ID");
        type_http_connection(conn, request);
        http_response_init(response, protocol, 200, "OK");
    } else {
        // A beacon with Host and no session id is routed to the playlist handler too; an RTSP
        // request with CSeq never is.
        hls_request = beacon && http_request_get_header(request, "Host") &&
                      !http_request_get_header(request, "X-Apple-Session-ID");
        // On a 409 the response is already finished, so it is handed back without running any
        // handler.
        if (!type_rtsp_connection(conn, response, cseq)) {
            *response_out = response;
            return;
        }
        http_response_init(response, protocol, 200, "OK");
        // Each answer to a request with CSeq, other than RECORD, carries Audio-Jack-Status.
        if (cseq && std::strcmp(method, "RECORD") != 0)
            http_response_add_header(response, "Audio-Jack-Status", "connected; type=digital");
    }

    // Active-Remote is exported to the host at most once per connection, together with DACP-ID,
    // which may be null.
    if (!conn->have_active_remote) {
        const char* active_remote = http_request_get_header(request, "Active-Remote");
        if (active_remote) {
            conn->have_active_remote = 1;
            if (raop->callbacks.remote_control_export)
                raop->callbacks.remote_control_export(raop->callbacks.host, active_remote,
                                                      http_request_get_header(request, "DACP-ID"));
        }
    }

    log_request(raop, request, method, url, protocol);

    char* body = nullptr;
    int body_length = 0;
    raop_handler_t handler = nullptr;
    if (hls_request) {
        // Playlists are served only while casting is on; a beacon probe finds nothing then,
        // as it finds no playlist while casting is on.
        if (raop->hls_support)
            handler = http_handler_hls;
        else
            http_response_init(response, protocol, 404, "Not Found");
    } else if (rtsp) {
        handler = rtsp_handler(raop, method, url);
        // An unknown RTSP method gets 501; a known method with no matching handler keeps the 200
        // and is only logged.
        if (!handler && !is_known_rtsp_method(method)) http_response_init(response, protocol, 501, "Not Implemented");
    } else if (std::strcmp(protocol, "HTTP/1.1") == 0) {
        // Requests over any protocol other than RTSP/1.0 or HTTP/1.1 get no handler and keep the
        // 200.
        handler = http_handler(raop, method, url);
    }
    if (handler)
        handler(conn, request, response, &body, &body_length);
    else
        logger_log(raop->logger, LOGGER_INFO, "Unhandled Client Request: %s %s %s", method, url, protocol);

    // Playlist answers carry neither header.
    if (!hls_request) {
        http_response_add_header(response, "Server", SERVER_NAME);
        if (cseq) http_response_add_header(response, "CSeq", cseq);
    }
    // A body set by a handler belongs to this function; it is freed after the response has been
    // finished and logged.
    http_response_finish(response, body, body_length);
    log_response(raop, response, body, body_length);
    std::free(body);
    *response_out = response;
}

bool conn_expired(void* ptr)
{
    auto* conn = static_cast<raop_conn_t*>(ptr);
    // Only RAOP connections expire here; AirPlay, HLS and untyped connections never do.
    if (conn->connection_type != CONNECTION_TYPE_RAOP) return false;
    // A mirror session that TEARDOWN already destroyed counts as ended.
    if (conn->mirror_setup) return !conn->raop_rtp_mirror || !raop_rtp_mirror_is_running(conn->raop_rtp_mirror);
    raop_t* raop = conn->raop;
    uint64_t now = raop->clock_ns ? raop->clock_ns() : utils_monotonic_ns();
    // The age is measured on the same clock as created_ns: with a lifetime of 5000000000 ns, a
    // connection that set up no mirror ends five seconds after conn_init.
    return now - conn->created_ns >= raop->connection_lifetime_ns;
}

void raop_report_paired(raop_conn_t* conn)
{
    raop_t* raop = conn->raop;
    // Only RAOP connections can hold the receiver.
    if (conn->connection_type != CONNECTION_TYPE_RAOP) return;
    // The first sender to pair holds the receiver: the unpaired clients beside it go now.
    httpd_remove_other_connections_by_type(raop->httpd, conn, CONNECTION_TYPE_RAOP);
    // connection_state(true) is reported only when this connection is now the single held one.
    if (raop->callbacks.connection_state && held_raop_connections(raop) == 1)
        raop->callbacks.connection_state(raop->callbacks.host, true);
}

bool conn_held(void* ptr)
{
    auto* conn = static_cast<raop_conn_t*>(ptr);
    // Held means the pairing session reached the finished state.
    return pairing_session_get_status(conn->session) == PAIRING_STATUS_FINISHED;
}

void conn_destroy(void* ptr)
{
    auto* conn = static_cast<raop_conn_t*>(ptr);
    raop_t* raop = conn->raop;
    logger_log(raop->logger, LOGGER_DEBUG, "Destroying connection");
    // Taken before the pairing session goes; the server still counts this connection.
    const bool last_held =
        conn->connection_type == CONNECTION_TYPE_RAOP && conn_held(conn) && held_raop_connections(raop) == 1;
    // A PIN this connection showed is blanked on the host's display; raop->pin is reset only when
    // it holds a value of at most 9999.
    if (conn->pin_shown) {
        conn->pin_shown = 0;
        if (raop->pin <= 9999) raop->pin = 0;
        if (raop->callbacks.pin_display) {
            char empty[] = "";
            raop->callbacks.pin_display(raop->callbacks.host, empty);
        }
    }
    // An RAOP connection without a mirror session asks the host for a reset with 0.
    if (conn->connection_type == CONNECTION_TYPE_RAOP && !conn->raop_rtp_mirror && raop->callbacks.connection_reset)
        raop->callbacks.connection_reset(raop->callbacks.host, 0);
    if (raop->callbacks.connection_closed) raop->callbacks.connection_closed(raop->callbacks.host);
    // Stream sessions go before the timing session they were built with, and the streams_destroyed
    // callback follows them.
    raop_conn_destroy_audio(conn);
    raop_conn_destroy_mirror(conn);
    if (conn->raop_ntp) {
        raop_ntp_destroy(conn->raop_ntp);
        conn->raop_ntp = nullptr;
    }
    if (raop->callbacks.streams_destroyed) raop->callbacks.streams_destroyed(raop->callbacks.host);
    std::free(conn->local);
    std::free(conn->remote);
    pairing_session_destroy(conn->session);
    conn->fairplay_module->destroy(conn->fairplay);
    std::free(conn->client_session_id);
    // The host hears connection_state(false) only after this connection's state is released, and
    // only if it was the last held connection.
    if (last_held && raop->callbacks.connection_state) raop->callbacks.connection_state(raop->callbacks.host, false);
    delete conn;
}
