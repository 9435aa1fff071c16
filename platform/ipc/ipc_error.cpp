/*
 * Translates a POSIX errno value into the error numbering of ipc_error.h; any value not listed
 * falls to the generic code, so only seven codes ever come back.
 */
#include "platform/ipc/ipc_error.h"

#include <cerrno>

uint32_t ipc_error_from_errno(int errnoValue)
{
    switch (errnoValue) {
        case ENOENT:
            return kIpcErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kIpcErrorAccessDenied;
        // Running out of memory, disk space or file descriptors all report as the one shortage
        // code.
        case ENOMEM:
        case ENOSPC:
        case EMFILE:
        case ENFILE:
            return kIpcErrorNotEnoughMemory;
        case EINVAL:
            return kIpcErrorInvalidParameter;
        case ENAMETOOLONG:
            return kIpcErrorInvalidName;
        case ETIMEDOUT:
            return kIpcErrorTimeout;
        default:
            return kIpcErrorGeneric;
    }
}
