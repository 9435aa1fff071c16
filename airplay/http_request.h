#pragma once
// An incoming RTSP/1.0 or HTTP/1.1 request, parsed as it arrives, with hard limits on
// every part. The same object later serves as the receive buffer of a reverse-HTTP
// event channel.

#include <cstddef>

struct http_request_t;

// Limits on what a client may send.
constexpr int HTTP_URL_MAX = 2048;
constexpr int HTTP_PROTOCOL_NAME_MAX = 4;
constexpr int HTTP_PROTOCOL_VERSION_MAX = 3;
constexpr int HTTP_HEADER_COUNT_MAX = 20;
constexpr int HTTP_HEADER_NAME_MAX = 64;
constexpr int HTTP_HEADER_VALUE_MAX = 1024;
constexpr size_t HTTP_BODY_MAX = 8 * 1024 * 1024;
constexpr int HTTP_EVENT_BUFFER_SIZE = 4096;

http_request_t* http_request_init();
void http_request_destroy(http_request_t* request);

// Feeds received bytes; returns llhttp's error code (0 when fine). Parsing stops at the
// end of one message: http_request_get_consumed tells how many of the bytes it used, so
// that the caller can hand the rest to the next request.
int http_request_add_data(http_request_t* request, const char* data, int length);
int http_request_get_consumed(const http_request_t* request);
int http_request_is_complete(const http_request_t* request);
int http_request_has_error(const http_request_t* request);
const char* http_request_get_error_name(const http_request_t* request);
const char* http_request_get_error_description(const http_request_t* request);

const char* http_request_get_method(const http_request_t* request);
const char* http_request_get_url(const http_request_t* request);
const char* http_request_get_protocol(const http_request_t* request);
const char* http_request_get_header(const http_request_t* request, const char* name);
const char* http_request_get_data(const http_request_t* request, int* length);
int http_request_header_get_size(const http_request_t* request, int* count, int* longest_name, int* longest_value);
int http_request_get_header_string(const http_request_t* request, char** header_string);
int http_request_is_reverse(const http_request_t* request);
void http_request_set_reverse(http_request_t* request);

int http_request_upgrade_data(http_request_t* request);
int http_request_add_event_data(http_request_t* request, const char* data, int length);
int http_request_parse_event_data(http_request_t* request, char** header, int* header_length, char** body,
                                  int* body_length);
