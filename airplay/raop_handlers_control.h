#pragma once
// The small RTSP handlers of a mirroring client's control connection.

#include "airplay/raop_internal.h"

#include <plist/plist.h>

// Hands a binary property list to the dispatcher as the reply body.
void reply_with_plist(plist_t plist, http_response_t* response, char** body, int* body_length);
// The request's body as a binary property list, or null; a body that fails the property-list
// check is logged and counts as no list.
plist_t request_plist(logger_t* logger, http_request_t* request);
// A string node's text (caller frees), or null when the node is no string or its text
// holds a NUL byte: the property-list library aborts on reading such a string as C text.
char* plist_text_copy(plist_t node);

// Destroy the connection's audio or mirror session; false when it had none.
bool raop_conn_destroy_audio(raop_conn_t* conn);
bool raop_conn_destroy_mirror(raop_conn_t* conn);

void raop_handler_feedback(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                           int* body_length);
void raop_handler_options(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                          int* body_length);
void raop_handler_audiomode(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                            int* body_length);
void raop_handler_fpsetup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                          int* body_length);
void raop_handler_info(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                       int* body_length);
void raop_handler_get_parameter(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length);
void raop_handler_set_parameter(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length);
void raop_handler_record(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                         int* body_length);
void raop_handler_flush(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                        int* body_length);
void raop_handler_teardown(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                           int* body_length);
