/*
 * Turns the bytes a client connection receives into requests and answers. httpd_connection_feed is
 * called with each read: it skips line ends between requests, grows the slot's http_request_t
 * until the parser calls it complete, then passes it to conn_request through
 * handle_complete_request, and send_response sends the answer. A 101 response turns the slot into
 * a reverse-HTTP (PTTH) channel. From then on every byte goes to handle_event_data, and the
 * request object stays on as its event buffer. A false return from any of these tells the caller
 * to close the connection.
 */
#include "airplay/httpd_internal.h"

#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/utils.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

// Sends the whole response; false when it could not.
bool send_response(httpd_t* httpd, httpd_slot_t& slot, const char* data, int length)
{
    // The send window is measured from the first try, so a client that reads slowly gets
    // send_window_ns in all, not per chunk.
    uint64_t started = utils_monotonic_ns();
    int sent = 0;
    while (sent < length) {
        ssize_t n = net_socket_send(slot.socket, data + sent, static_cast<size_t>(length - sent));
        if (n < 0) {
            int error = net_last_error();
            // An interrupted call sent nothing and is simply tried again; any other error ends the
            // send.
            if (error == NET_INTERRUPTED) continue;
            logger_log(httpd->logger, LOGGER_ERR, "httpd error in sending data");
            return false;
        }
        sent += static_cast<int>(n);
        // After a partial send the loop goes on only while the server runs and the window is open.
        // With the 10 s default, a response still half sent 10.2 s after the start is given up.
        if (sent < length && (!httpd->running || utils_monotonic_ns() - started > httpd->timing.send_window_ns))
            return false;
    }
    return true;
}

void log_event_message(httpd_t* httpd, const char* header, int header_length, const char* body)
{
    // The length must exceed the prefix, so a header that is exactly "HTTP/1.1" counts as
    // unrecognized.
    if (header_length > 8 && std::strncmp(header, "HTTP/1.1", 8) == 0) {
        logger_log(httpd->logger, LOGGER_DEBUG, "<<<<<< reverse-HTTP response:\n%s\n", header);
    } else if (header_length > 9 && std::strncmp(header, "EVENT/1.0", 9) == 0) {
        if (body)
            logger_log(httpd->logger, LOGGER_DEBUG, "<<<<<< event message with Body:\n%s\n", header);
        else
            logger_log(httpd->logger, LOGGER_DEBUG, "<<<<<< event message without Body:\n%s\n", header);
    } else {
        // %.32s keeps the log of an unknown message to its first 32 characters.
        logger_log(httpd->logger, LOGGER_DEBUG, "<<<<<< unrecognized message on EVENT channel:\n%.32s\n", header);
    }
}

// Event-channel bytes: buffered, then every complete message is taken out and logged.
// Returns false when the connection must go.
bool handle_event_data(httpd_t* httpd, httpd_slot_t& slot, const char* data, int length)
{
    // A refusal by the buffer closes the connection.
    if (http_request_add_event_data(slot.request, data, length) != 0) {
        logger_log(httpd->logger, LOGGER_ERR, "httd error in adding event data (too large?)): size = %d", length);
        return false;
    }
    char *header = nullptr, *body = nullptr;
    int header_length = 0, body_length = 0;
    // Each pass takes one complete message out of the buffer, and the bytes of an unfinished one
    // stay for the next read. Header and body are freed here after logging; the body may be null.
    while (http_request_parse_event_data(slot.request, &header, &header_length, &body, &body_length) == 1) {
        log_event_message(httpd, header, header_length, body);
        std::free(header);
        std::free(body);
    }
    return true;
}

// Hands one complete request to the dispatcher and sends its answer. Returns false when
// the connection must go.
bool handle_complete_request(httpd_t* httpd, httpd_slot_t& slot, int index)
{
    // The request getters are only called when the debug line would be logged.
    if (logger_get_level(httpd->logger) > LOGGER_INFO) {
        logger_log(httpd->logger, LOGGER_DEBUG,
                   "httpd request received on socket %d, connection %d, method = %s, url = %s, protocol = %s",
                   slot.socket, index, http_request_get_method(slot.request), http_request_get_url(slot.request),
                   http_request_get_protocol(slot.request));
    }
    http_response_t* response = nullptr;
    // The handler may leave response null; the connection then stays open with nothing sent.
    httpd->callbacks.conn_request(slot.connection, slot.request, &response);
    bool keep = true;
    if (!response) {
        logger_log(httpd->logger, LOGGER_DEBUG, "httpd didn't get response");
    } else {
        int length = 0;
        const char* data = http_response_get_data(response, &length);
        bool whole = send_response(httpd, slot, data, length);
        // A 101 status that went out whole switches the connection to reverse HTTP, and the
        // request object becomes the buffer of the event channel.
        if (whole && length >= 12 && std::strncmp(data, "HTTP/1.1 101", 12) == 0) {
            if (http_request_upgrade_data(slot.request) != 0) {
                // Without an event buffer the channel cannot work; drop the client, not the process.
                logger_log(httpd->logger, LOGGER_ERR, "failed to allocate memory for reverse-HTTP upgrade");
                whole = false;
            } else {
                http_request_set_reverse(slot.request);
                slot.type = CONNECTION_TYPE_PTTH;
                logger_log(httpd->logger, LOGGER_DEBUG, "socket %d upgraded to PTTH reverse-HTTP protocol",
                           slot.socket);
            }
        }
        // An incomplete send or a handler asking to disconnect both close the connection, once the
        // response object is freed.
        if (!whole || http_response_get_disconnect(response)) {
            logger_log(httpd->logger, LOGGER_DEBUG, "Disconnecting on software request");
            keep = false;
        }
        http_response_destroy(response);
    }
    // An ordinary request is freed so that the next byte starts a new one with a fresh pending
    // time. A PTTH slot keeps its request, which now holds the event buffer.
    if (slot.type != CONNECTION_TYPE_PTTH) {
        http_request_destroy(slot.request);
        slot.request = nullptr;
        slot.pending_since_ns = 0;
    }
    return keep;
}

}  // namespace

bool httpd_connection_feed(httpd_t* httpd, httpd_slot_t& slot, int index, const char* data, int length, uint64_t now)
{
    // Each pass handles one request, so a read carrying several pipelined requests answers them in
    // order.
    while (length > 0) {
        // After an upgrade, the rest of the read goes to the event channel, including bytes that
        // came in the same read as the request that got the 101.
        if (slot.type == CONNECTION_TYPE_PTTH) {
            slot.last_activity_ns = now;
            return handle_event_data(httpd, slot, data, length);
        }
        if (!slot.request) {
            // Line ends between requests are no activity: they neither begin a request nor
            // keep an idle connection, so a trickle of them holds no slot for ever.
            while (length > 0 && (*data == '\r' || *data == '\n')) {
                ++data;
                --length;
            }
            // A read of nothing but line ends leaves the slot untouched, its idle time included.
            if (length == 0) return true;
            slot.request = http_request_init();
            if (!slot.request) return false;
            // The pending limit counts from the first byte of the request, not from the latest
            // read.
            slot.pending_since_ns = now;
            logger_log(httpd->logger, LOGGER_DEBUG, "new request, connection %d, socket %d type %s", index, slot.socket,
                       httpd_get_connection_typename(slot.type));
        }
        slot.last_activity_ns = now;
        http_request_add_data(slot.request, data, length);
        // A parse error closes the connection; this read is logged as text to show what broke it.
        if (http_request_has_error(slot.request)) {
            char* text = utils_data_to_text(data, length);
            logger_log(httpd->logger, LOGGER_ERR, "httpd error in parsing: %s\n%s\n%s",
                       http_request_get_error_name(slot.request), http_request_get_error_description(slot.request),
                       text ? text : "");
            std::free(text);
            return false;
        }
        if (!http_request_is_complete(slot.request)) {
            logger_log(httpd->logger, LOGGER_DEBUG, "Request not complete, waiting for more data...");
            return true;
        }
        // The clamp keeps the pointer inside this read: when the parser reports nothing, or more
        // than was given, the whole rest counts as used. For example, a 300-byte read whose first
        // request used 120 bytes gives consumed 120, and the next pass starts there with 180 left.
        int consumed = http_request_get_consumed(slot.request);
        if (consumed <= 0 || consumed > length) consumed = length;
        if (!handle_complete_request(httpd, slot, index)) return false;
        data += consumed;
        length -= consumed;
    }
    return true;
}
