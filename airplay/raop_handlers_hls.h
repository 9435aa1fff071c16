#pragma once
// The HTTP/1.1 handlers of HLS casting (server info, reverse channel, play, FCUP actions,
// playback control) and the playlist handler for the host's player. They run on the
// server thread only while the receiver's HLS flag is set; the casting store is touched
// under airplay_video_lock, and host callbacks are made after it is let go.

#include "airplay/raop_fcup.h"
#include "airplay/raop_internal.h"

void http_handler_server_info(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                              int* body_length);
void http_handler_reverse(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                          int* body_length);
void http_handler_play(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                       int* body_length);
void http_handler_action(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                         int* body_length);
void http_handler_scrub(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                        int* body_length);
void http_handler_rate(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                       int* body_length);
void http_handler_stop(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                       int* body_length);
void http_handler_playback_info(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length);
void http_handler_get_property(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                               int* body_length);
void http_handler_set_property(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                               int* body_length);
void http_handler_fpsetup2(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                           int* body_length);
void http_handler_hls(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                      int* body_length);

// Index 0..9 of the stored session with this playback uuid, or -1. Call with the lock held.
int get_playlist_by_uuid(raop_t* raop, const char* uuid);
