/*
 * An incremental HTTP and RTSP request parser built on llhttp, plus a buffer for event messages
 * read once a connection has turned around. http_request_add_data holds the request line back
 * until it is whole, renames an RTSP method that llhttp lacks, and hands the line and then the
 * remaining bytes to llhttp. The llhttp callbacks collect the URL, protocol, headers and body into
 * the request object under the HTTP_*_MAX limits. Completion pauses the parser, so one object
 * holds one message and consumed tells the caller where the next message starts. Event data needs
 * http_request_upgrade_data first; each parse then takes one header block and its body off the
 * buffer's front.
 */
#include "airplay/http_request.h"

#include <llhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Per-request state; parser.data points back here so that each callback can find it through
// owner().
struct http_request_t {
    llhttp_t parser{};
    llhttp_settings_t settings{};
    bool reverse = false;
    const char* method = nullptr;
    std::string url;
    // "name/version" with a terminating NUL: room for the longest name, the slash, the longest
    // version and the NUL.
    char protocol[HTTP_PROTOCOL_NAME_MAX + 1 + HTTP_PROTOCOL_VERSION_MAX + 1] = {};
    int protocol_name_length = 0;
    // Counts version bytes while llhttp reports them; on_version_complete then overwrites it with
    // the length taken from the buffered line.
    int protocol_version_length = 0;
    // The request line as received, kept because llhttp reports no protocol name.
    std::string request_line;
    // Once set, bytes go straight to llhttp and are no longer buffered as the request line.
    bool request_line_done = false;
    // The method as sent when llhttp does not know it (see line_for_parser).
    char original_method[33] = {};
    // Names at even, values at odd indices.
    std::vector<std::string> headers;
    // True after a value fragment, so the next name fragment opens a new pair; until then name
    // fragments join the same name.
    bool filling_value = false;
    std::string body;
    // Set when llhttp reports the message's end; add_data then takes no more bytes.
    bool complete = false;
    // Bytes of the last add_data call that belong to this request.
    int consumed = 0;
    std::string event_buffer;
    bool has_event_buffer = false;
};

namespace {

// A line that is still without a newline beyond this length is no longer held back; it goes to
// llhttp as it stands, and the callbacks' own limits judge it.
constexpr size_t REQUEST_LINE_MAX = 64 + HTTP_URL_MAX + 16;

http_request_t* owner(llhttp_t* parser)
{
    return static_cast<http_request_t*>(parser->data);
}

// Returning HPE_USER from a callback makes llhttp stop with this reason as its error.
int refuse(llhttp_t* parser, const char* reason)
{
    llhttp_set_error_reason(parser, reason);
    return HPE_USER;
}

// A failure outside llhttp's callbacks puts the parser in its error state all the same, so
// that the server sees it and closes the connection.
int fail(http_request_t* request, const char* reason)
{
    request->parser.error = HPE_USER;
    return refuse(&request->parser, reason);
}

int on_url(llhttp_t* parser, const char* at, size_t length)
{
    http_request_t* request = owner(parser);
    // The limit applies to the URL's total, since llhttp may deliver it in several fragments.
    if (request->url.size() + length > static_cast<size_t>(HTTP_URL_MAX)) return refuse(parser, "URL too long");
    try {
        request->url.append(at, length);
    } catch (const std::bad_alloc&) {
        return refuse(parser, "out of memory");
    }
    return 0;
}

// Only counts, so that an overlong version is refused early; the text itself is taken from the
// buffered line.
int on_version(llhttp_t* parser, const char*, size_t length)
{
    http_request_t* request = owner(parser);
    if (request->protocol_version_length + length > static_cast<size_t>(HTTP_PROTOCOL_VERSION_MAX))
        return refuse(parser, "protocol version too long");
    request->protocol_version_length += static_cast<int>(length);
    return 0;
}

// The version is complete once llhttp met the end of the request line, which is then
// in the buffered line: its last word is the protocol, name "/" version.
int on_version_complete(llhttp_t* parser)
{
    http_request_t* request = owner(parser);
    const std::string& line = request->request_line;
    // For "GET /x RTSP/1.0\r\n", end is at the CR and start just after the last space before it,
    // so the slash gives name "RTSP" (4 bytes) and version "1.0" (3 bytes). The buffered line
    // keeps the sent method even when line_for_parser renamed it.
    size_t end = line.find_first_of("\r\n");
    if (end == std::string::npos) end = line.size();
    size_t start = line.rfind(' ', end);
    start = start == std::string::npos ? 0 : start + 1;
    size_t slash = line.find('/', start);
    // A slash past the line's end means the last word has none.
    if (slash == std::string::npos || slash > end) return refuse(parser, "no protocol");
    size_t name_length = slash - start;
    size_t version_length = end - slash - 1;
    if (name_length > static_cast<size_t>(HTTP_PROTOCOL_NAME_MAX)) return refuse(parser, "protocol name too long");
    if (version_length > static_cast<size_t>(HTTP_PROTOCOL_VERSION_MAX))
        return refuse(parser, "protocol version too long");
    // Clearing first keeps no byte from an earlier, longer value behind the new NUL.
    std::memset(request->protocol, 0, sizeof request->protocol);
    std::memcpy(request->protocol, line.data() + start, name_length);
    request->protocol[name_length] = '/';
    std::memcpy(request->protocol + name_length + 1, line.data() + slash + 1, version_length);
    request->protocol_name_length = static_cast<int>(name_length);
    request->protocol_version_length = static_cast<int>(version_length);
    return 0;
}

int on_header_field(llhttp_t* parser, const char* at, size_t length)
{
    http_request_t* request = owner(parser);
    try {
        // Example: fields "Ho" and "st" both extend one name; after a value, the field "Accept"
        // opens a new pair.
        if (request->headers.empty() || request->filling_value) {
            // Two entries per header, so the vector's size is twice the header count.
            if (request->headers.size() >= 2 * static_cast<size_t>(HTTP_HEADER_COUNT_MAX))
                return refuse(parser, "too many headers");
            request->headers.emplace_back();
            request->headers.emplace_back();
            request->filling_value = false;
        }
        std::string& name = request->headers[request->headers.size() - 2];
        if (name.size() + length > static_cast<size_t>(HTTP_HEADER_NAME_MAX))
            return refuse(parser, "header name too long");
        name.append(at, length);
    } catch (const std::bad_alloc&) {
        return refuse(parser, "out of memory");
    }
    return 0;
}

int on_header_value(llhttp_t* parser, const char* at, size_t length)
{
    http_request_t* request = owner(parser);
    if (request->headers.empty()) return refuse(parser, "header value without name");
    // Set before the checks so that any later name fragment starts a new pair.
    request->filling_value = true;
    std::string& value = request->headers.back();
    if (value.size() + length > static_cast<size_t>(HTTP_HEADER_VALUE_MAX))
        return refuse(parser, "header value too long");
    try {
        value.append(at, length);
    } catch (const std::bad_alloc&) {
        return refuse(parser, "out of memory");
    }
    return 0;
}

int on_headers_complete(llhttp_t* parser)
{
    // With a Content-Length header llhttp keeps the declared length here.
    if ((parser->flags & F_CONTENT_LENGTH) && parser->content_length > HTTP_BODY_MAX)
        return refuse(parser, "body too long");
    return 0;
}

int on_body(llhttp_t* parser, const char* at, size_t length)
{
    http_request_t* request = owner(parser);
    if (request->body.size() + length > HTTP_BODY_MAX) return refuse(parser, "body too long");
    try {
        request->body.append(at, length);
    } catch (const std::bad_alloc&) {
        return refuse(parser, "out of memory");
    }
    return 0;
}

int on_message_complete(llhttp_t* parser)
{
    http_request_t* request = owner(parser);
    request->complete = true;
    // The method is set only here, so it stays null until the message is whole; a renamed RTSP
    // request reports its own name rather than "DESCRIBE".
    request->method = request->original_method[0] ? request->original_method
                                                  : llhttp_method_name(static_cast<llhttp_method_t>(parser->method));
    // One request object holds one message; later bytes belong to the next request.
    return HPE_PAUSED;
}

}  // namespace

http_request_t* http_request_init()
{
    auto* request = new (std::nothrow) http_request_t();
    if (!request) return nullptr;
    llhttp_settings_init(&request->settings);
    request->settings.on_url = on_url;
    request->settings.on_version = on_version;
    request->settings.on_version_complete = on_version_complete;
    request->settings.on_header_field = on_header_field;
    request->settings.on_header_value = on_header_value;
    request->settings.on_headers_complete = on_headers_complete;
    request->settings.on_body = on_body;
    request->settings.on_message_complete = on_message_complete;
    // llhttp keeps a pointer to settings, which live in the same object and so last as long as the
    // parser.
    llhttp_init(&request->parser, HTTP_REQUEST, &request->settings);
    request->parser.data = request;
    request->protocol[4] = '/';
    return request;
}

void http_request_destroy(http_request_t* request)
{
    delete request;
}

namespace {

// Runs llhttp over the bytes; sets *stopped to where a completed message ended.
llhttp_errno_t execute(http_request_t* request, const char* data, size_t length, const char** stopped)
{
    const char* cursor = data;
    const char* end = data + length;
    *stopped = end;
    for (;;) {
        llhttp_errno_t err = llhttp_execute(&request->parser, cursor, static_cast<size_t>(end - cursor));
        if (err == HPE_OK) return HPE_OK;
        const char* at = llhttp_get_error_pos(&request->parser);
        if (!at) at = end;
        // The pause set by on_message_complete is success; the error position is where llhttp
        // stopped, the start of any following message.
        if (request->complete && (err == HPE_PAUSED || err == HPE_PAUSED_UPGRADE)) {
            *stopped = at;
            return HPE_OK;
        }
        // Resumes and goes on from where llhttp stopped, so the rest is parsed as ordinary request
        // bytes.
        if (err == HPE_PAUSED_UPGRADE) {
            // An upgrade request is handled like any other request.
            llhttp_resume_after_upgrade(&request->parser);
            cursor = at;
            continue;
        }
        return err;
    }
}

bool is_llhttp_method(const std::string& name)
{
#define CORVANE_METHOD_NAME(NUM, NAME, STRING) #STRING,
    // Built from llhttp's own method map; the comparison is exact and case-sensitive.
    static const char* const known[] = {HTTP_ALL_METHOD_MAP(CORVANE_METHOD_NAME)};
#undef CORVANE_METHOD_NAME
    for (const char* method : known) {
        if (name == method) return true;
    }
    return false;
}

// llhttp refuses RTSP methods it does not know, which would close the connection; such a
// request is parsed under a method that no handler takes and keeps its own name, so that
// it is answered like any other unknown method.
std::string line_for_parser(http_request_t* request)
{
    const std::string& line = request->request_line;
    size_t space = line.find(' ');
    size_t line_end = line.find_first_of("\r\n");
    // Lines are left as they are when there is no method, the method would not fit the 32
    // characters of original_method, or the line has no end yet.
    if (space == std::string::npos || space == 0 || space > sizeof request->original_method - 1 ||
        line_end == std::string::npos)
        return line;
    std::string method = line.substr(0, space);
    for (char c : method) {
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return line;
    }
    size_t protocol = line.rfind(' ', line_end);
    // Known methods and non-RTSP lines are left for llhttp to accept or refuse.
    if (is_llhttp_method(method) || protocol == std::string::npos || line.compare(protocol + 1, 5, "RTSP/") != 0)
        return line;
    std::memcpy(request->original_method, method.c_str(), method.size() + 1);
    return "DESCRIBE" + line.substr(space);
}

}  // namespace

int http_request_add_data(http_request_t* request, const char* data, int length)
{
    if (!request || !data || length < 0) return HPE_INTERNAL;
    // Reset on every call; a complete request takes nothing, so the caller keeps these bytes for
    // the next request.
    request->consumed = 0;
    if (request->complete) return HPE_OK;

    const char* cursor = data;
    const char* end = data + length;
    const char* stopped = end;
    // Only before any of the line is buffered; once part of it is held, a CR or LF belongs to it.
    if (!request->request_line_done && request->request_line.empty()) {
        // Line ends before a request (a client's stray CR LF after the previous body) are
        // no part of it; kept, they would stand in for the request line.
        while (cursor < end && (*cursor == '\r' || *cursor == '\n')) ++cursor;
    }
    if (!request->request_line_done && cursor < end) {
        // The request line is held back until it is whole, then handed to llhttp at once.
        size_t available = static_cast<size_t>(end - cursor);
        const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', available));
        // Takes up to and including the newline; bytes after it stay for the second llhttp run
        // below.
        size_t take = newline ? static_cast<size_t>(newline - cursor + 1) : available;
        std::string line;
        try {
            request->request_line.append(cursor, take);
            cursor += take;
            // Example: "GET / HT" with no newline is buffered and reported as all consumed,
            // leading CR LF bytes included.
            if (!newline && request->request_line.size() <= REQUEST_LINE_MAX) {
                request->consumed = length;
                return HPE_OK;
            }
            line = line_for_parser(request);
        } catch (const std::bad_alloc&) {
            return fail(request, "out of memory");
        }
        // Set before running llhttp, so that on error the line is never handed over a second time.
        request->request_line_done = true;
        const char* line_stopped = nullptr;
        llhttp_errno_t err = execute(request, line.data(), line.size(), &line_stopped);
        if (err != HPE_OK) return err;
        if (request->complete) {
            // consumed measures from data, so it covers the skipped line ends and the line itself.
            request->consumed = static_cast<int>(cursor - data);
            return HPE_OK;
        }
    }
    // Reached only when the call's bytes were all line ends.
    if (!request->request_line_done) {
        request->consumed = length;
        return HPE_OK;
    }
    llhttp_errno_t err = execute(request, cursor, static_cast<size_t>(end - cursor), &stopped);
    if (err != HPE_OK) return err;
    // stopped is the call's end unless a message completed inside it.
    request->consumed = static_cast<int>(stopped - data);
    return HPE_OK;
}

int http_request_get_consumed(const http_request_t* request)
{
    return request ? request->consumed : 0;
}

int http_request_is_complete(const http_request_t* request)
{
    return request && request->complete;
}

int http_request_has_error(const http_request_t* request)
{
    if (!request) return 0;
    llhttp_errno_t err = llhttp_get_errno(&request->parser);
    // A completed message leaves the parser paused, which is no error.
    return err != HPE_OK && err != HPE_PAUSED && err != HPE_PAUSED_UPGRADE;
}

const char* http_request_get_error_name(const http_request_t* request)
{
    return request ? llhttp_errno_name(llhttp_get_errno(&request->parser)) : nullptr;
}

const char* http_request_get_error_description(const http_request_t* request)
{
    return request ? llhttp_get_error_reason(&request->parser) : nullptr;
}

const char* http_request_get_method(const http_request_t* request)
{
    return request && !request->reverse ? request->method : nullptr;
}

const char* http_request_get_url(const http_request_t* request)
{
    // URL and protocol are exposed only once the message is complete.
    return request && !request->reverse && request->complete ? request->url.c_str() : nullptr;
}

const char* http_request_get_protocol(const http_request_t* request)
{
    return request && !request->reverse && request->complete ? request->protocol : nullptr;
}

const char* http_request_get_header(const http_request_t* request, const char* name)
{
    if (!request || request->reverse || !name) return nullptr;
    for (size_t i = 0; i + 1 < request->headers.size(); i += 2) {
        // Header names are compared exactly, case included; the first match wins.
        if (request->headers[i] == name) return request->headers[i + 1].c_str();
    }
    return nullptr;
}

const char* http_request_get_data(const http_request_t* request, int* length)
{
    if (length) *length = 0;
    // An empty body gives null and a length of 0; the pointer belongs to the request.
    if (!request || request->reverse || request->body.empty()) return nullptr;
    if (length) *length = static_cast<int>(request->body.size());
    return request->body.c_str();
}

// Returns the names' and values' summed bytes, without separators; outputs are zero for a null or
// reversed request.
int http_request_header_get_size(const http_request_t* request, int* count, int* longest_name, int* longest_value)
{
    int total = 0, names = 0, name_max = 0, value_max = 0;
    if (request && !request->reverse) {
        for (size_t i = 0; i + 1 < request->headers.size(); i += 2) {
            int n = static_cast<int>(request->headers[i].size());
            int v = static_cast<int>(request->headers[i + 1].size());
            total += n + v;
            ++names;
            name_max = std::max(name_max, n);
            value_max = std::max(value_max, v);
        }
    }
    if (count) *count = names;
    if (longest_name) *longest_name = name_max;
    if (longest_value) *longest_value = value_max;
    return total;
}

// Each header as "Name: value\n"; returns the text's length with a malloc'd copy for the caller, 0
// when there is none, or -1 when memory is short.
int http_request_get_header_string(const http_request_t* request, char** header_string)
{
    *header_string = nullptr;
    if (!request || request->reverse || request->headers.empty()) return 0;
    std::string text;
    try {
        for (size_t i = 0; i + 1 < request->headers.size(); i += 2)
            text += request->headers[i] + ": " + request->headers[i + 1] + "\n";
    } catch (const std::bad_alloc&) {
        return -1;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *header_string = copy;
    return static_cast<int>(text.size());
}

int http_request_is_reverse(const http_request_t* request)
{
    return request && request->reverse;
}

void http_request_set_reverse(http_request_t* request)
{
    if (request) request->reverse = true;
}

int http_request_upgrade_data(http_request_t* request)
{
    if (!request) return -1;
    try {
        // Swapping with an empty string releases the body's memory as well as its content.
        std::string().swap(request->body);
        request->event_buffer.clear();
        // Reserved at full size, so appends within the limit below need no further allocation.
        request->event_buffer.reserve(HTTP_EVENT_BUFFER_SIZE);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    request->has_event_buffer = true;
    return 0;
}

int http_request_add_event_data(http_request_t* request, const char* data, int length)
{
    if (!request || !request->has_event_buffer || !data || length < 0) return -1;
    // A chunk that would pass HTTP_EVENT_BUFFER_SIZE - 1 bytes is refused whole; nothing of it is
    // kept.
    if (request->event_buffer.size() + static_cast<size_t>(length) > static_cast<size_t>(HTTP_EVENT_BUFFER_SIZE - 1))
        return -1;
    request->event_buffer.append(data, static_cast<size_t>(length));
    return 0;
}

namespace {

char* copy_bytes(const char* data, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
        std::memcpy(copy, data, length);
        copy[length] = '\0';
    }
    return copy;
}

// The Content-Length value within a header block, or 0 when it has none. Values that
// overflow are clamped so that the message can never be complete.
size_t event_content_length(const std::string& header)
{
    // Found case-insensitively anywhere in the block; after the 15 characters of the name only
    // spaces are skipped.
    static const char name[] = "content-length:";
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t at = lower.find(name);
    if (at == std::string::npos) return 0;
    size_t i = at + sizeof name - 1;
    while (i < header.size() && header[i] == ' ') ++i;
    size_t value = 0;
    for (; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
        value = value * 10 + static_cast<size_t>(header[i] - '0');
        // The buffer holds fewer than HTTP_EVENT_BUFFER_SIZE bytes, so SIZE + 1 always exceeds
        // what is available and take_event_message keeps waiting.
        if (value > static_cast<size_t>(HTTP_EVENT_BUFFER_SIZE)) return static_cast<size_t>(HTTP_EVENT_BUFFER_SIZE) + 1;
    }
    return value;
}

// One message out of the event buffer; see http_request_parse_event_data.
int take_event_message(http_request_t* request, char** header, int* header_length, char** body, int* body_length)
{
    std::string& buffer = request->event_buffer;
    // Skips leading bytes outside the printable range 33 to 126, such as the CR LF left after a
    // previous message.
    size_t start = 0;
    while (start < buffer.size() &&
           (static_cast<unsigned char>(buffer[start]) < 33 || static_cast<unsigned char>(buffer[start]) > 126))
        ++start;
    size_t header_end = buffer.find("\r\n\r\n", start);
    if (header_end == std::string::npos) return 0;
    // The header block includes its closing blank line.
    size_t header_size = header_end + 4 - start;
    size_t content_length = event_content_length(buffer.substr(start, header_size));
    size_t available = buffer.size() - start - header_size;
    // The header or body is not all buffered yet; the buffer stays as it is.
    if (content_length > available) return 0;

    char* header_copy = copy_bytes(buffer.data() + start, header_size);
    char* body_copy = content_length ? copy_bytes(buffer.data() + start + header_size, content_length) : nullptr;
    if (!header_copy || (content_length && !body_copy)) {
        std::free(header_copy);
        std::free(body_copy);
        return 0;
    }
    // Removed only after both copies succeeded, so a failure leaves the message for a later
    // attempt.
    buffer.erase(0, start + header_size + content_length);
    *header = header_copy;
    *header_length = static_cast<int>(header_size);
    *body = body_copy;
    *body_length = static_cast<int>(content_length);
    return 1;
}

}  // namespace

// 1 with one message (malloc'd header and, when Content-Length is non-zero, body, both for the
// caller to free); otherwise 0 with null outputs and zero lengths.
int http_request_parse_event_data(http_request_t* request, char** header, int* header_length, char** body,
                                  int* body_length)
{
    *header = nullptr;
    *body = nullptr;
    *header_length = 0;
    *body_length = 0;
    if (!request || !request->has_event_buffer) return 0;
    // Memory that runs out leaves the buffer as it is.
    try {
        return take_event_message(request, header, header_length, body, body_length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
