#pragma once
// The receiver's TCP server: one thread that accepts up to 12 clients on IPv4 and IPv6,
// parses their requests and hands each complete one to the connection callbacks.

#include <cstdint>

struct logger_t;
struct http_request_t;
struct http_response_t;
struct httpd_t;

enum httpd_connection_type_t {
    CONNECTION_TYPE_UNKNOWN = 0,
    CONNECTION_TYPE_RAOP = 1,
    CONNECTION_TYPE_AIRPLAY = 2,
    CONNECTION_TYPE_PTTH = 3,
    CONNECTION_TYPE_HLS = 4,
};

struct httpd_connection_callbacks_t {
    void* opaque = nullptr;
    void* (*conn_init)(void* opaque, unsigned char* local, int local_len, unsigned char* remote, int remote_len,
                       unsigned int zone_id) = nullptr;
    void (*conn_request)(void* conn, http_request_t* request, http_response_t** response) = nullptr;
    void (*conn_destroy)(void* conn) = nullptr;
    bool (*conn_expired)(void* conn) = nullptr;
    // True while the connection holds a sender's paired session: neither it nor any other
    // connection from the same address gives way to a newcomer when every slot is taken.
    // May be null: then no connection is held.
    bool (*conn_held)(void* conn) = nullptr;
};

// Time limits of the server; tests shorten them.
struct httpd_timing_t {
    uint64_t idle_ns = 60000000000ULL;         // silent connection is closed after this
    uint64_t pending_ns = 10000000000ULL;      // unfinished request is closed after this
    uint64_t send_window_ns = 10000000000ULL;  // partial sends are retried this long
    int poll_timeout_ms = 1005;
    int send_timeout_ms = 250;
    // The clock of idle and pending times (monotonic ns); null for the system's.
    uint64_t (*clock_ns)() = nullptr;
};

constexpr int HTTPD_MAX_CONNECTIONS = 12;

// What the choice of a connection to give up looks at, one entry per slot.
struct httpd_eviction_candidate_t {
    bool connected;
    bool held;                  // its host holds a paired session, on this connection or another
    uint64_t last_activity_ns;  // last read that carried more than line ends between requests
    int host_connections = 0;   // open connections from the same remote address, this one included
};

// The slot that gives way when every slot is taken and a client connects: among those whose
// host holds no paired session, one of the host with the most connections, there the one
// quiet longest (the lowest index on a tie), or -1. A host that opens connection after
// connection only pushes out its own, never the one connection of a sender in the middle of
// pairing, nor any connection of the sender that paired.
int httpd_choose_eviction(const httpd_eviction_candidate_t* slots, int count);

httpd_t* httpd_init(logger_t* logger, const httpd_connection_callbacks_t* callbacks, int nohold);
void httpd_set_timing(httpd_t* httpd, const httpd_timing_t* timing);
int httpd_start(httpd_t* httpd, unsigned short* port);
void httpd_stop(httpd_t* httpd);
int httpd_is_running(httpd_t* httpd);
void httpd_destroy(httpd_t* httpd);
int httpd_nohold(const httpd_t* httpd);

int httpd_set_connection_type(httpd_t* httpd, void* connection, int type);
int httpd_count_connection_type(httpd_t* httpd, int type);
int httpd_get_connection_socket(httpd_t* httpd, void* connection);
int httpd_get_connection_socket_by_type(httpd_t* httpd, int type, int instance);
void* httpd_get_connection_by_type(httpd_t* httpd, int type, int instance);
void httpd_remove_known_connections(httpd_t* httpd);
void httpd_remove_connections_by_type(httpd_t* httpd, int type);
// Every connection of that type but `keep` is removed; called from handlers on the server
// thread, which flags the slots at once.
void httpd_remove_other_connections_by_type(httpd_t* httpd, void* keep, int type);
const char* httpd_get_connection_typename(int type);
