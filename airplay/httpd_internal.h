#pragma once
// The server's state, shared by the files of the server: its thread, sockets and slots
// (httpd.cpp) and what one connection does with the bytes it receives
// (httpd_connection.cpp). Only the server thread reads and writes the slots.

#include "airplay/httpd.h"
#include "airplay/http_request.h"
#include "airplay/netutils.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct httpd_slot_t {
    bool connected = false;
    net_socket_t socket = NET_INVALID_SOCKET;
    void* connection = nullptr;
    int type = CONNECTION_TYPE_UNKNOWN;
    http_request_t* request = nullptr;
    std::atomic<bool> removal_requested{false};
    uint64_t last_activity_ns = 0;
    uint64_t pending_since_ns = 0;
    // The client's address (4 or 16 bytes): eviction weighs connections by their host.
    unsigned char remote[16] = {};
    int remote_length = 0;
};

struct httpd_t {
    logger_t* logger = nullptr;
    httpd_connection_callbacks_t callbacks;
    httpd_timing_t timing;
    int open_connections = 0;
    httpd_slot_t slots[HTTPD_MAX_CONNECTIONS];
    int nohold = 0;
    std::atomic<bool> running{false};
    bool joined = true;
    std::thread thread;
    // The server thread's id while it runs: removal requests from any thread compare with
    // it, as only start and stop may touch the thread object.
    std::atomic<std::thread::id> server_id{};
    std::mutex run_lock;
    std::mutex stop_lock;
    net_socket_t server_fd4 = NET_INVALID_SOCKET;
    net_socket_t server_fd6 = NET_INVALID_SOCKET;
    // Wakes the server thread for stop and removal requests instead of waiting out a pass.
    net_wakeup_t wakeup;
    // Removal requests of other threads, one bit per connection type; the server thread
    // turns them into slot flags, as only it reads the slots.
    std::atomic<unsigned> removal_types{0};
};

// Feeds received bytes to the connection in `slot` (number `index`, for the log), request
// after request, and sends each answer. False: the connection must go.
bool httpd_connection_feed(httpd_t* httpd, httpd_slot_t& slot, int index, const char* data, int length, uint64_t now);
