/*
 * Runs the mDNS responder. One thread receives queries on an IPv4 socket bound to port 5353 and
 * joined to the group, then answers them through mdns_decide_answer and send_records. The public
 * calls and the thread share mdnsd_t under its lock, which the thread releases only while waiting
 * in poll; the wakeup cuts that wait short for stop and for a change of visibility. Services are
 * set with mdnsd_set_services and announced with mdnsd_announce after mdnsd_start.
 * mdnsd_set_available hides or shows them, and the thread turns that into a goodbye or a fresh
 * announcement.
 */
#include "airplay/mdnsd.h"

#include "airplay/utils.h"
#include "platform/net/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <thread>

namespace {

constexpr uint16_t MDNS_PORT = 5353;
constexpr int WAIT_MS = 250;
constexpr int ADAPTERS_MAX = 64;
constexpr char DEFAULT_HOST[] = "Vantrel.local";

uint32_t group_address()
{
    // The well-known mDNS IPv4 group, in network order as inet_addr returns it.
    return inet_addr("224.0.0.251");
}

// Adapters that only carry traffic of virtual machines or containers are never chosen.
bool is_virtual_adapter(const char* name)
{
    // Matching is by case-sensitive substring, so a name containing "docker" anywhere is skipped,
    // but "Docker" is not.
    static const char* const markers[] = {"Hyper-V", "Virtual", "WSL", "vEthernet", "docker", "virbr", "veth"};
    for (const char* marker : markers) {
        if (std::strstr(name, marker)) return true;
    }
    return false;
}

uint32_t choose_interface_address()
{
    net_adapter_t adapters[ADAPTERS_MAX];
    int count = net_list_ipv4_adapters(adapters, ADAPTERS_MAX);
    for (int i = 0; i < count; ++i) {
        const net_adapter_t& a = adapters[i];
        // The first adapter in list order that is up, not loopback, has a gateway and is not
        // virtual wins. When none qualifies the result is 0, which makes open_ipv4 join on the
        // default interface.
        if (a.up && !a.loopback && a.has_gateway && !is_virtual_adapter(a.name)) return a.ipv4_address;
    }
    return 0;
}

}  // namespace

struct mdnsd_t {
    char host_name[MDNS_NAME_MAX] = {};
    mdnsd_service_t airplay{};
    mdnsd_service_t raop{};
    uint32_t ipv4 = 0;
    unsigned char ipv6[16] = {};
    unsigned int ipv6_interface = 0;
    net_socket_t socket4 = NET_INVALID_SOCKET;
    net_socket_t socket6 = NET_INVALID_SOCKET;
    bool running = false;
    bool hidden = false;
    // hidden is what the host asked for and hidden_acted what the thread last acted on; the thread
    // sends announcements or goodbyes whenever the two differ.
    bool hidden_acted = false;
    // When each record set (AirPlay service, RAOP service, host address) was last
    // multicast in answer to a query; MDNS_NEVER_ANSWERED before the first.
    uint64_t answered_ns[MDNS_RECORD_SETS] = {MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED, MDNS_NEVER_ANSWERED};
    uint64_t (*clock_ns)() = nullptr;
    std::thread thread;
    // Wakes the thread at once when the responder stops.
    net_wakeup_t wakeup;
    std::mutex lock;
};

namespace {

mdns_host_t host_of(const mdnsd_t* m)
{
    mdns_host_t host{m->host_name, m->ipv4, {}};
    std::memcpy(host.ipv6, m->ipv6, 16);
    return host;
}

void send_packet(mdnsd_t* m, const unsigned char* packet, int length, const sockaddr_in* to)
{
    // Nothing is sent without a socket or for a length of 0 or -1, so build results pass straight
    // in and an empty or failed build is dropped.
    if (m->socket4 == NET_INVALID_SOCKET || length <= 0) return;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(MDNS_PORT);
    group.sin_addr.s_addr = group_address();
    // A null target means the group address on port 5353.
    const sockaddr_in* destination = to ? to : &group;
    ::sendto(m->socket4, packet, static_cast<size_t>(length), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(destination), sizeof *destination);
}

// Sends the wanted services (and host address) in one packet when it stays small, else one
// packet per service. Caller holds the lock.
void send_records(mdnsd_t* m, bool want_airplay, bool want_raop, bool with_host, uint32_t ttl, const sockaddr_in* to)
{
    unsigned char packet[MDNS_PACKET_MAX];
    mdns_host_t host = host_of(m);
    const mdnsd_service_t* airplay = want_airplay && m->airplay.active ? &m->airplay : nullptr;
    const mdnsd_service_t* raop = want_raop && m->raop.active ? &m->raop : nullptr;
    // With no active service wanted, only the host addresses can be sent.
    if (!airplay && !raop) {
        if (with_host) send_packet(m, packet, mdns_build_response(packet, nullptr, 0, &host, ttl, true), to);
        return;
    }
    const mdnsd_service_t* both[2] = {airplay, raop};
    int length = mdns_build_response(packet, both, 2, &host, ttl, with_host);
    // If the joined packet exceeds MDNS_JOINED_PACKET_MAX, or its build failed with -1, each
    // service goes in its own packet, each repeating the host records when with_host. Two services
    // that build to 1300 bytes together are sent as two packets.
    if (length > 0 && length <= MDNS_JOINED_PACKET_MAX) {
        send_packet(m, packet, length, to);
        return;
    }
    for (const mdnsd_service_t* service : both) {
        if (service) send_packet(m, packet, mdns_build_response(packet, &service, 1, &host, ttl, with_host), to);
    }
}

void answer_query(mdnsd_t* m, const unsigned char* packet, int length, const sockaddr_in& from)
{
    // A hidden responder answers no query at all.
    if (m->hidden) return;
    const mdnsd_service_t* services[2] = {&m->airplay, &m->raop};
    uint64_t now = m->clock_ns ? m->clock_ns() : utils_monotonic_ns();
    // A source port other than 5353 marks a one-shot querier, which gets a direct reply for each
    // set it asks for.
    mdns_answer_t answer = mdns_decide_answer(packet, length, services, m->host_name, ntohs(from.sin_port) == MDNS_PORT,
                                              now, m->answered_ns);
    const bool* multicast = answer.multicast;
    const bool* direct = answer.direct;
    if (multicast[0] || multicast[1] || multicast[2])
        send_records(m, multicast[0], multicast[1], multicast[2], MDNS_TTL, nullptr);
    // One query may get both the paced multicast to the group and the direct copy to the querier's
    // address and port.
    if (direct[0] || direct[1] || direct[2]) send_records(m, direct[0], direct[1], direct[2], MDNS_TTL, &from);
}

void responder_thread(mdnsd_t* m)
{
    unsigned char packet[MDNS_PACKET_MAX];
    for (;;) {
        net_socket_t socket;
        {
            std::lock_guard<std::mutex> guard(m->lock);
            if (!m->running) break;
            // A change of visibility is acted on once. Hiding sends TTL 0 records of both services
            // without host records, and showing again sends the full announcement. With no active
            // service nothing is sent, but the change still counts as done.
            if (m->hidden != m->hidden_acted) {
                if (m->airplay.active || m->raop.active) {
                    if (m->hidden)
                        send_records(m, true, true, false, 0, nullptr);
                    else
                        send_records(m, true, true, true, MDNS_TTL, nullptr);
                }
                m->hidden_acted = m->hidden;
            }
            // The socket is copied so the lock can be released during poll; otherwise public calls
            // would wait up to WAIT_MS.
            socket = m->socket4;
            if (socket == NET_INVALID_SOCKET) break;
        }
        pollfd watched[2] = {{socket, POLLIN, 0}, {m->wakeup.read_fd, POLLIN, 0}};
        int ready = ::poll(watched, 2, WAIT_MS);
        // Draining the wakeup keeps the next poll from returning at once. Without socket data, the
        // loop goes back to the top, where stop and visibility changes are seen.
        if (ready > 0 && (watched[1].revents & POLLIN)) net_wakeup_drain(&m->wakeup);
        if (ready <= 0 || !(watched[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t received =
            ::recvfrom(socket, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        // Empty reads, errors of the non-blocking socket and non-IPv4 senders are skipped.
        if (received <= 0 || from.sin_family != AF_INET) continue;
        std::lock_guard<std::mutex> guard(m->lock);
        answer_query(m, packet, static_cast<int>(received), from);
    }
}

int fail_socket(net_socket_t socket)
{
    // The error is read before the close, which could replace it, and a missing error still gives
    // -1.
    int error = net_last_error();
    net_socket_close(socket);
    return -(error ? error : 1);
}

// Opens the IPv4 socket; returns it, or sets *error to the negated socket error.
net_socket_t open_ipv4(uint32_t interface_address, int* error)
{
    net_socket_t s = net_socket_open(AF_INET, SOCK_DGRAM);
    if (s == NET_INVALID_SOCKET) {
        *error = -net_last_error();
        return s;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(MDNS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Address and port reuse let the socket share port 5353 with other responders on the host.
    if (net_socket_set_nonblocking(s, true) != 0 || net_socket_set_reuse_address(s) != 0 ||
        net_socket_set_reuse_port(s) != 0 || net_socket_set_multicast_v4(s, 255, true, interface_address) != 0) {
        *error = fail_socket(s);
        return NET_INVALID_SOCKET;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        // bind reports through errno, which is stored as the last network error so that
        // fail_socket returns it.
        net_set_last_error(net_error_from_errno(errno));
        *error = fail_socket(s);
        return NET_INVALID_SOCKET;
    }
    // Joining on the chosen interface is tried first, then on the default interface (0). Opening
    // fails only when that also fails.
    bool joined = interface_address != 0 && net_socket_join_multicast_v4(s, group_address(), interface_address) == 0;
    if (!joined && net_socket_join_multicast_v4(s, group_address(), 0) != 0) {
        *error = fail_socket(s);
        return NET_INVALID_SOCKET;
    }
    return s;
}

}  // namespace

mdnsd_t* mdnsd_init(const char* host_name)
{
    auto* m = new (std::nothrow) mdnsd_t();
    if (!m) return nullptr;
    // A null or empty name takes the built-in default, and longer names are cut to 255 characters.
    std::snprintf(m->host_name, sizeof m->host_name, "%s", host_name && *host_name ? host_name : DEFAULT_HOST);
    return m;
}

int mdnsd_start(mdnsd_t* m)
{
    std::lock_guard<std::mutex> guard(m->lock);
    // Starting a running responder does nothing; otherwise the interface is chosen afresh at each
    // start.
    if (m->running) return 0;
    m->ipv4 = choose_interface_address();
    int error = -1;
    m->socket4 = open_ipv4(m->ipv4, &error);
    // IPv6 needs an interface index, which nothing provides: the responder runs on IPv4.
    if (m->socket4 == NET_INVALID_SOCKET) return error;
    if (net_wakeup_open(&m->wakeup) != 0) {
        net_socket_close(m->socket4);
        m->socket4 = NET_INVALID_SOCKET;
        return -1;
    }
    m->running = true;
    // Matching hidden_acted to hidden keeps the thread from announcing on start; announcements
    // come from mdnsd_announce.
    m->hidden_acted = m->hidden;
    // std::thread throws when no thread can be made; everything opened so far is then closed and
    // the responder stays stopped.
    try {
        m->thread = std::thread(responder_thread, m);
    } catch (...) {
        m->running = false;
        net_socket_close(m->socket4);
        m->socket4 = NET_INVALID_SOCKET;
        net_wakeup_close(&m->wakeup);
        return -1;
    }
    return 0;
}

void mdnsd_stop(mdnsd_t* m)
{
    {
        std::lock_guard<std::mutex> guard(m->lock);
        if (!m->running) return;
        m->running = false;
    }
    // The thread must be gone before its socket number can be reused.
    net_wakeup_signal(&m->wakeup);
    // The join happens outside the lock, which the thread takes on every pass.
    if (m->thread.joinable()) m->thread.join();
    std::lock_guard<std::mutex> guard(m->lock);
    if (m->socket4 != NET_INVALID_SOCKET) net_socket_close(m->socket4);
    m->socket4 = NET_INVALID_SOCKET;
    m->socket6 = NET_INVALID_SOCKET;
    net_wakeup_close(&m->wakeup);
}

bool mdnsd_is_running(mdnsd_t* m)
{
    std::lock_guard<std::mutex> guard(m->lock);
    return m->running;
}

void mdnsd_set_clock(mdnsd_t* m, uint64_t (*clock_ns)())
{
    std::lock_guard<std::mutex> guard(m->lock);
    m->clock_ns = clock_ns;
}

void mdnsd_destroy(mdnsd_t* m)
{
    if (!m) return;
    mdnsd_stop(m);
    delete m;
}

void mdnsd_set_services(mdnsd_t* m, const mdnsd_service_t* airplay, const mdnsd_service_t* raop)
{
    std::lock_guard<std::mutex> guard(m->lock);
    // A null service is stored zeroed, which leaves it inactive.
    m->airplay = airplay ? *airplay : mdnsd_service_t{};
    m->raop = raop ? *raop : mdnsd_service_t{};
}

void mdnsd_announce(mdnsd_t* m, int ttl)
{
    std::lock_guard<std::mutex> guard(m->lock);
    // A TTL of 0 is a goodbye and goes out even while hidden, without host records; any other TTL
    // is withheld while hidden.
    if (m->hidden && ttl != 0) return;
    send_records(m, true, true, ttl != 0, static_cast<uint32_t>(ttl), nullptr);
}

void mdnsd_goodbye(mdnsd_t* m, const mdnsd_service_t* service)
{
    if (!service || !service->active) return;
    std::lock_guard<std::mutex> guard(m->lock);
    unsigned char packet[MDNS_PACKET_MAX];
    mdns_host_t host = host_of(m);
    // Sends TTL 0 records for the given service alone, whether or not it is the stored one;
    // without a socket nothing goes out.
    send_packet(m, packet, mdns_build_response(packet, &service, 1, &host, 0, false), nullptr);
}

void mdnsd_set_available(mdnsd_t* m, bool available)
{
    std::lock_guard<std::mutex> guard(m->lock);
    // Only the flag changes here; the thread sends the goodbye or announcement on its next pass.
    // When stopped, the flag takes effect at the next start, with no announcement.
    m->hidden = !available;
    if (m->running) net_wakeup_signal(&m->wakeup);
}
