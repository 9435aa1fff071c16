// A client's bytes on one connection of the receiver's server, as its thread hands them on
// read by read: requests until one is answered "HTTP/1.1 101" (as the receiver answers a
// request for /reverse), then the reverse-HTTP event channel, whose messages are taken out
// of the event buffer and logged. The bytes after an upgrading request in the same read go
// to the event channel too. Every log line is formatted. Whatever the bytes, no request
// reaches the handler once the connection carries events, and a connection carries events
// only after an upgrade was answered. Once the server drops the connection, the harness
// feeds it nothing more, as the server removes it.
//
// Input: four bytes that give the sizes of the reads in turn (4 to 1024 bytes, as the
// server reads at most 1024), then the client's bytes.
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/httpd_internal.h"
#include "tests/fuzz/quiet_logger.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Connection {
    httpd_slot_t* slot = nullptr;
    bool upgradeAnswered = false;
};

void answer(void* conn, http_request_t* request, http_response_t** response)
{
    auto* connection = static_cast<Connection*>(conn);
    if (connection->slot->type == CONNECTION_TYPE_PTTH) {
        std::fputs("a request reached the handler on an event channel\n", stderr);
        std::abort();
    }
    const char* url = http_request_get_url(request);
    *response = http_response_create();
    if (!*response) return;
    if (url && std::strcmp(url, "/reverse") == 0) {
        http_response_init(*response, "HTTP/1.1", 101, "Switching Protocols");
        http_response_add_header(*response, "Connection", "Upgrade");
        http_response_add_header(*response, "Upgrade", "PTTH/1.0");
        connection->upgradeAnswered = true;
    } else {
        http_response_init(*response, "HTTP/1.1", 200, "OK");
        if (url && std::strcmp(url, "/bye") == 0) http_response_set_disconnect(*response, 1);
    }
    http_response_finish(*response, nullptr, 0);
}

// The server and a connected socket pair whose far end takes the answers.
struct Server {
    Server()
    {
        httpd_connection_callbacks_t callbacks;
        // Connections are made by the harness, never accepted.
        callbacks.conn_init = [](void*, unsigned char*, int, unsigned char*, int, unsigned int) -> void* {
            return nullptr;
        };
        callbacks.conn_request = answer;
        httpd = httpd_init(fuzz_quiet_logger(), &callbacks, 0);
        if (!httpd || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) std::abort();
    }
    // What the server sent is of no interest; the pair's buffer must not fill up.
    void drain() const
    {
        char sink[4096];
        while (recv(sockets[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {}
    }
    httpd_t* httpd = nullptr;
    int sockets[2] = {-1, -1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    if (size < 4) return 0;
    const uint8_t* reads = data;
    data += 4;
    size -= 4;

    httpd_slot_t& slot = server.httpd->slots[0];
    Connection connection;
    connection.slot = &slot;
    slot.connected = true;
    slot.socket = server.sockets[0];
    slot.connection = &connection;
    slot.type = CONNECTION_TYPE_UNKNOWN;

    uint64_t now = 1'000'000'000;
    size_t at = 0;
    for (int round = 0; at < size; ++round) {
        size_t length = (reads[round % 4] + 1u) * 4;
        if (length > size - at) length = size - at;
        const bool kept = httpd_connection_feed(server.httpd, slot, 0, reinterpret_cast<const char*>(data + at),
                                                static_cast<int>(length), now);
        server.drain();
        at += length;
        now += 1'000'000;
        if (slot.type == CONNECTION_TYPE_PTTH && !connection.upgradeAnswered) {
            std::fputs("the connection carries events without an upgrade answered\n", stderr);
            std::abort();
        }
        if (!kept) break;
    }

    http_request_destroy(slot.request);
    slot.request = nullptr;
    slot.connection = nullptr;
    slot.connected = false;
    slot.type = CONNECTION_TYPE_UNKNOWN;
    slot.pending_since_ns = slot.last_activity_ns = 0;
    return 0;
}
