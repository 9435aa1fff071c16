#pragma once
// FCUP requests: the receiver asks the sender, over the reverse-HTTP event channel, for
// the playlists of a streamed video; the sender answers with an action request that the
// HLS handlers take.

#include "airplay/raop_internal.h"

// The XML text of an FCUP request (caller frees), or null.
char* create_fcup_request(const char* url, int request_id, const char* session_id, int* length);
// The socket of the event channel that FCUP requests go out on, or -1 while the sender has
// opened none.
int fcup_channel_socket(raop_t* raop);
// Sends one FCUP request on the first event channel; 0 or -1.
int fcup_request(raop_conn_t* conn, const char* url, const char* session_id, int request_id);
