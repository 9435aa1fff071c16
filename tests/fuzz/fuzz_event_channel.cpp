// Bytes on a reverse-HTTP event channel, as the server takes them: added to the event buffer
// in reads of the sizes the input's first bytes give, every complete message taken out after
// each read. Whatever the bytes, each message's header and body are C texts within the
// lengths reported, and the buffer refuses what would overflow it.
#include "airplay/http_request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint8_t* reads = data;
    data += 4;
    size -= 4;
    http_request_t* request = http_request_init();
    if (!request || http_request_upgrade_data(request) != 0) std::abort();
    http_request_set_reverse(request);
    size_t at = 0;
    for (int round = 0; at < size; ++round) {
        size_t step = reads[round % 4] + 1u;
        if (step > size - at) step = size - at;
        // A copy of exactly the read's size, so that any read past it is caught.
        std::vector<char> chunk(data + at, data + at + step);
        at += step;
        if (http_request_add_event_data(request, chunk.data(), static_cast<int>(chunk.size())) != 0) break;
        char *header = nullptr, *body = nullptr;
        int header_length = 0, body_length = 0;
        while (http_request_parse_event_data(request, &header, &header_length, &body, &body_length) == 1) {
            if (!header || header_length < 0 || std::strlen(header) > static_cast<size_t>(header_length)) std::abort();
            if (body && (body_length < 0 || std::strlen(body) > static_cast<size_t>(body_length))) std::abort();
            char line[64];
            std::snprintf(line, sizeof line, "%.32s", header);
            std::free(header);
            std::free(body);
            header = body = nullptr;
        }
    }
    http_request_destroy(request);
    return 0;
}
