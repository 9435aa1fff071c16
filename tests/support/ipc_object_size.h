#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <string_view>

#include <gtest/gtest.h>

#include "platform/ipc/ipc_names.h"

// Sets the size of an existing named object as any other program of the user can,
// ignoring every lock: how tests cut short (or grow back) the objects both sides hold.
inline void ipc_set_object_size(IpcObjectKind kind, std::u16string_view name, off_t bytes)
{
    const int fd = ::shm_open(ipc_posix_name(kind, name).c_str(), O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}
