#pragma once
// An outgoing RTSP/HTTP message built line by line in a growing buffer.

struct http_response_t;

http_response_t* http_response_create();
void http_response_destroy(http_response_t* response);
// The builders return 0, or -1 when memory ran out (the response is then unusable).
int http_response_init(http_response_t* response, const char* protocol, int code, const char* reason);
int http_response_reverse_request_init(http_response_t* response, const char* method, const char* url,
                                       const char* protocol);
int http_response_add_header(http_response_t* response, const char* name, const char* value);
int http_response_finish(http_response_t* response, const char* body, int length);
void http_response_set_disconnect(http_response_t* response, int disconnect);
int http_response_get_disconnect(const http_response_t* response);
int http_response_is_finished(const http_response_t* response);
const char* http_response_get_data(const http_response_t* response, int* length);
