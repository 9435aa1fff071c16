#pragma once

#include <ostream>

#include "video/transport/shared_image_memory.h"

// Failure messages name why a publication failed instead of showing the bytes of its cause.
inline void PrintTo(SharedImageMemory::PublishFailure::Cause cause, std::ostream* out)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    switch (cause) {
        case Cause::None:
            *out << "None";
            return;
        case Cause::NoRoom:
            *out << "NoRoom";
            return;
        case Cause::LockTimedOut:
            *out << "LockTimedOut";
            return;
        case Cause::Other:
            *out << "Other";
            return;
    }
    *out << "Cause(" << int(cause) << ")";
}
