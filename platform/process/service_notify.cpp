/*
 * Builds the socket address from $NOTIFY_SOCKET, sends the state as one datagram through a socket
 * opened and closed within the call, and reports whether all of it went out.
 */
#include "platform/process/service_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool service_notify(std::string_view state)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    if (length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The size counts the name's bytes and no trailing NUL, which an abstract address must not
    // have: "@sock" gives sun_path "\0sock" and offsetof plus 5.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent =
        ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}
