#include "platform/ipc/named_claim.h"

#include "platform/ipc/ipc_error.h"
#include "platform/ipc/ipc_names.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

IpcNamedClaim::~IpcNamedClaim()
{
    close();
}

bool IpcNamedClaim::claim(std::u16string_view name, uint32_t* error)
{
    uint32_t ignored = 0;
    if (!error) error = &ignored;
    close();
    // The object itself is never removed: unlinking a name another process is about to
    // lock would let two holders lock two different objects.
    std::u16string claimName(name);
    claimName += u".claim";
    const std::string posixName = ipc_posix_name(IpcObjectKind::Mutex, claimName);
    if (posixName.empty()) {
        *error = kIpcErrorInvalidName;
        return false;
    }
    const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = ipc_error_from_errno(errno);
        return false;
    }
    // flock belongs to the open file description, so a second claim from this very
    // process conflicts as well as one from another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        *error = saved == EWOULDBLOCK ? kIpcErrorAlreadyExists : ipc_error_from_errno(saved);
        return false;
    }
    fd_ = fd;
    return true;
}

void IpcNamedClaim::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
