// Request text, or reverse-channel event data, fed in pieces whose sizes come from the input.
#include "airplay/http_request.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool events = data[0] & 1;
    // The piece size runs from 1 to 256: a second byte of 0 gives 1 and one of 255 gives 256, so
    // it is never zero and every loop advances.
    const size_t piece = 1 + data[1];
    const char* text = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    http_request_t* request = http_request_init();
    if (events) {
        // This call comes before any event data is added.
        http_request_upgrade_data(request);
        for (size_t at = 0; at < size; at += piece) {
            // The last piece takes what is left. For example, 10 bytes in pieces of 4 are fed as
            // 4, 4 and 2.
            size_t n = size - at < piece ? size - at : piece;
            http_request_add_event_data(request, text + at, static_cast<int>(n));
            char *header = nullptr, *body = nullptr;
            int header_length = 0, body_length = 0;
            // Drains every event that the bytes so far complete; a return of 1 means one was
            // parsed.
            while (http_request_parse_event_data(request, &header, &header_length, &body, &body_length) == 1) {
                // Each header must end in a blank line, CR LF CR LF, so it holds at least 4 bytes.
                if (header_length < 4 || std::memcmp(header + header_length - 4, "\r\n\r\n", 4) != 0) std::abort();
                std::free(header);
                std::free(body);
            }
        }
    } else {
        // Feeding stops at the first error or once the request is complete; any bytes after that
        // are never given to the parser.
        for (size_t at = 0; at < size && !http_request_has_error(request) && !http_request_is_complete(request);
             at += piece) {
            size_t n = size - at < piece ? size - at : piece;
            http_request_add_data(request, text + at, static_cast<int>(n));
        }
        // Only a complete request without error is queried.
        if (http_request_is_complete(request) && !http_request_has_error(request)) {
            int length = 0, count = 0, name = 0, value = 0;
            http_request_get_method(request);
            if (std::strlen(http_request_get_url(request)) > HTTP_URL_MAX) std::abort();
            http_request_get_protocol(request);
            http_request_get_header(request, "CSeq");
            http_request_get_data(request, &length);
            http_request_header_get_size(request, &count, &name, &value);
            // The header counts reported must stay within the header limits.
            if (count > HTTP_HEADER_COUNT_MAX || name > HTTP_HEADER_NAME_MAX || value > HTTP_HEADER_VALUE_MAX)
                std::abort();
            char* all = nullptr;
            http_request_get_header_string(request, &all);
            std::free(all);
        }
    }
    http_request_destroy(request);
    return 0;
}
