/*
 * Builds an outgoing RTSP/HTTP message as text in one heap buffer. The buffer grows by doubling
 * and always ends in a NUL. A response object is created once. Each message then starts with
 * http_response_init or http_response_reverse_request_init, which rewind the buffer, gets its
 * headers added, and ends with http_response_finish, which writes the blank line and any body.
 * http_response_get_data hands out the bytes, and the disconnect flag is kept apart from the text.
 */
#include "airplay/http_response.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

struct http_response_t {
    bool finished = false;
    bool disconnect = false;
    char* data = nullptr;
    // size is the capacity of data and length the bytes used without the NUL, so after create
    // length stays below size.
    size_t size = 0;
    size_t length = 0;
};

namespace {

constexpr size_t INITIAL_SIZE = 1024;

// Doubles the capacity until the text plus a NUL fits: with size 1024 and length 1000, adding 100
// bytes needs 1101, so size becomes 2048. If realloc fails the old buffer stays in place and -1 is
// returned.
int append(http_response_t* response, const char* text, size_t length)
{
    if (!response || !response->data) return -1;
    if (response->length + length + 1 > response->size) {
        size_t size = response->size;
        while (response->length + length + 1 > size) size *= 2;
        char* grown = static_cast<char*>(std::realloc(response->data, size));
        if (!grown) return -1;
        response->data = grown;
        response->size = size;
    }
    std::memcpy(response->data + response->length, text, length);
    response->length += length;
    response->data[response->length] = '\0';
    return 0;
}

int append_text(http_response_t* response, const char* text)
{
    // A null string is appended as nothing, yet a null response still yields -1.
    return append(response, text ? text : "", text ? std::strlen(text) : 0);
}

}  // namespace

http_response_t* http_response_create()
{
    auto* response = new (std::nothrow) http_response_t();
    if (!response) return nullptr;
    response->data = static_cast<char*>(std::malloc(INITIAL_SIZE));
    if (!response->data) {
        delete response;
        return nullptr;
    }
    response->size = INITIAL_SIZE;
    response->data[0] = '\0';
    return response;
}

void http_response_destroy(http_response_t* response)
{
    if (!response) return;
    std::free(response->data);
    delete response;
}

int http_response_init(http_response_t* response, const char* protocol, int code, const char* reason)
{
    if (!response) return -1;
    // Rewinds rather than frees, so one object can carry message after message; the disconnect
    // flag is left as it was.
    response->length = 0;
    response->finished = false;
    char number[8];
    // The code is cut to at most three digits: 200 stays "200", 1404 becomes "404".
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(code) % 1000);
    if (append_text(response, protocol) || append_text(response, " ") || append_text(response, number) ||
        append_text(response, " ") || append_text(response, reason) || append_text(response, "\r\n"))
        return -1;
    return 0;
}

int http_response_reverse_request_init(http_response_t* response, const char* method, const char* url,
                                       const char* protocol)
{
    if (!response) return -1;
    response->length = 0;
    response->finished = false;
    if (append_text(response, method) || append_text(response, " ") || append_text(response, url) ||
        append_text(response, " ") || append_text(response, protocol) || append_text(response, "\r\n"))
        return -1;
    return 0;
}

int http_response_add_header(http_response_t* response, const char* name, const char* value)
{
    if (append_text(response, name) || append_text(response, ": ") || append_text(response, value) ||
        append_text(response, "\r\n"))
        return -1;
    return 0;
}

int http_response_finish(http_response_t* response, const char* body, int length)
{
    if (!response) return -1;
    int result = 0;
    // With a body, Content-Length comes before the blank line that closes the headers, and the
    // body bytes follow it.
    if (body && length > 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", length);
        result = http_response_add_header(response, "Content-Length", number) || append_text(response, "\r\n") ||
                 append(response, body, static_cast<size_t>(length));
    } else {
        // Without a body, a zero Content-Length is added only when the text so far contains
        // "Content-Type". The search is case-sensitive and covers the whole buffer, status line
        // included.
        if (response->data && std::strstr(response->data, "Content-Type"))
            result = http_response_add_header(response, "Content-Length", "0");
        // The || skips the blank line when the header append already failed.
        result = result || append_text(response, "\r\n");
    }
    // Marked finished even when an append failed; only the return value tells.
    response->finished = true;
    return result ? -1 : 0;
}

void http_response_set_disconnect(http_response_t* response, int disconnect)
{
    if (response) response->disconnect = disconnect != 0;
}

int http_response_get_disconnect(const http_response_t* response)
{
    return response && response->disconnect;
}

int http_response_is_finished(const http_response_t* response)
{
    return response && response->finished;
}

// length must point to writable memory; it receives the byte count cast to int.
const char* http_response_get_data(const http_response_t* response, int* length)
{
    *length = response ? static_cast<int>(response->length) : 0;
    return response ? response->data : nullptr;
}
