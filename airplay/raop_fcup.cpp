/*
 * Builds an XML property list describing a URL the receiver wants the sender to fetch, and sends
 * it as a reverse-HTTP POST to /event. It goes over the open connection of type PTTH.
 * create_fcup_request produces the body as text the caller frees; fcup_channel_socket finds the
 * channel; fcup_request joins the two and reports -1 when any step fails.
 */
#include "airplay/raop_fcup.h"

#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/utils.h"
#include "platform/net/net_socket.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char PLIST_XML[] = "text/x-apple-plist+xml";

// A text the caller frees.
struct Text {
    // Freed when the holder leaves scope, so every return path in fcup_request releases the body.
    char* text = nullptr;
    ~Text() { std::free(text); }
};

}  // namespace

char* create_fcup_request(const char* url, int request_id, const char* session_id, int* length)
{
    // Children added with plist_dict_set_item belong to their dictionary, so the single plist_free
    // below releases the whole tree.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "sessionID", plist_new_uint(1));
    plist_dict_set_item(dict, "type", plist_new_string("unhandledURLRequest"));
    plist_t request = plist_new_dict();
    plist_dict_set_item(request, "FCUP_Response_ClientInfo", plist_new_uint(1));
    plist_dict_set_item(request, "FCUP_Response_ClientRef", plist_new_uint(40030004));
    plist_dict_set_item(request, "FCUP_Response_RequestID", plist_new_uint(static_cast<uint64_t>(request_id)));
    plist_dict_set_item(request, "FCUP_Response_URL", plist_new_string(url));
    plist_dict_set_item(request, "sessionID", plist_new_uint(1));
    plist_t headers = plist_new_dict();
    plist_dict_set_item(headers, "X-Playback-Session-Id", plist_new_string(session_id));
    plist_dict_set_item(
        headers, "User-Agent",
        plist_new_string("AppleCoreMedia/1.0.0.11B554a (Apple TV; U; CPU OS 7_0_4 like Mac OS X; en_us"));
    plist_dict_set_item(request, "FCUP_Response_Headers", headers);
    plist_dict_set_item(dict, "request", request);
    char* xml = nullptr;
    uint32_t xml_length = 0;
    plist_to_xml(dict, &xml, &xml_length);
    plist_free(dict);
    char* out = nullptr;
    if (xml) {
        // The XML is copied into a malloc'd, NUL-terminated buffer so the caller can release it
        // with free. *length is written only on success.
        out = static_cast<char*>(std::malloc(xml_length + 1));
        if (out) {
            std::memcpy(out, xml, xml_length);
            out[xml_length] = '\0';
            *length = static_cast<int>(xml_length);
        }
    }
    plist_to_xml_free(xml);
    return out;
}

int fcup_channel_socket(raop_t* raop)
{
    // The server answers 0 when no connection of the type is open.
    int socket = httpd_get_connection_socket_by_type(raop->httpd, CONNECTION_TYPE_PTTH, 1);
    // Any value not above 0 becomes -1, the only failure value callers test.
    return socket > 0 ? socket : -1;
}

int fcup_request(raop_conn_t* conn, const char* url, const char* session_id, int request_id)
{
    raop_t* raop = conn->raop;
    int socket = fcup_channel_socket(raop);
    if (socket < 0) {
        logger_log(raop->logger, LOGGER_ERR, "fcup_request failed to retrieve socket_fd from httpd");
        return -1;
    }
    logger_log(raop->logger, LOGGER_DEBUG, "fcup_request send socket = %d", socket);
    int body_length = 0;
    // The argument order here (url, request_id, session_id) differs from this function's own
    // order.
    Text body{create_fcup_request(url, request_id, session_id, &body_length)};
    http_response_t* request = http_response_create();
    if (!body.text || !request) {
        http_response_destroy(request);
        return -1;
    }
    http_response_reverse_request_init(request, "POST", "/event", "HTTP/1.1");
    http_response_add_header(request, "X-Apple-Session-ID", session_id);
    http_response_add_header(request, "Content-Type", PLIST_XML);
    http_response_finish(request, body.text, body_length);
    int length = 0;
    const char* data = http_response_get_data(request, &length);
    ssize_t sent = net_socket_send(socket, data, static_cast<size_t>(length));
    http_response_destroy(request);
    // A short send counts as failure; nothing is resent.
    if (sent != length) {
        int error = net_last_error();
        logger_log(raop->logger, LOGGER_ERR, "fcup_request: send  error %d:%s\n", error, wsa_strerror(error));
        return -1;
    }
    logger_log(raop->logger, LOGGER_DEBUG, "fcup_request: send sent Request of %d bytes from socket %d\n", length,
               socket);
    return 0;
}
