/*
 * Runs a TCP server for RTSP/HTTP clients: IPv4 and optional IPv6 listeners fill a fixed array of
 * connection slots, and one server thread polls the listeners, a wakeup descriptor and every
 * connected slot. Each ready socket gets at most READ_SIZE bytes read and passed to
 * httpd_connection_feed. Per-connection state comes from conn_init and is released through
 * conn_destroy whenever a slot is emptied. Other threads never close sockets themselves: they set
 * removal bits or flags and signal the wakeup, and the server thread acts on them at its next
 * pass. httpd_start and httpd_stop coordinate with the thread through run_lock, running and
 * joined.
 */
#include "airplay/httpd.h"
#include "airplay/httpd_internal.h"

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/netutils.h"
#include "airplay/utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

// Bytes read per receive; a longer request is assembled over several poll passes.
constexpr int READ_SIZE = 1024;
// Senders reconnect in bursts and floods of connects must queue rather than time out.
constexpr int LISTEN_BACKLOG = SOMAXCONN;

// Each descriptor is reset to NET_INVALID_SOCKET after closing, so a second call does nothing
// more.
void close_listeners(httpd_t* httpd)
{
    for (net_socket_t* fd : {&httpd->server_fd4, &httpd->server_fd6}) {
        if (*fd != NET_INVALID_SOCKET) {
            net_socket_shutdown(*fd, SHUT_RDWR);
            net_socket_close(*fd);
            *fd = NET_INVALID_SOCKET;
        }
    }
}

// Releases the request and connection state and lowers the count but leaves the socket to the
// caller. Only for a connected slot, since open_connections is decremented unconditionally.
void free_slot(httpd_t* httpd, httpd_slot_t& slot)
{
    http_request_destroy(slot.request);
    slot.request = nullptr;
    if (slot.connection && httpd->callbacks.conn_destroy) httpd->callbacks.conn_destroy(slot.connection);
    slot.connection = nullptr;
    slot.connected = false;
    slot.type = CONNECTION_TYPE_UNKNOWN;
    slot.pending_since_ns = 0;
    slot.removal_requested = false;
    --httpd->open_connections;
}

// Full teardown: request, connection state through conn_destroy, then write-side shutdown and
// close. Like free_slot it always lowers open_connections, so it must only be given a connected
// slot.
void remove_connection(httpd_t* httpd, httpd_slot_t& slot)
{
    // exchange clears the flag and reports whether it had been set, here only for the log.
    if (slot.removal_requested.exchange(false))
        logger_log(httpd->logger, LOGGER_DEBUG, "connection removal was requested");
    http_request_destroy(slot.request);
    slot.request = nullptr;
    logger_log(httpd->logger, LOGGER_DEBUG, "removing connection type %s socket %d conn %p",
               httpd_get_connection_typename(slot.type), slot.socket, slot.connection);
    if (slot.connection && httpd->callbacks.conn_destroy) httpd->callbacks.conn_destroy(slot.connection);
    slot.connection = nullptr;
    // Shutting down the sending side first lets the peer see an end of stream before the
    // descriptor is closed.
    net_socket_shutdown(slot.socket, SHUT_WR);
    if (net_socket_close(slot.socket) == 0) {
        logger_log(httpd->logger, LOGGER_DEBUG, "Connection closed on socket %d", slot.socket);
    } else {
        int error = net_last_error();
        logger_log(httpd->logger, LOGGER_ERR, "httpd error in CLOSESOCKET: %d %s", error, wsa_strerror(error));
    }
    slot.socket = NET_INVALID_SOCKET;
    slot.connected = false;
    slot.type = CONNECTION_TYPE_UNKNOWN;
    slot.pending_since_ns = 0;
    --httpd->open_connections;
}

// timing.clock_ns, when set, replaces the monotonic clock for every idle, stall and activity time.
uint64_t clock_now(const httpd_t* httpd)
{
    return httpd->timing.clock_ns ? httpd->timing.clock_ns() : utils_monotonic_ns();
}

// The connection to give up for a new one when every slot is taken, or null. Neither silent
// clients nor ones that made a request once can lock senders out this way, and no connection
// of a sender that holds a paired session is the one to go: its reverse channel is quiet by
// nature, and losing it would end the session's casting.
httpd_slot_t* evictable_slot(httpd_t* httpd)
{
    // conn_held is asked once per slot here so the inner loop can look results up by index.
    bool held[HTTPD_MAX_CONNECTIONS] = {};
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS; ++i) {
        const httpd_slot_t& slot = httpd->slots[i];
        held[i] = slot.connected && httpd->callbacks.conn_held && httpd->callbacks.conn_held(slot.connection);
    }
    httpd_eviction_candidate_t candidates[HTTPD_MAX_CONNECTIONS];
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS; ++i) {
        const httpd_slot_t& slot = httpd->slots[i];
        int same_host = 0;
        bool host_held = false;
        // Counts connected slots whose remote address bytes match this one, itself included, and
        // marks the host held if any of them is held.
        for (int j = 0; j < HTTPD_MAX_CONNECTIONS; ++j) {
            const httpd_slot_t& other = httpd->slots[j];
            if (other.connected && other.remote_length == slot.remote_length &&
                std::memcmp(other.remote, slot.remote, static_cast<size_t>(slot.remote_length)) == 0) {
                ++same_host;
                host_held = host_held || held[j];
            }
        }
        candidates[i] = {slot.connected, host_held, slot.last_activity_ns, same_host};
    }
    // Example: host A holds three slots, host B one. The victim is A's slot quiet longest. If any
    // of A's connections is held, A is skipped and B's slot is taken instead, unless that is held
    // too.
    int chosen = httpd_choose_eviction(candidates, HTTPD_MAX_CONNECTIONS);
    return chosen < 0 ? nullptr : &httpd->slots[chosen];
}

// The list of open connections, one line each, for debug output.
void log_connections(httpd_t* httpd)
{
    // 64 bytes per slot line plus room for the heading.
    char text[HTTPD_MAX_CONNECTIONS * 64 + 32];
    int used = std::snprintf(text, sizeof text, "httpd connections (%d):", httpd->open_connections);
    // Appending stops once snprintf reports an error or truncation, since used would then point
    // past the text.
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS && used > 0 && used < static_cast<int>(sizeof text); ++i) {
        const httpd_slot_t& slot = httpd->slots[i];
        if (!slot.connected) continue;
        used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "\n  %d: socket %d type %s", i,
                              slot.socket, httpd_get_connection_typename(slot.type));
    }
    logger_log(httpd->logger, LOGGER_DEBUG, "%s", text);
}

// Returns 0 when a client was accepted, 2 when one was accepted in place of an idler (whose
// slot index goes to *replaced), 1 when nothing was, -1 on a fatal error.
int accept_client(httpd_t* httpd, net_socket_t listener, bool ipv6, int* replaced)
{
    sockaddr_storage remote{};
    socklen_t remote_length = sizeof remote;
    // SOCK_CLOEXEC keeps the client socket out of any child process.
    net_socket_t fd = accept4(listener, reinterpret_cast<sockaddr*>(&remote), &remote_length, SOCK_CLOEXEC);
    if (fd < 0) {
        int error = net_error_from_errno(errno);
        // Transient accept failures mean nothing was accepted; they do not stop the server.
        if (error == NET_WOULD_BLOCK || error == NET_INTERRUPTED || error == NET_CONNECTION_RESET) return 1;
        logger_log(httpd->logger, LOGGER_ERR, "httpd: error in accept: %d %s", error, wsa_strerror(error));
        return -1;
    }

    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    // The send timeout bounds how long a send to this client may block. getsockname gives the
    // local address handed to conn_init. Either failing drops the client quietly.
    if (net_socket_set_send_timeout(fd, httpd->timing.send_timeout_ms) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        net_socket_close(fd);
        return 1;
    }

    int local_address_length = 0, remote_address_length = 0;
    unsigned int local_zone = 0, remote_zone = 0;
    unsigned short local_port = 0;
    unsigned char* local_address = netutils_get_address(&local, &local_address_length, &local_zone, &local_port);
    logger_log(httpd->logger, LOGGER_INFO, "Accepted %s client on socket %d, port %u", ipv6 ? "IPv6" : "IPv4", fd,
               local_port);
    unsigned char* remote_address = netutils_get_address(&remote, &remote_address_length, &remote_zone);
    // A zone mismatch between the local and remote IPv6 addresses is only logged.
    if (remote_zone != local_zone) {
        logger_log(httpd->logger, LOGGER_INFO, "ipv6 zone_id mismatch: local_zone_id = %u, remote_zone_id = %u",
                   local_zone, remote_zone);
    }
    if (!local_address || !remote_address) {
        net_socket_close(fd);
        return 1;
    }

    httpd_slot_t* free = nullptr;
    for (httpd_slot_t& slot : httpd->slots) {
        if (!slot.connected) {
            free = &slot;
            break;
        }
    }
    bool evicted = false;
    // With no free slot, the chosen idler is torn down first and its slot reused for the newcomer.
    if (!free && (free = evictable_slot(httpd))) {
        logger_log(httpd->logger, LOGGER_WARNING,
                   "Max connections reached: closing the connection quiet longest, on socket %d", free->socket);
        remove_connection(httpd, *free);
        evicted = true;
    }
    // When every connection is protected, the newcomer is refused outright.
    if (!free) {
        logger_log(httpd->logger, LOGGER_WARNING, "Max connections reached");
        net_socket_shutdown(fd, SHUT_RDWR);
        net_socket_close(fd);
        return 1;
    }

    void* connection = httpd->callbacks.conn_init(httpd->callbacks.opaque, local_address, local_address_length,
                                                  remote_address, remote_address_length, local_zone);
    if (!connection) {
        logger_log(httpd->logger, LOGGER_ERR, "Error initializing HTTP request handler");
        net_socket_close(fd);
        return 1;
    }
    free->connected = true;
    free->socket = fd;
    free->connection = connection;
    free->type = CONNECTION_TYPE_UNKNOWN;
    free->removal_requested = false;
    free->last_activity_ns = clock_now(httpd);
    free->pending_since_ns = 0;
    // The remote address, cut to the slot's buffer size, serves the same-host comparison in
    // evictable_slot.
    free->remote_length = std::min(remote_address_length, static_cast<int>(sizeof free->remote));
    std::memcpy(free->remote, remote_address, static_cast<size_t>(free->remote_length));
    ++httpd->open_connections;
    // The pointer difference gives the slot index reported to the caller.
    if (evicted) *replaced = static_cast<int>(free - httpd->slots);
    return evicted ? 2 : 0;
}

void server_thread(httpd_t* httpd)
{
    // Three extra entries: the wakeup descriptor and the two listeners.
    pollfd fds[HTTPD_MAX_CONNECTIONS + 3];
    int slot_of_fd[HTTPD_MAX_CONNECTIONS + 3];
    char buffer[READ_SIZE];
    // Recorded so request_removal can recognise calls made on this thread.
    httpd->server_id = std::this_thread::get_id();

    while (httpd->running) {
        uint64_t now = clock_now(httpd);
        // Takes and clears, in one atomic step, the removal bits other threads set, one bit per
        // connection type.
        unsigned removal_types = httpd->removal_types.exchange(0);
        for (httpd_slot_t& slot : httpd->slots) {
            if (slot.connected && (removal_types & (1u << slot.type))) slot.removal_requested = true;
        }
        int count = 0;
        // The wakeup descriptor is always entry 0; slot_of_fd holds -1 for every entry that is not
        // a client.
        fds[count] = {httpd->wakeup.read_fd, POLLIN, 0};
        slot_of_fd[count++] = -1;
        int fd4_index = -1, fd6_index = -1;
        // Listeners are polled only when a slot is free or evictable; otherwise pending connects
        // wait in the backlog instead of waking poll on every pass.
        if (httpd->open_connections < HTTPD_MAX_CONNECTIONS || evictable_slot(httpd)) {
            if (httpd->server_fd4 != NET_INVALID_SOCKET) {
                fd4_index = count;
                fds[count] = {httpd->server_fd4, POLLIN, 0};
                slot_of_fd[count++] = -1;
            }
            if (httpd->server_fd6 != NET_INVALID_SOCKET) {
                fd6_index = count;
                fds[count] = {httpd->server_fd6, POLLIN, 0};
                slot_of_fd[count++] = -1;
            }
        }
        for (int i = 0; i < HTTPD_MAX_CONNECTIONS; ++i) {
            httpd_slot_t& slot = httpd->slots[i];
            if (!slot.connected) continue;
            // Flagged connections are closed before poll and never enter the poll set.
            if (slot.removal_requested) {
                remove_connection(httpd, slot);
                continue;
            }
            // idle: no activity for idle_ns. stalled: a request pending for pending_ns, never
            // applied to reverse-HTTP (PTTH) slots. expired: the handler says so. With idle_ns at
            // 60 s, last activity at 10 s and now at 75 s give 65 s, so the slot closes.
            bool idle = now - slot.last_activity_ns >= httpd->timing.idle_ns;
            bool stalled = slot.type != CONNECTION_TYPE_PTTH && slot.pending_since_ns != 0 &&
                           now - slot.pending_since_ns >= httpd->timing.pending_ns;
            bool expired = httpd->callbacks.conn_expired && httpd->callbacks.conn_expired(slot.connection);
            if (idle || stalled || expired) {
                logger_log(httpd->logger, LOGGER_INFO, "httpd closing expired or stalled connection on socket %d",
                           slot.socket);
                remove_connection(httpd, slot);
                continue;
            }
            fds[count] = {slot.socket, POLLIN, 0};
            slot_of_fd[count++] = i;
        }

        // A timeout returns to the top so the idle and stall checks run again.
        int ready = poll(fds, static_cast<nfds_t>(count), httpd->timing.poll_timeout_ms);
        if (ready == 0) continue;
        if (ready < 0) {
            int error = net_error_from_errno(errno);
            if (error == NET_INTERRUPTED) continue;
            logger_log(httpd->logger, LOGGER_ERR, "httpd error in select: %d %s", error, wsa_strerror(error));
            break;
        }
        // Draining empties the wakeup so it does not make the next poll return at once.
        if (fds[0].revents & POLLIN) net_wakeup_drain(&httpd->wakeup);
        if (!httpd->running) break;

        bool fatal = false, skip = false;
        // Slots handed to a newcomer this pass: their poll results belong to the socket that went.
        bool replaced[HTTPD_MAX_CONNECTIONS] = {};
        for (int index : {fd4_index, fd6_index}) {
            if (index < 0 || !(fds[index].revents & POLLIN)) continue;
            // Checked again per listener, since an accept on the first listener may have taken the
            // last slot.
            if (httpd->open_connections >= HTTPD_MAX_CONNECTIONS && !evictable_slot(httpd)) continue;
            int slot_index = -1;
            int result = accept_client(httpd, fds[index].fd, index == fd6_index, &slot_index);
            if (result < 0) {
                logger_log(httpd->logger, LOGGER_ERR,
                           index == fd6_index ? "httpd error in accept ipv6" : "httpd error in accept ipv4");
                fatal = true;
                break;
            }
            // If a listener accepted nothing, the pass ends after the accepts. No client is read
            // and poll is rebuilt.
            if (result == 1) skip = true;
            // The other clients are still served in this pass: a host that reconnects as fast
            // as it is pushed out must not starve the requests of everyone else.
            if (result == 2) replaced[slot_index] = true;
        }
        if (fatal) break;
        if (skip) continue;

        // Time is taken again after accepting, for the reads that follow.
        now = clock_now(httpd);
        for (int f = 0; f < count; ++f) {
            int i = slot_of_fd[f];
            // Hang-up and error also lead to a receive, whose zero or negative result empties the
            // slot.
            if (i < 0 || !(fds[f].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            httpd_slot_t& slot = httpd->slots[i];
            if (!slot.connected || replaced[i]) continue;
            // A connection given up by a handler earlier in this pass gets no further request.
            if (slot.removal_requested) {
                remove_connection(httpd, slot);
                continue;
            }
            // The connection list is logged per receive only when the level is above INFO.
            if (logger_get_level(httpd->logger) > LOGGER_INFO) {
                logger_log(httpd->logger, LOGGER_DEBUG, "httpd receiving on socket %d, connection %d", slot.socket, i);
                log_connections(httpd);
            }
            ssize_t received = net_socket_receive(slot.socket, buffer, sizeof buffer);
            // Zero bytes means the peer closed its side.
            if (received == 0) {
                remove_connection(httpd, slot);
                continue;
            }
            if (received < 0) {
                int error = net_last_error();
                // Transient errors leave the connection for the next pass.
                if (error == NET_WOULD_BLOCK || error == NET_INTERRUPTED) continue;
                logger_log(httpd->logger, LOGGER_ERR, "httpd: recv error %d on socket %d: %s", error, slot.socket,
                           wsa_strerror(error));
                // After a hard receive error the slot is emptied and the socket closed without the
                // shutdown remove_connection would do.
                net_socket_t fd = slot.socket;
                free_slot(httpd, slot);
                net_socket_close(fd);
                slot.socket = NET_INVALID_SOCKET;
                continue;
            }
            // A false result from the feed closes the connection.
            if (!httpd_connection_feed(httpd, slot, i, buffer, static_cast<int>(received), now))
                remove_connection(httpd, slot);
        }
    }

    // On exit every connection is torn down and the listeners closed. running is cleared under
    // run_lock so httpd_start and httpd_is_running see a consistent state.
    for (httpd_slot_t& slot : httpd->slots) {
        if (slot.connected) {
            logger_log(httpd->logger, LOGGER_DEBUG, "Removing connection for socket %d", slot.socket);
            remove_connection(httpd, slot);
        }
    }
    close_listeners(httpd);
    {
        std::lock_guard lock(httpd->run_lock);
        httpd->running = false;
    }
    httpd->server_id = std::thread::id{};
    logger_log(httpd->logger, LOGGER_DEBUG, "Exiting httpd thread");
}

int listen_socket(httpd_t* httpd, unsigned short* port, bool ipv6)
{
    // *port is passed on, and httpd_start reads it back as the port bound.
    net_socket_t fd = netutils_init_socket(port, ipv6 ? 1 : 0, 0);
    if (fd == NET_INVALID_SOCKET) return -1;
    (ipv6 ? httpd->server_fd6 : httpd->server_fd4) = fd;
    return 0;
}

}  // namespace

httpd_t* httpd_init(logger_t* logger, const httpd_connection_callbacks_t* callbacks, int nohold)
{
    // logger, conn_init and conn_request are required; the other callbacks are checked before each
    // use.
    if (!logger || !callbacks || !callbacks->conn_init || !callbacks->conn_request) return nullptr;
    auto* httpd = new (std::nothrow) httpd_t();
    if (!httpd) return nullptr;
    if (net_wakeup_open(&httpd->wakeup) != 0) {
        delete httpd;
        return nullptr;
    }
    httpd->logger = logger;
    httpd->callbacks = *callbacks;
    httpd->nohold = nohold ? 1 : 0;
    uint64_t now = utils_monotonic_ns();
    // Every slot starts with the current time as its last activity.
    for (httpd_slot_t& slot : httpd->slots) slot.last_activity_ns = now;
    return httpd;
}

void httpd_set_timing(httpd_t* httpd, const httpd_timing_t* timing)
{
    // Replaces all timing values at once; a null pointer changes nothing.
    if (httpd && timing) httpd->timing = *timing;
}

int httpd_start(httpd_t* httpd, unsigned short* port)
{
    std::lock_guard lock(httpd->run_lock);
    // A running server, or one whose thread has not been joined yet, is left as it is and 0
    // returned.
    if (httpd->running || !httpd->joined) return 0;

    unsigned short chosen = *port;
    if (listen_socket(httpd, &chosen, false) != 0) {
        int error = net_last_error();
        logger_log(httpd->logger, LOGGER_ERR, "Error initialising socket %d", error);
        return -1;
    }
    // IPv6 tries the port the IPv4 socket got; failing there is not fatal.
    unsigned short port6 = chosen;
    if (listen_socket(httpd, &port6, true) != 0) {
        int error = net_last_error();
        logger_log(httpd->logger, LOGGER_WARNING, "Error initialising IPv6 socket %d", error);
        logger_log(httpd->logger, LOGGER_WARNING, "Continuing without IPv6 support");
    }
    // Either listen failing closes both listeners and returns -2.
    if (listen(httpd->server_fd4, LISTEN_BACKLOG) != 0) {
        logger_log(httpd->logger, LOGGER_ERR, "Error listening to IPv4 socket");
        close_listeners(httpd);
        return -2;
    }
    if (httpd->server_fd6 != NET_INVALID_SOCKET && listen(httpd->server_fd6, LISTEN_BACKLOG) != 0) {
        logger_log(httpd->logger, LOGGER_ERR, "Error listening to IPv6 socket");
        close_listeners(httpd);
        return -2;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Initialized server socket(s)");
    // Stale wakeup signals, such as one from an earlier stop, are drained so the new thread does
    // not wake for nothing.
    net_wakeup_drain(&httpd->wakeup);
    httpd->running = true;
    httpd->joined = false;
    // If the thread cannot be created, the flags are restored and the listeners closed.
    try {
        httpd->thread = std::thread(server_thread, httpd);
    } catch (const std::exception&) {
        httpd->running = false;
        httpd->joined = true;
        close_listeners(httpd);
        return -1;
    }
    *port = chosen;
    // Returns 1 once started, with the bound port written to *port.
    return 1;
}

void httpd_stop(httpd_t* httpd)
{
    if (!httpd) return;
    // stop_lock lets only one caller at a time reach the join.
    std::lock_guard stop(httpd->stop_lock);
    std::unique_lock lock(httpd->run_lock);
    if (httpd->joined) return;
    httpd->running = false;
    net_wakeup_signal(&httpd->wakeup);
    // run_lock is released during the join because the server thread takes it while exiting;
    // holding it would deadlock.
    lock.unlock();
    httpd->thread.join();
    lock.lock();
    httpd->joined = true;
}

int httpd_is_running(httpd_t* httpd)
{
    std::lock_guard lock(httpd->run_lock);
    return httpd->running ? 1 : 0;
}

void httpd_destroy(httpd_t* httpd)
{
    if (!httpd) return;
    httpd_stop(httpd);
    net_wakeup_close(&httpd->wakeup);
    delete httpd;
}

int httpd_nohold(const httpd_t* httpd)
{
    // The flag given to httpd_init, reduced to 0 or 1.
    return httpd->nohold;
}

int httpd_set_connection_type(httpd_t* httpd, void* connection, int type)
{
    // Returns the index of the slot whose type was set, or -1 when the connection is not in a
    // connected slot.
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS; ++i) {
        if (httpd->slots[i].connected && httpd->slots[i].connection == connection) {
            httpd->slots[i].type = type;
            return i;
        }
    }
    return -1;
}

int httpd_count_connection_type(httpd_t* httpd, int type)
{
    int count = 0;
    for (const httpd_slot_t& slot : httpd->slots) count += slot.connected && slot.type == type;
    return count;
}

int httpd_get_connection_socket(httpd_t* httpd, void* connection)
{
    for (const httpd_slot_t& slot : httpd->slots) {
        if (slot.connected && slot.connection == connection) return slot.socket;
    }
    return -1;
}

int httpd_get_connection_socket_by_type(httpd_t* httpd, int type, int instance)
{
    int seen = 0;
    for (const httpd_slot_t& slot : httpd->slots) {
        // instance counts from 1 in slot order, so 1 is the first slot of that type. No match
        // returns 0, not -1.
        if (slot.connected && slot.type == type && ++seen == instance) return slot.socket;
    }
    return 0;
}

void* httpd_get_connection_by_type(httpd_t* httpd, int type, int instance)
{
    int seen = 0;
    for (const httpd_slot_t& slot : httpd->slots) {
        if (slot.connected && slot.type == type && ++seen == instance) return slot.connection;
    }
    return nullptr;
}

namespace {

// On the server thread the slots are flagged at once, so that a connection typed right
// after the call is spared; other threads leave the request for the next pass.
void request_removal(httpd_t* httpd, unsigned type_mask)
{
    if (std::this_thread::get_id() == httpd->server_id.load()) {
        for (httpd_slot_t& slot : httpd->slots) {
            if (slot.connected && (type_mask & (1u << slot.type))) slot.removal_requested = true;
        }
    } else {
        httpd->removal_types |= type_mask;
    }
    // Either way, the wakeup makes a blocked poll return so the removal takes place promptly.
    net_wakeup_signal(&httpd->wakeup);
}

}  // namespace

void httpd_remove_known_connections(httpd_t* httpd)
{
    unsigned known = 0;
    // One bit for each type number from CONNECTION_TYPE_RAOP to CONNECTION_TYPE_HLS, inclusive.
    for (int type = CONNECTION_TYPE_RAOP; type <= CONNECTION_TYPE_HLS; ++type) known |= 1u << type;
    request_removal(httpd, known);
}

void httpd_remove_connections_by_type(httpd_t* httpd, int type)
{
    // Types outside 0 to 31 do not fit the mask and are ignored.
    if (type >= 0 && type < 32) request_removal(httpd, 1u << type);
}

void httpd_remove_other_connections_by_type(httpd_t* httpd, void* keep, int type)
{
    for (httpd_slot_t& slot : httpd->slots) {
        // Flags are set directly from any thread; the server loop removes flagged slots before its
        // next poll or before reading them.
        if (slot.connected && slot.type == type && slot.connection != keep) slot.removal_requested = true;
    }
    net_wakeup_signal(&httpd->wakeup);
}

int httpd_choose_eviction(const httpd_eviction_candidate_t* slots, int count)
{
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        if (!slots[i].connected || slots[i].held) continue;
        if (chosen >= 0 && slots[i].host_connections < slots[chosen].host_connections) continue;
        if (chosen < 0 || slots[i].host_connections > slots[chosen].host_connections ||
            slots[i].last_activity_ns < slots[chosen].last_activity_ns)
            chosen = i;
    }
    return chosen;
}

const char* httpd_get_connection_typename(int type)
{
    switch (type) {
        case CONNECTION_TYPE_UNKNOWN:
            return "Unknown";
        case CONNECTION_TYPE_RAOP:
            return "RAOP";
        case CONNECTION_TYPE_AIRPLAY:
            return "AirPlay";
        case CONNECTION_TYPE_PTTH:
            return "EVENT (reverse HTTP)";
        case CONNECTION_TYPE_HLS:
            return "HLS";
        // Type numbers not listed give an empty name.
        default:
            return "";
    }
}
